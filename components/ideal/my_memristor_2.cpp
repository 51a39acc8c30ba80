// my_memristor_2: memristor whose state x is its resistance, v = i*x. The
// state moves with the sign of the current at a rate growing exponentially
// with |v|: dx/dt = M*(|i|/i)*exp(|v|), magnitudes formed from sign flags.
#include "component.h"

#include "guarded_math.h"
#include "ideal_forms.h"
#include "platform_math.h"

#define MY_MEMRISTOR_2_PATH "memristor_library.my_memristor_2"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "x"};
static constexpr const char* s_parameters[] = {"x0", "M"};

enum { P_X0 = ML_NODE_PARAMETERS,
       P_M };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "w_out"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_X0, "x0"}, {P_M, "M"});
enum { MODE_V_ZERO,
       MODE_V_POS,
       MODE_I_ZERO,
       MODE_I_POS,
       N_MODES };

static const SourceRange s_eq_range[] = {
    ML_RANGE(MY_MEMRISTOR_2_PATH, 30, 11, 30, 36),
    ML_RANGE(MY_MEMRISTOR_2_PATH, 34, 3, 34, 12),
    ML_RANGE(MY_MEMRISTOR_2_PATH, 36, 6, 36, 14),
};

static const SourceRange s_zc_range[] = {
    ML_RANGE(MY_MEMRISTOR_2_PATH, 30, 25, 30, 26),
    ML_RANGE(MY_MEMRISTOR_2_PATH, 30, 41, 30, 42),
};

static const ZcDataEntry s_zc_data[] = {ML_ZC_DATA(0), ML_ZC_DATA(1)};

static const int32_t s_state[] = {IN_I, IN_V, NE_LIST_END};

static double sign_i(const MethodContext* ctx)
{
    return ideal_sign_factor(ctx->modes[MODE_I_ZERO], ctx->modes[MODE_I_POS]);
}

static double sign_v(const MethodContext* ctx)
{
    return ideal_sign_factor(ctx->modes[MODE_V_ZERO], ctx->modes[MODE_V_POS]);
}

// Equation 0, state: -dx/dt = 0 - (M*q)*E with q = (i*s_i)/i, E = exp(v*s_v).
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    const double i = ctx->inputs[IN_I];
    const double s_i = sign_i(ctx);
    const double s_v = sign_v(ctx);
    const double q = safe_divide(i * s_i, i);
    *out = 0.0 - (ctx->params[P_M] * q) * exp(ctx->inputs[IN_V] * s_v);
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
// d/di is the quotient rule on (i*s_i)/i with s_i constant: zero for finite i.
static void eqn_df(const MethodContext* ctx, double* out)
{
    const double i = ctx->inputs[IN_I];
    const double m = ctx->params[P_M];
    const double s_i = sign_i(ctx);
    const double s_v = sign_v(ctx);
    const double q = safe_divide(i * s_i, i);
    const double e = exp(ctx->inputs[IN_V] * s_v);
    out[0] = -((m * safe_divide(s_i * i - i * s_i, i * i)) * e);
    out[1] = -((m * q) * (e * s_v));
}
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }

// Equations 1 and 2, the device law 0 = v - i*x and the output 0 = w_out - x, are
// the family's (ideal_forms.h).

// The sign factors change where i and v cross zero.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    out[0] = ctx->inputs[IN_I];
    out[1] = ctx->inputs[IN_V];
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double i = ctx->inputs[IN_I];
    const double v = ctx->inputs[IN_V];
    out[MODE_V_ZERO] = v == 0.0;
    out[MODE_V_POS] = v > 0.0;
    out[MODE_I_ZERO] = i == 0.0;
    out[MODE_I_POS] = i > 0.0;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, ideal_law_dm_p, ideal_law_eqn_f, ideal_law_vmf, 0, ideal_law_df_p, ideal_law_eqn_df, ideal_law_tdf_p},
    {ML_ALGEBRAIC, ideal_output_c1, 0, ideal_output_dm_p, 0, 0, 0, ideal_output_df_p, 0, ideal_output_tdf_p},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef my_memristor_2_component = {
    s_variables,
    ML_COUNT(s_variables),
    s_parameters,
    ML_COUNT(s_parameters),
    s_eq_range,
    s_equations,
    ML_COUNT(s_equations),
    s_zc_range,
    s_zc_data,
    ML_COUNT(s_zc_range),
    eqn_zc,
    N_MODES,
    eqn_mode,
};
