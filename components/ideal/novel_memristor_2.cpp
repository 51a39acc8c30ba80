// Novel_Memristor_2: memristor whose state x is its resistance, v = i*x. The
// state changes in proportion to itself and to the current, dx/dt = M*x*i, so
// it grows or decays exponentially with the charge that has passed.
#include "component.h"

#include "ideal_forms.h"

#define NOVEL_MEMRISTOR_2_PATH ML_PATH("memristor.Novel_Memristor_2", "Memristor.Novel_Memristor_2", \
                                       "Memristor.Novel_Memristor_2")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "x"};
static constexpr const char* s_parameters[] = {"x0", "M"};

enum { P_X0 = ML_NODE_PARAMETERS,
       P_M };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "w_out"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_X0, "x0"}, {P_M, "M"});

static const SourceRange s_eq_range[] = {
    ML_RANGE(NOVEL_MEMRISTOR_2_PATH, 30, 6, 30, 19),
    ML_RANGE(NOVEL_MEMRISTOR_2_PATH, 33, 3, 33, 12),
    ML_RANGE(NOVEL_MEMRISTOR_2_PATH, 35, 6, 35, 14),
};

static const int32_t s_state[] = {IN_I, IN_X, NE_LIST_END};

// Equation 0, state: -dx/dt = 0 - (M*x)*i.
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    *out = 0.0 - (ctx->params[P_M] * ctx->inputs[IN_X]) * ctx->inputs[IN_I];
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
static void eqn_df(const MethodContext* ctx, double* out)
{
    const double m = ctx->params[P_M];
    out[0] = -(m * ctx->inputs[IN_X]);
    out[1] = -(ctx->inputs[IN_I] * m);
}
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }

// Equations 1 and 2, the device law 0 = v - i*x and the output 0 = w_out - x, are
// the family's (ideal_forms.h).

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, ideal_law_dm_p, ideal_law_eqn_f, ideal_law_vmf, 0, ideal_law_df_p, ideal_law_eqn_df, ideal_law_tdf_p},
    {ML_ALGEBRAIC, ideal_output_c1, 0, ideal_output_dm_p, 0, 0, 0, ideal_output_df_p, 0, ideal_output_tdf_p},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");

extern const ComponentDef novel_memristor_2_component = {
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
