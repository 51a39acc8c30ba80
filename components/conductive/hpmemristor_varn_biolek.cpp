// HPmemristor_varn_biolek: time-constant conductance-form memristor with a
// Biolek window of exponent 20. The normalised state x sets the conductance W;
// the window F = 1 - (x - s)^20 (s = 0 while v*N > 0, else 1) stops the state
// at the end it is driven towards. The output is the resistance 1/W.
#include "component.h"

#include "conductive_forms.h"

#define VARN_BIOLEK_PATH ML_PATH("memristor_library.HPmemristor_varn_biolek", \
                                 "memristor_library.HPmemristor_varn_biolek", \
                                 "memristor_library.HPmemristor_varn_biolek")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "x_out", "x", "F", "W"};
static constexpr const char* s_parameters[] = {"G_off", "G_on", "N", "u_v", "D", "x0", "q0", "t0", "i0"};

// x_out, the output, is input 5 and x, the state, is input 6. The two names are close but the
// values differ: x_out is a resistance and x the normalised state.
enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_X_OUT,
       IN_X,
       IN_F,
       IN_W,
       N_INPUTS };
// Same order as s_parameters, starting after the ML_NODE_PARAMETERS slots. q0 sits between x0 and
// t0, so t0 is at offset 7 and i0 at offset 8.
enum { P_G_OFF = ML_NODE_PARAMETERS,
       P_G_ON,
       P_N,
       P_U_V,
       P_D,
       P_X0,
       P_Q0,
       P_T0,
       P_I0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_X_OUT, "x_out"}, {IN_X, "x"}, {IN_F, "F"}, {IN_W, "W"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_G_OFF, "G_off"}, {P_G_ON, "G_on"}, {P_N, "N"}, {P_U_V, "u_v"}, {P_D, "D"}, {P_X0, "x0"}, {P_Q0, "q0"}, {P_T0, "t0"}, {P_I0, "i0"});
// A single flag is enough, as the window has just two forms. N_MODES is the flag count given to
// the component.
enum { MODE_DRIVEN_UP,
       N_MODES }; // v*N > 0

static const SourceRange s_eq_range[] = {
    ML_RANGE(VARN_BIOLEK_PATH, 46, 7, 46, 7),
    ML_RANGE(VARN_BIOLEK_PATH, 56, 4, 56, 9),
    ML_RANGE(VARN_BIOLEK_PATH, 67, 9, 67, 42),
    ML_RANGE(VARN_BIOLEK_PATH, 70, 4, 70, 14),
    ML_RANGE(VARN_BIOLEK_PATH, 72, 1, 72, 9),
};

// A single signal, v*N, decides the window's form, so this table and s_zc_data have one row each.
static const SourceRange s_zc_range[] = {
    ML_RANGE(VARN_BIOLEK_PATH, 46, 8, 46, 16),
};

static const ZcDataEntry s_zc_data[] = {
    ML_ZC_DATA(0),
};

static const int32_t s_empty[] = {NE_LIST_END};
// Fixes the order of the values in eqn_df: x first, then F.
static const int32_t s_window_df[] = {IN_X, IN_F, NE_LIST_END};
// v is added to the entries of s_window_df because its sign, through the mode flag, selects the
// window base.
static const int32_t s_window_tdf[] = {IN_V, IN_X, IN_F, NE_LIST_END};
static const int32_t s_conductance[] = {IN_X, IN_W, NE_LIST_END};
static const int32_t s_state[] = {IN_V, IN_F, IN_W, NE_LIST_END};
static const int32_t s_device_law[] = {IN_I, IN_V, IN_W, NE_LIST_END};
// The output needs real derivative entries here, since 1/W is not linear and cannot be given as a
// constant row.
static const int32_t s_output[] = {IN_X_OUT, IN_W, NE_LIST_END};

// Window base: x while the state is driven upwards, x - 1 otherwise.
static double window_base(const MethodContext* ctx)
{
    const double x = ctx->inputs[IN_X];
    // Example at x = 0.9: driven upwards, b = 0.9 and F = 1 - 0.9^20, about 0.88; driven
    // downwards, b = -0.1 and F is almost 1. At x = 1 the upward window is 0 but the downward one
    // is 1, so the state can leave the end it has reached. With v*N = 0 the flag is clear and the
    // base is x - 1.
    return ctx->modes[MODE_DRIVEN_UP] ? x : x - 1.0;
}

