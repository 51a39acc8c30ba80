// my_memristor_5: memristor with a voltage threshold; the state x is its
// resistance, v = i*x. Below the threshold VT the state relaxes towards R,
// at or above it it grows at the rate 100*exp(|v|) whatever the polarity.
#include "component.h"

#include "ideal_forms.h"
#include "platform_math.h"

#define MY_MEMRISTOR_5_PATH "memristor_library.my_memristor_5"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "M_out", "x"};
static constexpr const char* s_parameters[] = {"VT", "R", "x0"};

enum { P_VT = ML_NODE_PARAMETERS,
       P_R,
       P_X0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "M_out"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_VT, "VT"}, {P_R, "R"}, {P_X0, "x0"});
enum { MODE_BELOW_VT,
       MODE_V_ZERO,
       MODE_V_POS,
       N_MODES };

static const SourceRange s_eq_range[] = {
    ML_RANGE(MY_MEMRISTOR_5_PATH, 32, 11, 32, 14),
    ML_RANGE(MY_MEMRISTOR_5_PATH, 44, 2, 44, 8),
    ML_RANGE(MY_MEMRISTOR_5_PATH, 46, 6, 46, 14),
};

static const SourceRange s_zc_range[] = {
    ML_RANGE(MY_MEMRISTOR_5_PATH, 32, 15, 32, 20),
    ML_RANGE(MY_MEMRISTOR_5_PATH, 38, 26, 38, 27),
};

static const ZcDataEntry s_zc_data[] = {ML_ZC_DATA(0), ML_ZC_DATA(1)};

static const int32_t s_state[] = {IN_V, IN_X, NE_LIST_END};

// Sign factor of v from the mode flags, for the methods of equation 0.
static double sign_v(const MethodContext* ctx)
{
    return ideal_sign_factor(ctx->modes[MODE_V_ZERO], ctx->modes[MODE_V_POS]);
}

// |v| computed from the input itself, for eqn_mode and eqn_zc.
static double magnitude_v(double v)
{
    return v * ideal_sign_factor(v == 0.0, v > 0.0);
}

// Equation 0, state: -dx/dt = 0 - (R - x) below the threshold, else
// 0 - 100*E with E = exp(v*s_v).
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    if (ctx->modes[MODE_BELOW_VT]) {
        *out = 0.0 - (ctx->params[P_R] - ctx->inputs[IN_X]);
    } else {
        *out = 0.0 - 100.0 * exp(ctx->inputs[IN_V] * sign_v(ctx));
    }
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
static void eqn_df(const MethodContext* ctx, double* out)
{
    if (ctx->modes[MODE_BELOW_VT]) {
        out[0] = 0.0;
        out[1] = 1.0;
    } else {
        const double s_v = sign_v(ctx);
        out[0] = -(100.0 * (exp(ctx->inputs[IN_V] * s_v) * s_v));
        out[1] = 0.0;
    }
}
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }

// Equations 1 and 2, the device law 0 = v - i*x and the output 0 = M_out - x, are
// the family's (ideal_forms.h).

// Signal 0: the threshold test. Signal 1: the sign of v, needed only above
// the threshold, so held at +0.0 below it.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    const double v = ctx->inputs[IN_V];
    out[0] = ctx->params[P_VT] - magnitude_v(v);
    out[1] = ctx->modes[MODE_BELOW_VT] ? 0.0 : v;
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double v = ctx->inputs[IN_V];
    out[MODE_BELOW_VT] = ctx->params[P_VT] > magnitude_v(v);
    out[MODE_V_ZERO] = v == 0.0;
    out[MODE_V_POS] = v > 0.0;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, ideal_law_dm_p, ideal_law_eqn_f, ideal_law_vmf, 0, ideal_law_df_p, ideal_law_eqn_df, ideal_law_tdf_p},
    {ML_ALGEBRAIC, ideal_output_c1, 0, ideal_output_dm_p, 0, 0, 0, ideal_output_df_p, 0, ideal_output_tdf_p},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef my_memristor_5_component = {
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
