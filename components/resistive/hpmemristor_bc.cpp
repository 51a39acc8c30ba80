// HPmemristor_BC: linear ion-drift memristor with a boundary-condition window.
// The state w drifts with the current while F = 1: always strictly inside
// 0..D, at or beyond the upper end only for v < VT0, at or beyond the lower end
// only for v > VT1. Otherwise F = 0 and w is frozen.
#include "component.h"

#include "resistive_forms.h"

#define BC_PATH "memristor_library.HPmemristor_BC"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "M_out", "w", "F", "M"};
static constexpr const char* s_parameters[] = {"R_off", "R_on", "VT1", "VT0", "u_v", "D", "w0"};

enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_M_OUT,
       IN_W,
       IN_F,
       IN_M,
       N_INPUTS };

// Output row 0 = M_out - M (inputs: time, p.v, n.v, i, v, M_out, w, F, M).
static const double s_output_row[N_INPUTS] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1.0};
enum { P_R_OFF = ML_NODE_PARAMETERS,
       P_R_ON,
       P_VT1,
       P_VT0,
       P_U_V,
       P_D,
       P_W0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_M_OUT, "M_out"}, {IN_W, "w"}, {IN_F, "F"}, {IN_M, "M"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_R_OFF, "R_off"}, {P_R_ON, "R_on"}, {P_VT1, "VT1"}, {P_VT0, "VT0"}, {P_U_V, "u_v"}, {P_D, "D"}, {P_W0, "w0"});

// Flags 0 to 3 are the release conditions at the ends (upper: v < VT0, lower:
// v > VT1); flags 4 and 5 the open inner range.
enum { MODE_W_GT_0 = RF_RELEASE_MODES,
       MODE_W_LT_D,
       N_MODES };

// Zero-crossing signals, in table order.
enum { ZC_RELEASE_LOWER,
       ZC_RELEASE_UPPER,
       ZC_INSIDE,
       N_ZC };

static const SourceRange s_eq_range[] = {
    ML_RANGE(BC_PATH, 41, 7, 41, 8),
    ML_RANGE(BC_PATH, 56, 3, 56, 32),
    ML_RANGE(BC_PATH, 60, 0, 60, 6),
    ML_RANGE(BC_PATH, 62, 0, 62, 6),
    ML_RANGE(BC_PATH, 64, 4, 64, 12),
};

static const SourceRange s_zc_range[] = {
    ML_RANGE(BC_PATH, 43, 11, 43, 30),
    ML_RANGE(BC_PATH, 41, 7, 41, 21),
    ML_RANGE(BC_PATH, 45, 11, 45, 21),
};

static const ZcDataEntry s_zc_data[] = {
    ML_ZC_DATA(0),
    ML_ZC_DATA(1),
    ML_ZC_DATA(2),
};

static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_window_df[] = {IN_F, NE_LIST_END};
static const int32_t s_window_tdf[] = {IN_V, IN_W, IN_F, NE_LIST_END};
static const int32_t s_state[] = {IN_I, IN_F, NE_LIST_END};
static const int32_t s_memristance[] = {IN_W, IN_M, NE_LIST_END};
static const int32_t s_port[] = {IN_I, IN_V, IN_M, NE_LIST_END};
static const int32_t s_output_tdf[] = {IN_M_OUT, IN_M, NE_LIST_END};

// Window branches 1 and 2 (released at an end) and 3 (strictly inside).
static int inside(const int32_t* m) { return m[MODE_W_GT_0] && m[MODE_W_LT_D]; }
static int released(const int32_t* m) { return rf_release_upper(m) || rf_release_lower(m); }

// Drift coefficient k = u_v*R_on/D.
static double drift_coefficient(const MethodContext* ctx)
{
    return rf_drift_coefficient(ctx->params[P_U_V], ctx->params[P_R_ON], ctx->params[P_D]);
}

// Equation 0, window: F = 1 when released at an end or inside the range, else 0.
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    *out = rf_switch_f(released(ctx->modes) || inside(ctx->modes), ctx->inputs[IN_F]);
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_window_df); }
static void eqn_df(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_window_tdf); }

// Equation 1, state: drift with the current, gated by F.
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f0(const MethodContext* ctx, double* out)
{
    *out = rf_gated_drift_f(drift_coefficient(ctx), ctx->inputs[IN_I], ctx->inputs[IN_F]);
}
static void eqn_vmf0(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
static void eqn_df0(const MethodContext* ctx, double* out)
{
    rf_gated_drift_df(drift_coefficient(ctx), ctx->inputs[IN_I], ctx->inputs[IN_F], &out[0], &out[1]);
}
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }

// Equation 2, memristance.
static void eqn_dm_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f1(const MethodContext* ctx, double* out)
{
    const double* p = ctx->params;
    *out = rf_memristance_f(p[P_R_OFF], p[P_R_ON], p[P_D], ctx->inputs[IN_W], ctx->inputs[IN_M]);
}
static void eqn_vmf1(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_memristance); }
static void eqn_df1(const MethodContext* ctx, double* out)
{
    rf_memristance_df(ctx->params[P_R_OFF], ctx->params[P_R_ON], ctx->params[P_D], out);
}
static void eqn_tdf_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_memristance); }

// Equation 3, port v = M*i.
static void eqn_dm_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f2(const MethodContext* ctx, double* out)
{
    *out = rf_port_f(ctx->inputs[IN_I], ctx->inputs[IN_V], ctx->inputs[IN_M]);
}
static void eqn_vmf2(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_port); }
static void eqn_df2(const MethodContext* ctx, double* out) { rf_port_df(ctx->inputs[IN_I], ctx->inputs[IN_M], out); }
static void eqn_tdf_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_port); }

// Equation 4, output M_out = M.
static void eqn_c1(const double*, double* out) { ml_put_values(out, s_output_row, N_INPUTS); }
static void eqn_dm_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_df_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_output_tdf); }

static void eqn_zc(const MethodContext* ctx, double* out)
{
    const int32_t* m = ctx->modes;
    const double w = ctx->inputs[IN_W];
    const double d = ctx->params[P_D];
    rf_release_signals(m, ctx->inputs[IN_V], w, d, ctx->params[P_VT0], ctx->params[P_VT1], &out[ZC_RELEASE_UPPER],
                       &out[ZC_RELEASE_LOWER]);
    out[ZC_INSIDE] = released(m) ? 0.0 : rf_inside_signal(w, d);
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    const double w = ctx->inputs[IN_W];
    const double d = ctx->params[P_D];
    rf_release_modes(ctx->inputs[IN_V], w, d, ctx->params[P_VT0], ctx->params[P_VT1], out);
    out[MODE_W_GT_0] = w > 0.0;
    out[MODE_W_LT_D] = w < d;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p, eqn_f, eqn_vmf, 0, eqn_df_p, eqn_df, eqn_tdf_p},
    {IN_W, 0, eqn_m, eqn_dm_p0, eqn_f0, eqn_vmf0, eqn_vmm, eqn_df_p0, eqn_df0, eqn_tdf_p0},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p1, eqn_f1, eqn_vmf1, 0, eqn_df_p1, eqn_df1, eqn_tdf_p1},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p2, eqn_f2, eqn_vmf2, 0, eqn_df_p2, eqn_df2, eqn_tdf_p2},
    {ML_ALGEBRAIC, eqn_c1, 0, eqn_dm_p3, 0, 0, 0, eqn_df_p3, 0, eqn_tdf_p3},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");
static_assert(N_ZC == ML_COUNT(s_zc_range), "one source range per zero-crossing signal");

extern const ComponentDef hpmemristor_bc_component = {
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
