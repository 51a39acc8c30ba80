// HPmemristor_varn_bc: time-constant conductance-form memristor with boundary
// conditions. The normalised state x sets the conductance W; past an end it
// stays put (F = 0) until v passes that end's threshold (v < VT0 above the
// range, v > VT1 below it). There are no restoring rules.
#include "component.h"

#include "conductive_forms.h"

#define VARN_BC_PATH ML_PATH("memristor.HPmemristor_varn_bc", "memristor.HPmemristor_varn_bc", \
                             "memristor.HPmemristor_varn_bc")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "M_out", "x", "F", "W"};
static constexpr const char* s_parameters[] = {"G_off", "G_on", "N", "u_v", "D", "x0", "t0", "i0", "VT1", "VT0"};

// Time takes slot 0, so the variable at position k of s_variables is input k + 1: W is at position
// 7 in the table and is input 8 here. A variable added to one list must go to the same place in
// the other.
enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_M_OUT,
       IN_X,
       IN_F,
       IN_W,
       N_INPUTS };
// The component's own parameters start after ML_NODE_PARAMETERS earlier slots, in the order of
// s_parameters: G_off is at offset 0 from there and VT0 at offset 9.
enum { P_G_OFF = ML_NODE_PARAMETERS,
       P_G_ON,
       P_N,
       P_U_V,
       P_D,
       P_X0,
       P_T0,
       P_I0,
       P_VT1,
       P_VT0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_M_OUT, "M_out"}, {IN_X, "x"}, {IN_F, "F"}, {IN_W, "W"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_G_OFF, "G_off"}, {P_G_ON, "G_on"}, {P_N, "N"}, {P_U_V, "u_v"}, {P_D, "D"}, {P_X0, "x0"}, {P_T0, "t0"}, {P_I0, "i0"}, {P_VT1, "VT1"}, {P_VT0, "VT0"});

// Zero-crossing signals, in table order.
enum { ZC_UPPER_RELEASE,
       ZC_INSIDE,
       ZC_LOWER_RELEASE,
       N_ZC };

// One row per equation, in the order of s_equations. The assertion near the end checks the count
// but not the order.
static const SourceRange s_eq_range[] = {
    ML_RANGE(VARN_BC_PATH, 59, 3, 59, 4),
    ML_RANGE(VARN_BC_PATH, 69, 4, 69, 9),
    ML_RANGE(VARN_BC_PATH, 81, 9, 81, 42),
    ML_RANGE(VARN_BC_PATH, 84, 4, 84, 14),
    ML_RANGE(VARN_BC_PATH, 86, 4, 86, 12),
};

static const SourceRange s_zc_range[] = {
    ML_RANGE(VARN_BC_PATH, 61, 7, 61, 28),
    ML_RANGE(VARN_BC_PATH, 59, 3, 59, 24),
    ML_RANGE(VARN_BC_PATH, 63, 7, 63, 28),
};

static const ZcDataEntry s_zc_data[] = {
    ML_ZC_DATA(0),
    ML_ZC_DATA(1),
    ML_ZC_DATA(2),
};

// The index lists carry no length; NE_LIST_END closes them, so an empty list is that mark alone.
static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_switch_df[] = {IN_F, NE_LIST_END};
// v and x do not appear in the residual itself. They are listed because they decide the mode flags
// that eqn_f reads, while s_switch_df holds F alone.
static const int32_t s_switch_tdf[] = {IN_V, IN_X, IN_F, NE_LIST_END};
static const int32_t s_conductance[] = {IN_X, IN_W, NE_LIST_END};
// The order v, F, W is also the order in which eqn_df1 fills its values, so the two must change
// together.
static const int32_t s_state[] = {IN_V, IN_F, IN_W, NE_LIST_END};
static const int32_t s_device_law[] = {IN_I, IN_V, IN_W, NE_LIST_END};
static const int32_t s_output_tdf[] = {IN_M_OUT, IN_W, NE_LIST_END};

// Equation 0, switching variable: F = 1 inside the range or once released, else 0.
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
// F follows the stored mode flags, not the present x and v, so its target stays constant until
// eqn_mode sets the flags again.
static void eqn_f(const MethodContext* ctx, double* out) { *out = cf_switch_f(ctx->modes, ctx->inputs[IN_F]); }
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_switch_df); }
// The single value belongs to F, the one entry of s_switch_df. The flags are constants as far as
// this derivative goes.
static void eqn_df(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_switch_tdf); }

