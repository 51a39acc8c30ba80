// HPmemristor: linear ion-drift memristor without a window. The state w
// integrates the current; the memristance M runs linearly from R_off at w = 0
// to R_on at w = D, unbounded past both ends, and the output w_out copies M.
#include "component.h"

#include "resistive_forms.h"

#define HP_PATH ML_PATH("memristor_library.HPmemristor", "Memristor.HPmemristor", "Memristor.HPmemristor")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "w", "M"};
static constexpr const char* s_parameters[] = {"R_off", "R_on", "u_v", "D", "w0"};

enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_W_OUT,
       IN_W,
       IN_M,
       N_INPUTS };

// Constant rows (inputs: time, p.v, n.v, i, v, w_out, w, M): all zeros, and
// the output row 0 = w_out - M.
static const double s_zero_row[N_INPUTS] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
static const double s_output_row[N_INPUTS] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0};
enum { P_R_OFF = ML_NODE_PARAMETERS,
       P_R_ON,
       P_U_V,
       P_D,
       P_W0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_W_OUT, "w_out"}, {IN_W, "w"}, {IN_M, "M"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_R_OFF, "R_off"}, {P_R_ON, "R_on"}, {P_U_V, "u_v"}, {P_D, "D"}, {P_W0, "w0"});

static const SourceRange s_eq_range[] = {
    ML_RANGE(HP_PATH, 36, 3, 36, 29),
    ML_RANGE(HP_PATH, 40, 0, 40, 6),
    ML_RANGE(HP_PATH, 42, 0, 42, 6),
    ML_RANGE(HP_PATH, 45, 4, 45, 12),
};

static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_state_tdf[] = {IN_I, NE_LIST_END};
static const int32_t s_memristance[] = {IN_W, IN_M, NE_LIST_END};
static const int32_t s_port[] = {IN_I, IN_V, IN_M, NE_LIST_END};
static const int32_t s_output_tdf[] = {IN_W_OUT, IN_M, NE_LIST_END};

// Equation 0, state w' = k*i: linear in the current with a constant coefficient.
static void eqn_c1(const double* p, double* out)
{
    ml_put_values(out, s_zero_row, N_INPUTS);
    out[IN_I] = -rf_drift_coefficient(p[P_U_V], p[P_R_ON], p[P_D]);
}
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_tdf); }

// Equation 1, memristance.
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    const double* p = ctx->params;
    *out = rf_memristance_f(p[P_R_OFF], p[P_R_ON], p[P_D], ctx->inputs[IN_W], ctx->inputs[IN_M]);
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_memristance); }
static void eqn_df(const MethodContext* ctx, double* out)
{
    rf_memristance_df(ctx->params[P_R_OFF], ctx->params[P_R_ON], ctx->params[P_D], out);
}
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_memristance); }

// Equation 2, port v = M*i.
static void eqn_dm_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f0(const MethodContext* ctx, double* out)
{
    *out = rf_port_f(ctx->inputs[IN_I], ctx->inputs[IN_V], ctx->inputs[IN_M]);
}
static void eqn_vmf0(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_port); }
static void eqn_df0(const MethodContext* ctx, double* out) { rf_port_df(ctx->inputs[IN_I], ctx->inputs[IN_M], out); }
static void eqn_tdf_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_port); }

// Equation 3, output w_out = M.
static void eqn_c10(const double*, double* out) { ml_put_values(out, s_output_row, N_INPUTS); }
static void eqn_dm_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_df_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_output_tdf); }

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_W, eqn_c1, eqn_m, eqn_dm_p, 0, 0, eqn_vmm, eqn_df_p, 0, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p0, eqn_f, eqn_vmf, 0, eqn_df_p0, eqn_df, eqn_tdf_p0},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p1, eqn_f0, eqn_vmf0, 0, eqn_df_p1, eqn_df0, eqn_tdf_p1},
    {ML_ALGEBRAIC, eqn_c10, 0, eqn_dm_p2, 0, 0, 0, eqn_df_p2, 0, eqn_tdf_p2},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");

extern const ComponentDef hpmemristor_component = {
    s_variables,
    ML_COUNT(s_variables),
    s_parameters,
    ML_COUNT(s_parameters),
    s_eq_range,
    s_equations,
    ML_COUNT(s_equations),
    0,
    0,
    0,
    0,
    0,
    0,
};
