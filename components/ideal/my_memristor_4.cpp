// my_memristor_4: memristor whose state x is its resistance, v = i*x. The
// state changes as dx/dt = M1*i*sin(M2*i)^2: an odd function of the current,
// bounded by |M1*i|, zero wherever M2*i is a multiple of pi.
#include "component.h"

#include "guarded_math.h"
#include "ideal_forms.h"
#include "platform_math.h"

#define MY_MEMRISTOR_4_PATH "memristor_library.my_memristor_4"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "x"};
static constexpr const char* s_parameters[] = {"x0", "M1", "M2"};

enum { P_X0 = ML_NODE_PARAMETERS,
       P_M1,
       P_M2 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "w_out"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_X0, "x0"}, {P_M1, "M1"}, {P_M2, "M2"});

static const SourceRange s_eq_range[] = {
    ML_RANGE(MY_MEMRISTOR_4_PATH, 30, 11, 30, 24),
    ML_RANGE(MY_MEMRISTOR_4_PATH, 34, 3, 34, 12),
    ML_RANGE(MY_MEMRISTOR_4_PATH, 36, 6, 36, 14),
};

static const int32_t s_state[] = {IN_I, NE_LIST_END};

// Equation 0, state: -dx/dt = 0 - (M1*i)*s^2 with s = sin(M2*i).
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    const double i = ctx->inputs[IN_I];
    const double s = sin(ctx->params[P_M2] * i);
    *out = 0.0 - (ctx->params[P_M1] * i) * safe_pow(s, 2.0);
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
// Product rule on (M1*i)*s^2, with the power rule 2*s^1 and the chain rule cos*M2.
static void eqn_df(const MethodContext* ctx, double* out)
{
    const double i = ctx->inputs[IN_I];
    const double m1 = ctx->params[P_M1];
    const double m2 = ctx->params[P_M2];
    const double s = sin(m2 * i);
    const double c = cos(m2 * i);
    out[0] = -(m1 * safe_pow(s, 2.0) + (m1 * i) * ((2.0 * safe_pow(s, 1.0)) * (c * m2)));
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

extern const ComponentDef my_memristor_4_component = {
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
