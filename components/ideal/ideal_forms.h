// Forms shared by the ideal and charge-controlled memristors: the common input
// layout, the constant index lists, the resistive device laws, the output row,
// the methods of the shared equations, and sign factors. Operation order is
// fixed here once.
#ifndef ML_COMPONENTS_IDEAL_FORMS_H
#define ML_COMPONENTS_IDEAL_FORMS_H

#include "component.h"

// Every model of the family has these inputs: time, the node voltages, the
// device current and voltage, the output copy of the state, the state.
enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_OUT,
       IN_X,
       N_INPUTS };

static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_device_law[] = {IN_I, IN_V, IN_X, NE_LIST_END};
static const int32_t s_output_tdf[] = {IN_OUT, IN_X, NE_LIST_END};

// Device law with the state as resistance: 0 = v - i*x.
static inline double ideal_law_f(double v, double i, double x)
{
    return v - i * x;
}

// Derivatives of ideal_law_f by i, v and x, in that order.
static inline void ideal_law_df(double i, double x, double* out)
{
    out[0] = -x;
    out[1] = 1.0;
    out[2] = -i;
}

// Charge-controlled device law with R = m*x: 0 = v - i*(x*m).
static inline double ideal_charge_law_f(double v, double i, double x, double m)
{
    return v - i * (x * m);
}

// Derivatives of ideal_charge_law_f by i, v and x, in that order.
static inline void ideal_charge_law_df(double i, double x, double m, double* out)
{
    out[0] = -(x * m);
    out[1] = 1.0;
    out[2] = -(i * m);
}

// Output equation 0 = out - x, one coefficient per input.
static inline void ideal_output_row(double* out)
{
    static const double row[N_INPUTS] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0};
    ml_put_values(out, row, N_INPUTS);
}

// Methods of the two equations most models of the family share, one
// function per slot: the device law 0 = v - i*x (state as resistance) and the
// output equation 0 = out - x (a constant linear row).
static inline void ideal_law_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static inline void ideal_law_eqn_f(const MethodContext* ctx, double* out)
{
    *out = ideal_law_f(ctx->inputs[IN_V], ctx->inputs[IN_I], ctx->inputs[IN_X]);
}
static inline void ideal_law_vmf(const MethodContext*, uint8_t* out) { *out = 1; }
static inline void ideal_law_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }
static inline void ideal_law_eqn_df(const MethodContext* ctx, double* out)
{
    ideal_law_df(ctx->inputs[IN_I], ctx->inputs[IN_X], out);
}
static inline void ideal_law_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_device_law); }

static inline void ideal_output_c1(const double*, double* out) { ideal_output_row(out); }
static inline void ideal_output_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static inline void ideal_output_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static inline void ideal_output_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_output_tdf); }

// The ComponentDef of a model whose tables and methods have the family's
// names (s_parameters, s_equations, s_zc_data, eqn_zc, N_MODES, eqn_mode),
// with one registration's element variables and source ranges: for a model
// registered under two names.
#define IDEAL_COMPONENT(variables, eq_range, zc_range)                                                 \
    {                                                                                                  \
        variables, ML_COUNT(variables), s_parameters, ML_COUNT(s_parameters), eq_range, s_equations,   \
            ML_COUNT(s_equations), zc_range, s_zc_data, ML_COUNT(zc_range), eqn_zc, N_MODES, eqn_mode, \
    }

// Sign factor from two truth values: 0 when zero holds, else 1 when positive
// holds, else -1 (so a NaN, which clears both, gives -1).
static inline double ideal_sign_factor(int32_t zero, int32_t positive)
{
    if (zero) {
        return 0.0;
    }
    if (positive) {
        return 1.0;
    }
    return -1.0;
}

#endif