// Equation 0, window F = 1 - b^20.
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
// The base comes from the stored flag, so the window changes form only when eqn_mode updates it,
// not at each change of v.
static void eqn_f(const MethodContext* ctx, double* out) { *out = cf_window20_f(ctx->inputs[IN_F], window_base(ctx)); }
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_window_df); }
static void eqn_df(const MethodContext* ctx, double* out)
{
    // The base is x less a constant, 0 or 1, so its derivative by x is 1 and the derivative by b
    // serves as the one by x. The sign of b matters here, since b^19 is odd, though it has no
    // effect on F.
    out[0] = cf_window20_db(window_base(ctx));
    out[1] = 1.0;
}
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_window_tdf); }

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
    // G_off, G_on and x are enough for both entries, x then W, because W enters the equation
    // linearly.
    cf_conductance_df(ctx->params[P_G_OFF], ctx->params[P_G_ON], ctx->inputs[IN_X], out);
}
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_conductance); }

// Equation 2, state: time-constant drift gated by the window.
static void eqn_m(const MethodContext* ctx, double* out) { *out = cf_mass(ctx->params[P_T0]); }
// t0 is a parameter, so the mass depends on no input.
static void eqn_dm_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f1(const MethodContext* ctx, double* out)
{
    // The window F from equation 0 and the conductance W from equation 1 meet here, together with
    // v. F = 0 stops the drift, which is how the window holds the state at an end.
    const double* u = ctx->inputs;
    *out = cf_gated_drift_f(ctx->params[P_N], ctx->params[P_I0], u[IN_W], u[IN_V], u[IN_F]);
}
static void eqn_vmf1(const MethodContext*, uint8_t* out) { *out = 1; }
// The mass is built from t0 and does not change with MODE_DRIVEN_UP.
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_state); }
static void eqn_df1(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // The outputs are the derivatives by v, F and W, in the order of s_state. x is absent because
    // it acts on the drift only through F and W, which are unknowns of their own.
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
// Fills the i, v and W entries of s_device_law; only v and W are needed to compute them.
static void eqn_df2(const MethodContext* ctx, double* out) { cf_device_law_df(ctx->inputs[IN_V], ctx->inputs[IN_W], out); }
static void eqn_tdf_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }

// Equation 4, output resistance 0 = x_out - 1/W.
static void eqn_dm_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
// W = 0.01 gives x_out = 100. The reciprocal goes through safe_divide here and in eqn_df3, so both
// take the same route when W is zero.
static void eqn_f3(const MethodContext* ctx, double* out)
{
    *out = ctx->inputs[IN_X_OUT] - safe_divide(1.0, ctx->inputs[IN_W]);
}
static void eqn_vmf3(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_output); }
static void eqn_df3(const MethodContext* ctx, double* out)
{
    const double w = ctx->inputs[IN_W];
    out[0] = 1.0;
    // The derivative of -1/W is +1/W^2, written as the negative of -1/W^2. At W = 0.01 it is
    // 10000, so the entry grows quickly as the conductance falls.
    out[1] = -safe_divide(-1.0, w * w);
}
static void eqn_tdf_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_output); }

// This is the same product that eqn_mode tests, so the signal passes through zero where the flag
// changes. Any change to one expression must be made in the other.
static void eqn_zc(const MethodContext* ctx, double* out) { out[0] = ctx->inputs[IN_V] * ctx->params[P_N]; }

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    // The comparison is strict, so a zero product counts as not driven upwards, and so does NaN. N
    // sets the polarity: with N = -1, v = -0.5 gives 0.5 and drives the state upwards.
    out[MODE_DRIVEN_UP] = ctx->inputs[IN_V] * ctx->params[P_N] > 0.0;
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p, eqn_f, eqn_vmf, 0, eqn_df_p, eqn_df, eqn_tdf_p},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p0, eqn_f0, eqn_vmf0, 0, eqn_df_p0, eqn_df0, eqn_tdf_p0},
    {IN_X, 0, eqn_m, eqn_dm_p1, eqn_f1, eqn_vmf1, eqn_vmm, eqn_df_p1, eqn_df1, eqn_tdf_p1},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p2, eqn_f2, eqn_vmf2, 0, eqn_df_p2, eqn_df2, eqn_tdf_p2},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p3, eqn_f3, eqn_vmf3, 0, eqn_df_p3, eqn_df3, eqn_tdf_p3},
};

// Only the length of s_equations is stored in the component, and it serves the range table too.
static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
// The signal count is taken from s_zc_range and covers s_zc_data as well. The single out[0]
// written by eqn_zc has to agree with it by hand.
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

// extern gives this const object external linkage, so other sources can refer to it by name. The
// entries are matched to the ComponentDef fields by position.
extern const ComponentDef hpmemristor_varn_biolek_component = {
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
