// Formulas shared by the memristors in conductance form: the conductance
// equation, the device law, the time-constant drift, the exponent-20 power
// window, and the boundary conditions with release thresholds. Every model of
// the family calls these; operation order and grouping are fixed here once.
#ifndef ML_COMPONENTS_CONDUCTIVE_FORMS_H
#define ML_COMPONENTS_CONDUCTIVE_FORMS_H

#include "component.h"
#include "guarded_math.h"

// Conductance equation 0 = W - G_on*G_off / c, c = G_on - (G_on - G_off)*x.
static inline double cf_conductance_denominator(double g_off, double g_on, double x)
{
    return g_on - (g_on - g_off) * x;
}

static inline double cf_conductance_f(double g_off, double g_on, double x, double w)
{
    return w - safe_divide(g_on * g_off, cf_conductance_denominator(g_off, g_on, x));
}

// Derivatives by x and by W, in that order.
static inline void cf_conductance_df(double g_off, double g_on, double x, double* out)
{
    const double c = cf_conductance_denominator(g_off, g_on, x);
    out[0] = -safe_divide((g_on * g_off) * (g_on - g_off), c * c);
    out[1] = 1.0;
}

// Device law 0 = i - W*v; derivatives by i, v and W, in that order.
static inline double cf_device_law_f(double i, double v, double w)
{
    return i - w * v;
}

static inline void cf_device_law_df(double v, double w, double* out)
{
    out[0] = 1.0;
    out[1] = -w;
    out[2] = -v;
}

// Time-constant drift -t0*dx/dt = 0 - ((k*W)*v), with the drift rate
// k = N/i0 guarded against a zero i0.
static inline double cf_mass(double t0)
{
    return -t0;
}

static inline double cf_drift_f(double n, double i0, double w, double v)
{
    const double k = safe_divide(n, i0);
    return 0.0 - ((k * w) * v);
}

static inline void cf_drift_df(double n, double i0, double w, double v, double* d_v, double* d_w)
{
    const double k = safe_divide(n, i0);
    *d_v = -(k * w);
    *d_w = -(k * v);
}

// The same drift gated by a window or switching value F: 0 - (((k*W)*v)*F).
static inline double cf_gated_drift_f(double n, double i0, double w, double v, double f)
{
    const double k = safe_divide(n, i0);
    return 0.0 - (((k * w) * v) * f);
}

static inline void cf_gated_drift_df(double n, double i0, double w, double v, double f,
                                     double* d_v, double* d_f, double* d_w)
{
    const double k = safe_divide(n, i0);
    *d_v = -((k * w) * f);
    *d_f = -((k * w) * v);
    *d_w = -((k * v) * f);
}

// Power window F = 1 - b^20 as the residual F - (1 - b^20), and its
// derivative by b, 20*b^19.
static inline double cf_window20_f(double f, double b)
{
    return f - (1.0 - safe_pow(b, 20.0));
}

static inline double cf_window20_db(double b)
{
    return 20.0 * safe_pow(b, 19.0);
}

// Boundary conditions with release thresholds. Mode flags 0 to 5; "upper" is
// the voltage below which the state may leave the upper end.
enum {
    CF_X_GE_0,     // x >= 0
    CF_X_LE_1,     // x <= 1
    CF_V_LT_UPPER, // v < upper
    CF_X_GE_1,     // x >= 1
    CF_V_GT_VT1,   // v > VT1
    CF_X_LE_0,     // x <= 0
    CF_BC_MODES
};

static inline void cf_bc_modes(double x, double v, double upper, double vt1, int32_t* out)
{
    out[CF_X_GE_0] = x >= 0.0;
    out[CF_X_LE_1] = x <= 1.0;
    out[CF_V_LT_UPPER] = v < upper;
    out[CF_X_GE_1] = x >= 1.0;
    out[CF_V_GT_VT1] = v > vt1;
    out[CF_X_LE_0] = x <= 0.0;
}

// Conditions of the chain, each testing its higher-numbered flag first.
static inline int cf_inside(const int32_t* m) { return m[CF_X_LE_1] && m[CF_X_GE_0]; }
static inline int cf_upper_release(const int32_t* m) { return m[CF_X_GE_1] && m[CF_V_LT_UPPER]; }
static inline int cf_lower_release(const int32_t* m) { return m[CF_X_LE_0] && m[CF_V_GT_VT1]; }

// Switching equation: 1 - F while inside or released, otherwise -F.
static inline double cf_switch_f(const int32_t* m, double f)
{
    if (cf_inside(m) || cf_upper_release(m) || cf_lower_release(m)) {
        return 1.0 - f;
    }
    return -f;
}

// Signals of the chain inside, upper release, lower release; a later one is
// held at +0.0 while an earlier condition holds.
static inline void cf_bc_signals(const int32_t* m, double x, double v, double upper, double vt1,
                                 double* s_inside, double* s_upper, double* s_lower)
{
    *s_inside = ml_min_tie_first(1.0 - x, x);
    *s_upper = cf_inside(m) ? 0.0 : ml_min_tie_first(x - 1.0, upper - v);
    *s_lower = (cf_inside(m) || cf_upper_release(m)) ? 0.0 : ml_min_tie_first(-x, v - vt1);
}

#endif
