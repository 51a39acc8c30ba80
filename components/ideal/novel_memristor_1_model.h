// Model of the memristor whose state x is its resistance, v = i*x, changing
// at the constant rate M*sign(v), registered as Novel_Memristor_1 and as
// my_memristor: its tables and methods. Each registration's source adds its
// element variables (the output's name differs), its component path and its
// ComponentDef.
#ifndef ML_COMPONENTS_NOVEL_MEMRISTOR_1_MODEL_H
#define ML_COMPONENTS_NOVEL_MEMRISTOR_1_MODEL_H

#include "ideal_forms.h"

static constexpr const char* s_parameters[] = {"x0", "M"};

enum { P_X0 = ML_NODE_PARAMETERS,
       P_M };
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_X0, "x0"}, {P_M, "M"});
enum { MODE_V_POS,
       MODE_V_NEG,
       N_MODES };

// Source positions of the equations and signals, under a registration's path.
#define EQ_RANGES(path)                                                                            \
    {                                                                                              \
        ML_RANGE(path, 28, 7, 28, 7), ML_RANGE(path, 37, 3, 37, 12), ML_RANGE(path, 39, 6, 39, 14) \
    }
#define ZC_RANGES(path)                                               \
    {                                                                 \
        ML_RANGE(path, 28, 8, 28, 11), ML_RANGE(path, 30, 12, 30, 15) \
    }

static const ZcDataEntry s_zc_data[] = {ML_ZC_DATA(0), ML_ZC_DATA(1)};

static const int32_t s_state_tdf[] = {IN_V, NE_LIST_END}; // v through the mode flags only

// Equation 0, state: -dx/dt = 0 - M*sign(v) while v is non-zero, +dx/dt = 0
// at rest. F reads no input, so there is no eqn_df for it.
static void eqn_m(const MethodContext* ctx, double* out)
{
    *out = (ctx->modes[MODE_V_POS] || ctx->modes[MODE_V_NEG]) ? -1.0 : 1.0;
}
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    const double m = ctx->params[P_M];
    if (ctx->modes[MODE_V_POS]) {
        *out = 0.0 - m;
    } else if (ctx->modes[MODE_V_NEG]) {
        *out = 0.0 - (-m);
    } else {
        *out = ml_target_zero;
    }
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_tdf); }

// Equations 1 and 2, the device law 0 = v - i*x and the output 0 = x_out - x, are
// the family's (ideal_forms.h).

// Chain v > 0, else v < 0: signal 1 is held at +0.0 while the first test holds.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    const double v = ctx->inputs[IN_V];
    out[0] = v;
    out[1] = ctx->modes[MODE_V_POS] ? 0.0 : -v;
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double v = ctx->inputs[IN_V];
    out[MODE_V_POS] = v > 0.0;
    out[MODE_V_NEG] = v < 0.0;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, 0, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, ideal_law_dm_p, ideal_law_eqn_f, ideal_law_vmf, 0, ideal_law_df_p, ideal_law_eqn_df, ideal_law_tdf_p},
    {ML_ALGEBRAIC, ideal_output_c1, 0, ideal_output_dm_p, 0, 0, 0, ideal_output_df_p, 0, ideal_output_tdf_p},
};

#endif
