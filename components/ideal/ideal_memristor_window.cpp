// ideal_memristor_window: memristor whose state x is its resistance, v = i*x.
// Between the bounds the state drifts as dx/dt = m*i; below R1 under negative
// voltage it relaxes back to R1, above R2 under positive voltage back to R2.
#include "component.h"

#include "ideal_forms.h"

#define WINDOW_PATH "memristor_library.ideal_memristor_window"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "M", "x"};
static constexpr const char* s_parameters[] = {"x0", "R1", "R2", "m"};

enum { P_X0 = ML_NODE_PARAMETERS,
       P_R1,
       P_R2,
       P_DRIFT };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "M"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_X0, "x0"}, {P_R1, "R1"}, {P_R2, "R2"}, {P_DRIFT, "m"});
enum { MODE_V_NEG,
       MODE_X_BELOW,
       MODE_V_POS,
       MODE_X_ABOVE,
       N_MODES };

static const SourceRange s_eq_range[] = {
    ML_RANGE(WINDOW_PATH, 26, 7, 26, 8),
    ML_RANGE(WINDOW_PATH, 39, 2, 39, 11),
    ML_RANGE(WINDOW_PATH, 41, 3, 41, 7),
};

// Signal 0 belongs to the upper rule, signal 1 to the lower rule.
static const SourceRange s_zc_range[] = {
    ML_RANGE(WINDOW_PATH, 30, 11, 30, 24),
    ML_RANGE(WINDOW_PATH, 26, 7, 26, 20),
};

static const ZcDataEntry s_zc_data[] = {ML_ZC_DATA(0), ML_ZC_DATA(1)};

static const int32_t s_state_df[] = {IN_I, IN_X, NE_LIST_END};
static const int32_t s_state_tdf[] = {IN_I, IN_V, IN_X, NE_LIST_END}; // v through the mode flags

// Lower rule: x < R1 while v < 0. Upper rule: x > R2 while v > 0; it applies
// only when the lower rule does not.
static int lower_rule(const int32_t* m) { return m[MODE_X_BELOW] && m[MODE_V_NEG]; }
static int upper_rule(const int32_t* m) { return m[MODE_X_ABOVE] && m[MODE_V_POS]; }

// Equation 0, state: -dx/dt = 0 - (R1 - x), else 0 - (R2 - x), else 0 - m*i.
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    if (lower_rule(ctx->modes)) {
        *out = 0.0 - (p[P_R1] - u[IN_X]);
    } else if (upper_rule(ctx->modes)) {
        *out = 0.0 - (p[P_R2] - u[IN_X]);
    } else {
        *out = 0.0 - p[P_DRIFT] * u[IN_I];
    }
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_df); }
static void eqn_df(const MethodContext* ctx, double* out)
{
    if (lower_rule(ctx->modes) || upper_rule(ctx->modes)) {
        out[0] = 0.0;
        out[1] = 1.0;
    } else {
        out[0] = -ctx->params[P_DRIFT];
        out[1] = 0.0;
    }
}
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_tdf); }

// Equations 1 and 2, the device law 0 = v - i*x and the output 0 = M - x, are
// the family's (ideal_forms.h).

// Each rule's conjunction as the min of its operand signals; the upper rule's
// signal is held at +0.0 while the lower rule decides the chain.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    out[0] = lower_rule(ctx->modes) ? 0.0 : ml_min_tie_first(u[IN_X] - p[P_R2], u[IN_V]);
    out[1] = ml_min_tie_first(p[P_R1] - u[IN_X], -u[IN_V]);
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    out[MODE_V_NEG] = u[IN_V] < 0.0;
    out[MODE_X_BELOW] = u[IN_X] < p[P_R1];
    out[MODE_V_POS] = u[IN_V] > 0.0;
    out[MODE_X_ABOVE] = u[IN_X] > p[P_R2];
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, ideal_law_dm_p, ideal_law_eqn_f, ideal_law_vmf, 0, ideal_law_df_p, ideal_law_eqn_df, ideal_law_tdf_p},
    {ML_ALGEBRAIC, ideal_output_c1, 0, ideal_output_dm_p, 0, 0, 0, ideal_output_df_p, 0, ideal_output_tdf_p},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef ideal_memristor_window_component = {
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
