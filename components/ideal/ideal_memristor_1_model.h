// Model of the charge-controlled ideal memristor, v = i*M*x, registered as
// Ideal_memristor_1 and as ideal_memristor: its tables and methods. Each
// registration's source adds its component path and its ComponentDef.
#ifndef ML_COMPONENTS_IDEAL_MEMRISTOR_1_MODEL_H
#define ML_COMPONENTS_IDEAL_MEMRISTOR_1_MODEL_H

#include "ideal_forms.h"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "x"};
static constexpr const char* s_parameters[] = {"M", "x0"};

enum { P_M = ML_NODE_PARAMETERS,
       P_X0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "w_out"}, {IN_X, "x"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_M, "M"}, {P_X0, "x0"});
enum { MODE_X_POS,
       MODE_I_POS,
       MODE_X_NONPOS,
       N_MODES };

// Source positions of the equations and signals, under a registration's path.
#define EQ_RANGES(path)                                                                            \
    {                                                                                              \
        ML_RANGE(path, 25, 4, 25, 4), ML_RANGE(path, 33, 3, 33, 12), ML_RANGE(path, 35, 6, 35, 14) \
    }
#define ZC_RANGES(path)                                             \
    {                                                               \
        ML_RANGE(path, 25, 5, 25, 8), ML_RANGE(path, 27, 9, 27, 20) \
    }

static const ZcDataEntry s_zc_data[] = {ML_ZC_DATA(0), ML_ZC_DATA(1)};

static const int32_t s_state_df[] = {IN_I, NE_LIST_END};
static const int32_t s_state_tdf[] = {IN_I, IN_X, NE_LIST_END}; // x through the mode flags

// The state moves while x > 0, or while x <= 0 and i > 0; it is held otherwise.
static int moving(const MethodContext* ctx)
{
    const int32_t* m = ctx->modes;
    return m[MODE_X_POS] || (m[MODE_X_NONPOS] && m[MODE_I_POS]);
}

// Equation 0, state: -dx/dt = 0 - i while moving, +dx/dt = 0 while held.
static void eqn_m(const MethodContext* ctx, double* out) { *out = moving(ctx) ? -1.0 : 1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    *out = moving(ctx) ? 0.0 - ctx->inputs[IN_I] : ml_target_zero;
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_df); }
static void eqn_df(const MethodContext* ctx, double* out) { *out = moving(ctx) ? -1.0 : 0.0; }
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_tdf); }

// Equation 1, device law 0 = v - i*(x*M).
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f0(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    *out = ideal_charge_law_f(u[IN_V], u[IN_I], u[IN_X], ctx->params[P_M]);
}
static void eqn_vmf0(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }
static void eqn_df0(const MethodContext* ctx, double* out)
{
    ideal_charge_law_df(ctx->inputs[IN_I], ctx->inputs[IN_X], ctx->params[P_M], out);
}
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }

// Equation 2, the output 0 = w_out - x, is the family's (ideal_forms.h).

// Signal 0: x changes sign. Signal 1: the conjunction x <= 0 and i > 0 as
// min(-x, i), held at +0.0 while x > 0 decides the chain.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    out[0] = u[IN_X];
    out[1] = ctx->modes[MODE_X_POS] ? 0.0 : ml_min_tie_first(-u[IN_X], u[IN_I]);
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double* u = ctx->inputs;
    out[MODE_X_POS] = u[IN_X] > 0.0;
    out[MODE_I_POS] = u[IN_I] > 0.0;
    out[MODE_X_NONPOS] = u[IN_X] <= 0.0;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p0, eqn_f0, eqn_vmf0, 0, eqn_df_p0, eqn_df0, eqn_tdf_p0},
    {ML_ALGEBRAIC, ideal_output_c1, 0, ideal_output_dm_p, 0, 0, 0, ideal_output_df_p, 0, ideal_output_tdf_p},
};

#endif
