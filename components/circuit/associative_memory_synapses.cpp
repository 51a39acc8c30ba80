// associative_memory_synapses: a memristive synapse, a resistor of resistance x
// (v = i*x). The state x drifts with the voltage by a piecewise-linear threshold
// law (slope a below |v| = VT, slope B beyond) and is drawn back to R1 or R2
// once it has passed a bound while the voltage pushes further.
#include "component.h"

#include "circuit_laws.h"

#define ASSOCIATIVE_MEMORY_SYNAPSES_PATH ML_PATH("memristor_library.associative_memory_synapses", \
                                                 "Memristor.associative_memory_synapses",         \
                                                 "Memristor.associative_memory_synapses")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "M_out", "x"};
static constexpr const char* s_parameters[] = {"a", "B", "VT", "R1", "R2", "x0"};

enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_M_OUT,
       IN_X,
       N_INPUTS };
enum { P_A = ML_NODE_PARAMETERS,
       P_B,
       P_VT,
       P_R1,
       P_R2,
       P_X0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_M_OUT, "M_out"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_A, "a"}, {P_B, "B"}, {P_VT, "VT"}, {P_R1, "R1"}, {P_R2, "R2"}, {P_X0, "x0"});
enum {
    MODE_V_NEG,           // v < 0
    MODE_BELOW_R1,        // x < R1
    MODE_V_POS,           // v > 0
    MODE_ABOVE_R2,        // x > R2
    MODE_V_MINUS_VT_ZERO, // v - VT == 0
    MODE_V_MINUS_VT_POS,  // v - VT > 0
    MODE_V_PLUS_VT_ZERO,  // v + VT == 0
    MODE_V_PLUS_VT_POS,   // v + VT > 0
    N_MODES
};

static const SourceRange s_eq_range[] = {
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 34, 7, 34, 8),
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 49, 2, 49, 8),
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 51, 6, 51, 14),
};

static const SourceRange s_zc_range[] = {
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 38, 11, 38, 24),
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 34, 7, 34, 20),
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 43, 37, 43, 38),
    ML_RANGE(ASSOCIATIVE_MEMORY_SYNAPSES_PATH, 43, 49, 43, 53),
};

static const ZcDataEntry s_zc_data[] = {
    ML_ZC_DATA(0),
    ML_ZC_DATA(1),
    ML_ZC_DATA(2),
    ML_ZC_DATA(3),
};

static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_state_df[] = {IN_V, IN_X, NE_LIST_END};
static const int32_t s_law_df[] = {IN_I, IN_V, IN_X, NE_LIST_END};
static const int32_t s_copy_tdf[] = {IN_M_OUT, IN_X, NE_LIST_END};

// Branches of the state law, from the mode flags; lower is tested first.
static inline int lower_branch(const int32_t* modes) { return modes[MODE_BELOW_R1] && modes[MODE_V_NEG]; }
static inline int upper_branch(const int32_t* modes) { return modes[MODE_ABOVE_R2] && modes[MODE_V_POS]; }

// Sign of v + VT and of v - VT, from the mode flags.
static inline double sign_plus(const int32_t* modes)
{
    return modes[MODE_V_PLUS_VT_ZERO] ? 0.0 : (modes[MODE_V_PLUS_VT_POS] ? 1.0 : -1.0);
}

static inline double sign_minus(const int32_t* modes)
{
    return modes[MODE_V_MINUS_VT_ZERO] ? 0.0 : (modes[MODE_V_MINUS_VT_POS] ? 1.0 : -1.0);
}

// Equation 0, the state: lower  x.der == R1 - x; upper  x.der == R2 - x;
// drift  x.der == B*v + 0.5*(a - B)*(|VT + v| - |v - VT|).
static void eqn_m(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    if (lower_branch(ctx->modes)) {
        out[0] = 0.0 - (p[P_R1] - u[IN_X]);
    } else if (upper_branch(ctx->modes)) {
        out[0] = 0.0 - (p[P_R2] - u[IN_X]);
    } else {
        const double kinks = (p[P_VT] + u[IN_V]) * sign_plus(ctx->modes) - (u[IN_V] - p[P_VT]) * sign_minus(ctx->modes);
        out[0] = 0.0 - (p[P_B] * u[IN_V] + 0.5 * (p[P_A] - p[P_B]) * kinks);
    }
}

static void eqn_vmf(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { out[0] = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_df); }

static void eqn_df(const MethodContext* ctx, double* out)
{
    const double* p = ctx->params;
    if (lower_branch(ctx->modes) || upper_branch(ctx->modes)) {
        out[0] = 0.0;
        out[1] = 1.0;
    } else {
        out[0] = -(p[P_B] + 0.5 * (p[P_A] - p[P_B]) * (sign_plus(ctx->modes) - sign_minus(ctx->modes)));
        out[1] = 0.0;
    }
}

static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_df); }

// Equation 1, the resistor law: v == i*x.
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f0(const MethodContext* ctx, double* out)
{
    out[0] = ohmic_residual(ctx->inputs[IN_V], ctx->inputs[IN_I], ctx->inputs[IN_X]);
}

static void eqn_vmf0(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_law_df); }
static void eqn_df0(const MethodContext* ctx, double* out) { ohmic_jacobian(out, ctx->inputs[IN_I], ctx->inputs[IN_X]); }
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_law_df); }

// Equation 2, the output copy: 0 = M_out - x.
static void eqn_c1(const double*, double* out)
{
    out[IN_TIME] = 0.0;
    out[IN_P_V] = 0.0;
    out[IN_N_V] = 0.0;
    out[IN_I] = 0.0;
    out[IN_V] = 0.0;
    out[IN_M_OUT] = 1.0;
    out[IN_X] = -1.0;
}

static void eqn_dm_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_df_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_copy_tdf); }

// Signal 0 (upper bound) is held at +0.0 while the lower branch applies;
// signals 2 and 3 (the kinks) only count in the drift branch.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    const int lower = lower_branch(ctx->modes);
    const int drift = !lower && !upper_branch(ctx->modes);
    const double v = u[IN_V];
    const double above_r2 = u[IN_X] - p[P_R2];
    const double below_r1 = p[P_R1] - u[IN_X];
    if (lower) {
        out[0] = 0.0;
    } else {
        out[0] = ml_min_tie_first(above_r2, v);
    }
    out[1] = ml_min_tie_first(below_r1, -v);
    out[2] = drift ? v + p[P_VT] : 0.0;
    out[3] = drift ? v - p[P_VT] : 0.0;
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    const double v = u[IN_V];
    out[MODE_V_NEG] = v < 0.0;
    out[MODE_BELOW_R1] = u[IN_X] < p[P_R1];
    out[MODE_V_POS] = v > 0.0;
    out[MODE_ABOVE_R2] = u[IN_X] > p[P_R2];
    out[MODE_V_MINUS_VT_ZERO] = v - p[P_VT] == 0.0;
    out[MODE_V_MINUS_VT_POS] = v - p[P_VT] > 0.0;
    out[MODE_V_PLUS_VT_ZERO] = v + p[P_VT] == 0.0;
    out[MODE_V_PLUS_VT_POS] = v + p[P_VT] > 0.0;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p0, eqn_f0, eqn_vmf0, 0, eqn_df_p0, eqn_df0, eqn_tdf_p0},
    {ML_ALGEBRAIC, eqn_c1, 0, eqn_dm_p1, 0, 0, 0, eqn_df_p1, 0, eqn_tdf_p1},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef associative_memory_synapses_component = {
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