// Equation 1, conductance.
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f0(const MethodContext* ctx, double* out)
{
    const double* p = ctx->params;
    *out = cf_conductance_f(p[P_G_OFF], p[P_G_ON], ctx->inputs[IN_X], ctx->inputs[IN_W]);
}
static void eqn_vmf0(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_conductance); }
static void eqn_df0(const MethodContext* ctx, double* out)
{
    // W is not passed because the equation is linear in it. The two values go out in the order of
    // s_conductance: x, then W.
    cf_conductance_df(ctx->params[P_G_OFF], ctx->params[P_G_ON], ctx->inputs[IN_X], out);
}
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_conductance); }

// Equation 2, state: time-constant drift gated by F; reads no mode flag.
static void eqn_m(const MethodContext* ctx, double* out) { *out = cf_mass(ctx->params[P_T0]); }
// The mass is made from the parameter t0 alone and no input enters it, so there is nothing to
// list.
static void eqn_dm_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f1(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    *out = cf_gated_drift_f(ctx->params[P_N], ctx->params[P_I0], u[IN_W], u[IN_V], u[IN_F]);
}
static void eqn_vmf1(const MethodContext*, uint8_t* out) { *out = 1; }
// Unlike a mass that switches with the state's direction, this one reads no mode flag.
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
static void eqn_df1(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // The three pointers place the derivatives by v, F and W in the order of s_state. Swapping two
    // of them would still compile but would put values in the wrong columns.
    cf_gated_drift_df(ctx->params[P_N], ctx->params[P_I0], u[IN_W], u[IN_V], u[IN_F],
                      &out[0], &out[1], &out[2]);
}
static void eqn_tdf_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }

// Equation 3, device law i = v*W.
static void eqn_dm_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f2(const MethodContext* ctx, double* out)
{
    *out = cf_device_law_f(ctx->inputs[IN_I], ctx->inputs[IN_V], ctx->inputs[IN_W]);
}
static void eqn_vmf2(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }
static void eqn_df2(const MethodContext* ctx, double* out) { cf_device_law_df(ctx->inputs[IN_V], ctx->inputs[IN_W], out); }
static void eqn_tdf_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }

// Equation 4, output 0 = M_out - W.
static void eqn_c1(const double*, double* out)
{
    // One coefficient per input, time included: slot 5 is M_out and slot 8 is W. M_out therefore
    // carries the conductance itself, so W = 0.02 gives M_out = 0.02.
    static const double row[N_INPUTS] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1.0};
    ml_put_values(out, row, N_INPUTS);
}
static void eqn_dm_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
// Empty although the equation uses M_out and W: both enter through the constant row of eqn_c1, so
// no derivative method is registered. s_output_tdf still names them.
static void eqn_df_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_output_tdf); }

static void eqn_zc(const MethodContext* ctx, double* out)
{
    // The helper takes its outputs as inside, upper, lower, while the table order is upper,
    // inside, lower. The named indices do the reordering, so the pointers must not be replaced by
    // out + 0, 1, 2 in sequence.
    cf_bc_signals(ctx->modes, ctx->inputs[IN_X], ctx->inputs[IN_V], ctx->params[P_VT0], ctx->params[P_VT1],
                  &out[ZC_INSIDE], &out[ZC_UPPER_RELEASE], &out[ZC_LOWER_RELEASE]);
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    // These flags are the path by which x, v and the two thresholds reach F, and through F the
    // drift of the state. The helper fixes their layout, which is why the component is registered
    // with CF_BC_MODES flags and no local enum.
    cf_bc_modes(ctx->inputs[IN_X], ctx->inputs[IN_V], ctx->params[P_VT0], ctx->params[P_VT1], out);
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p, eqn_f, eqn_vmf, 0, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p0, eqn_f0, eqn_vmf0, 0, eqn_df_p0, eqn_df0, eqn_tdf_p0},
    {IN_X, 0, eqn_m, eqn_dm_p1, eqn_f1, eqn_vmf1, eqn_vmm, eqn_df_p1, eqn_df1, eqn_tdf_p1},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p2, eqn_f2, eqn_vmf2, 0, eqn_df_p2, eqn_df2, eqn_tdf_p2},
    {ML_ALGEBRAIC, eqn_c1, 0, eqn_dm_p3, 0, 0, 0, eqn_df_p3, 0, eqn_tdf_p3},
};

// The component stores one count for both tables, taken from s_equations, so a shorter range table
// would be read past its end.
static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
// These two tables also share one stored count, that of s_zc_range.
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");
// Ties the slots that eqn_zc writes to the registered signal count, so a new ZC_ name without a
// table row fails to compile.
static_assert(N_ZC == ML_COUNT(s_zc_range), "one source range per zero-crossing signal");

// A const object at namespace scope has internal linkage by default in C++; extern makes it
// visible to the sources that use the header's declaration. The initialiser is positional, so its
// entries must keep the order of the ComponentDef fields.
extern const ComponentDef hpmemristor_varn_bc_component = {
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
    CF_BC_MODES,
    eqn_mode,
};
