// HPmemristor_Joglekar: linear ion-drift memristor with the Joglekar window
// F = 1 - (2w/D - 1)^(2p). The state w (nominally 0..D) drifts with the
// current times F; beyond an end it relaxes back while v drives it outwards.
#include "component.h"

#include "resistive_forms.h"

// Used by every entry of both range tables, so the model path is written in one place.
#define JOGLEKAR_PATH ML_PATH("memristor.HPmemristor_Joglekar", "Memristor.HPmemristor_Joglekar", \
                              "Memristor.HPmemristor_Joglekar")

// The order fixes the input slots. Slot 0 holds time, so name k is read at inputs[k + 1]: w has
// index 5 here and is IN_W = 6.
static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "M_out", "w", "F", "M"};
// Same order as the P_ constants, which start at ML_NODE_PARAMETERS, so a parameter inserted here
// needs its constant at the same position.
static constexpr const char* s_parameters[] = {"R_off", "R_on", "pp", "u_v", "D", "w0"};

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
       P_PP,
       P_U_V,
       P_D,
       P_W0 };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_M_OUT, "M_out"}, {IN_W, "w"}, {IN_F, "F"}, {IN_M, "M"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_R_OFF, "R_off"}, {P_R_ON, "R_on"}, {P_PP, "pp"}, {P_U_V, "u_v"}, {P_D, "D"}, {P_W0, "w0"});

// The four flags are the relaxation conditions of the state equation.
enum { MODE_RELAX = 0,
       // The relaxation flags are the model's whole mode vector, which holds because the block
       // starts at 0.
       N_MODES = RF_RELAX_MODES };

// Zero-crossing signals, in table order.
enum { ZC_RELAX_LOWER,
       ZC_RELAX_UPPER,
       N_ZC };

// Entry k belongs to row k of s_equations. The assertion below compares only the counts, so
// reordering one table means reordering the other by hand.
static const SourceRange s_eq_range[] = {
    ML_RANGE(JOGLEKAR_PATH, 38, 2, 38, 13),
    ML_RANGE(JOGLEKAR_PATH, 40, 4, 40, 5),
    ML_RANGE(JOGLEKAR_PATH, 48, 0, 48, 6),
    ML_RANGE(JOGLEKAR_PATH, 50, 0, 50, 6),
    ML_RANGE(JOGLEKAR_PATH, 52, 5, 52, 13),
};

// Indexed by the ZC_ constants, so the lower signal comes first.
static const SourceRange s_zc_range[] = {
    ML_RANGE(JOGLEKAR_PATH, 42, 8, 42, 19),
    ML_RANGE(JOGLEKAR_PATH, 40, 4, 40, 15),
};

static const ZcDataEntry s_zc_data[] = {
    ML_ZC_DATA(0),
    ML_ZC_DATA(1),
};

// These lists name the input slots an equation depends on, closed by NE_LIST_END. For the df lists
// the order is binding, because the matching derivative callback writes out[0], out[1] and so on
// in that same order.
static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_window[] = {IN_W, IN_F, NE_LIST_END};
static const int32_t s_state_df[] = {IN_I, IN_W, IN_F, NE_LIST_END};
// Has v in addition to the df list: v reaches the state equation only through the mode flags, so
// it influences the result without having a partial derivative.
static const int32_t s_state_tdf[] = {IN_I, IN_V, IN_W, IN_F, NE_LIST_END};
static const int32_t s_memristance[] = {IN_W, IN_M, NE_LIST_END};
static const int32_t s_port[] = {IN_I, IN_V, IN_M, NE_LIST_END};
// The two nonzero columns of s_output_row.
static const int32_t s_output_tdf[] = {IN_M_OUT, IN_M, NE_LIST_END};

// Window base x = 2w/D - 1.
static double window_base(const MethodContext* ctx)
{
    // Maps w = 0, D/2 and D to x = -1, 0 and 1. With pp = 1 the window F is then 0, 1 and 0, so
    // the drift fades out at both ends.
    return safe_divide(2.0 * ctx->inputs[IN_W], ctx->params[P_D]) - 1.0;
}

// Drift coefficient k = u_v*R_on/D.
static double drift_coefficient(const MethodContext* ctx)
{
    return rf_drift_coefficient(ctx->params[P_U_V], ctx->params[P_R_ON], ctx->params[P_D]);
}

// Equation 0, window F = 1 - x^(2p).
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_f(const MethodContext* ctx, double* out)
{
    *out = rf_power_window_f(ctx->inputs[IN_F], window_base(ctx), ctx->params[P_PP]);
}
static void eqn_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_window); }
static void eqn_df(const MethodContext* ctx, double* out)
{
    const double d = ctx->params[P_D];
    // Chain rule through x: the derivative by x times dx/dw = 2/D, with 2/D written in
    // quotient-rule form as 2D/(D*D). For D = 2, pp = 1 and w = 1.5, x is 0.5 and the result is
    // 2*0.5*1 = 1.
    out[0] = rf_power_window_dx(window_base(ctx), ctx->params[P_PP]) * safe_divide(2.0 * d, d * d);
    out[1] = 1.0;
}
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_window); }

// Equation 1, state: relax to D, else relax to 0, else drift with the window.
static void eqn_m(const MethodContext*, double* out) { *out = -1.0; }
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
// The residual is the negated right-hand side, which pairs with the -1 from eqn_m. The branch
// follows the stored mode flags and not the present v and w, so the equation keeps one form for as
// long as the flags are held.
static void eqn_f0(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    *out = rf_relaxed_state_f(ctx->modes + MODE_RELAX, ctx->params[P_D], u[IN_W], drift_coefficient(ctx), u[IN_I],
                              u[IN_F]);
}
static void eqn_vmf0(const MethodContext*, uint8_t* out) { *out = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { *out = 0; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_df); }
static void eqn_df0(const MethodContext* ctx, double* out)
{
    // Writes the entries for i, w and F, the order of s_state_df. During relaxation they are 0, 1,
    // 0; during drift the w entry is 0, since w acts on the drift only through F.
    rf_relaxed_state_df(ctx->modes + MODE_RELAX, drift_coefficient(ctx), ctx->inputs[IN_I], ctx->inputs[IN_F], out);
}
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_state_tdf); }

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
    // The law is linear in w, so neither w nor M is needed here. With R_on = 100, R_off = 16000
    // and D = 1 the entries are 15900 and 1.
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
// Empty because the equation is linear with constant coefficients. eqn_c1 supplies them, and the
// table registers no f or df for this row.
static void eqn_df_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_output_tdf); }

static void eqn_zc(const MethodContext* ctx, double* out)
{
    // The helper takes the upper signal before the lower one, the reverse of the slot order, so
    // the outputs are addressed by name. It reads the stored flags to silence the lower signal
    // while the upper relaxation is active.
    rf_relax_signals(ctx->modes + MODE_RELAX, ctx->inputs[IN_V], ctx->inputs[IN_W], ctx->params[P_D],
                     &out[ZC_RELAX_UPPER], &out[ZC_RELAX_LOWER]);
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    // Computes the flags from the present inputs. At v = 0 both voltage flags are set, yet for a
    // positive D at most one relaxation applies, since w cannot be above D and below 0 together.
    rf_relax_modes(ctx->inputs[IN_V], ctx->inputs[IN_W], ctx->params[P_D], out + MODE_RELAX);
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

// The extern matters: a const object at namespace scope has internal linkage in C++, and this
// source does not include the header that declares it. The initialisers are positional and must
// follow the field order of ComponentDef.
extern const ComponentDef hpmemristor_joglekar_component = {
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
