// controlled_negswitch: a two-terminal switch driven by the control value vT.
// Closed (v = R_closed*i) while vT is below Threshold, open (i = G_open*v)
// otherwise; one mode flag holds the state, one signal locates the switching.
#include "component.h"

#include "circuit_laws.h"
#include "guarded_math.h"

#define CONTROLLED_NEGSWITCH_PATH ML_PATH("memristor_library.controlled_negswitch",          \
                                          "Memristor.other_components.controlled_negswitch", \
                                          "Memristor.other_components.controlled_negswitch")

// The control value is registered before the node voltages.
static constexpr const char* s_variables[] = {"vT", "p.v", "n.v", "i", "v"};
static constexpr const char* s_parameters[] = {"R_closed", "G_open", "Threshold"};

enum { IN_TIME,
       IN_VT,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       N_INPUTS };
enum { P_R_CLOSED = ML_NODE_PARAMETERS,
       P_G_OPEN,
       P_THRESHOLD };
ML_TIE(s_variables, 1, {IN_VT, "vT"}, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_R_CLOSED, "R_closed"}, {P_G_OPEN, "G_open"}, {P_THRESHOLD, "Threshold"});
enum { MODE_CLOSED,
       N_MODES };

static const SourceRange s_eq_range[] = {
    ML_RANGE(CONTROLLED_NEGSWITCH_PATH, 44, 7, 44, 9),
};

static const SourceRange s_zc_range[] = {
    ML_RANGE(CONTROLLED_NEGSWITCH_PATH, 44, 7, 44, 21),
};

static const ZcDataEntry s_zc_data[] = {
    ML_ZC_DATA(0),
};

static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_df[] = {IN_I, IN_V, NE_LIST_END};
static const int32_t s_tdf[] = {IN_VT, IN_I, IN_V, NE_LIST_END}; // vT through the mode flag

// Equation 0: closed 0 = v - i*R_closed; open 0 = v - i/G_open.
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    const double* p = ctx->params;
    if (ctx->modes[MODE_CLOSED]) {
        out[0] = ohmic_residual(u[IN_V], u[IN_I], p[P_R_CLOSED]);
    } else {
        out[0] = u[IN_V] - safe_divide(u[IN_I], p[P_G_OPEN]);
    }
}

static void eqn_vmf(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_df); }

// The open-state entry is the quotient-rule form, guarded on the square.
static void eqn_df(const MethodContext* ctx, double* out)
{
    const double* p = ctx->params;
    if (ctx->modes[MODE_CLOSED]) {
        out[0] = -p[P_R_CLOSED];
    } else {
        out[0] = -safe_divide(p[P_G_OPEN], p[P_G_OPEN] * p[P_G_OPEN]);
    }
    out[1] = 1.0;
}

static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_tdf); }

// Positive while the switch is closed.
static void eqn_zc(const MethodContext* ctx, double* out)
{
    out[0] = ctx->params[P_THRESHOLD] - ctx->inputs[IN_VT];
}

static void eqn_mode(const MethodContext* ctx, int32_t* out)
{
    out[MODE_CLOSED] = ctx->params[P_THRESHOLD] > ctx->inputs[IN_VT];
}

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p, eqn_f, eqn_vmf, 0, eqn_df_p, eqn_df, eqn_tdf_p},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef controlled_negswitch_component = {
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
