// Formulas shared by the linear-drift memristors in resistance form: the
// memristance and port law, the drift with the current, the power window, the
// relaxation beyond the ends of the range and the boundary window with release
// thresholds. Every model of the family calls these, so operation order,
// grouping and signed zeros are fixed here once.
#ifndef ML_COMPONENTS_RESISTIVE_FORMS_H
#define ML_COMPONENTS_RESISTIVE_FORMS_H

#include "component.h"
#include "guarded_math.h"

// Drift coefficient k = u_v*R_on/D: the state moves by k*i.
static inline double rf_drift_coefficient(double u_v, double r_on, double d)
{
    return u_v * safe_divide(r_on, d);
}

// Memristance 0 = M - (R_on*s + R_off*(1 - s)) with s = w/D.
static inline double rf_memristance_f(double r_off, double r_on, double d, double w, double m)
{
    const double s = safe_divide(w, d);
    return m - (r_on * s + r_off * (1.0 - s));
}

// Its derivatives by w and M, with d(w/D)/dw = D/(D*D) in quotient-rule form.
static inline void rf_memristance_df(double r_off, double r_on, double d, double* out)
{
    const double q = safe_divide(d, d * d);
    out[0] = -(r_on * q - r_off * q);
    out[1] = 1.0;
}

// Port law 0 = v - M*i; derivatives by i, v and M, in that order.
static inline double rf_port_f(double i, double v, double m)
{
    return v - m * i;
}

static inline void rf_port_df(double i, double m, double* out)
{
    out[0] = -m;
    out[1] = 1.0;
    out[2] = -i;
}

// Drift gated by the window value F: w' = (k*i)*F, residual 0 - ((k*i)*F).
static inline double rf_gated_drift_f(double k, double i, double f)
{
    return 0.0 - ((k * i) * f);
}

static inline void rf_gated_drift_df(double k, double i, double f, double* d_i, double* d_f)
{
    *d_i = -(k * f);
    *d_f = -(k * i);
}

// Power window F = 1 - x^(2p) as the residual F - (1 - x^(2p)), and its
// derivative by the base x, (2p)*x^(2p - 1). Both powers go through safe_pow.
static inline double rf_power_window_f(double f, double x, double pp)
{
    return f - (1.0 - safe_pow(x, 2.0 * pp));
}

static inline double rf_power_window_dx(double x, double pp)
{
    return (2.0 * pp) * safe_pow(x, 2.0 * pp - 1.0);
}

// Relaxation beyond the ends: four consecutive mode flags. The state relaxes
// back to D while v >= 0 and w > D, and back to 0 while v <= 0 and w < 0.
enum {
    RF_V_GE_0, // v >= 0
    RF_W_GT_D, // w > D
    RF_V_LE_0, // v <= 0
    RF_W_LT_0, // w < 0
    RF_RELAX_MODES
};

static inline void rf_relax_modes(double v, double w, double d, int32_t* out)
{
    out[RF_V_GE_0] = v >= 0.0;
    out[RF_W_GT_D] = w > d;
    out[RF_V_LE_0] = v <= 0.0;
    out[RF_W_LT_0] = w < 0.0;
}

static inline int rf_relax_upper(const int32_t* m) { return m[RF_V_GE_0] && m[RF_W_GT_D]; }
static inline int rf_relax_lower(const int32_t* m) { return m[RF_V_LE_0] && m[RF_W_LT_0]; }

// State equation: w' = D - w above the range, w' = -w below it, else the
// gated drift; the first of the three that applies.
static inline double rf_relaxed_state_f(const int32_t* m, double d, double w, double k, double i, double f)
{
    if (rf_relax_upper(m)) {
        return 0.0 - (d - w);
    }
    if (rf_relax_lower(m)) {
        return 0.0 - (-w);
    }
    return rf_gated_drift_f(k, i, f);
}

// Its derivatives by i, w and F, in that order.
static inline void rf_relaxed_state_df(const int32_t* m, double k, double i, double f, double* out)
{
    if (rf_relax_upper(m) || rf_relax_lower(m)) {
        out[0] = 0.0;
        out[1] = 1.0;
        out[2] = 0.0;
        return;
    }
    rf_gated_drift_df(k, i, f, &out[0], &out[2]);
    out[1] = 0.0;
}

// Signals of the two relaxation conditions; the lower one is held at +0.0
// while the upper one applies.
static inline void rf_relax_signals(const int32_t* m, double v, double w, double d, double* s_upper, double* s_lower)
{
    *s_upper = ml_min_tie_second(v, w - d);
    *s_lower = rf_relax_upper(m) ? 0.0 : ml_min_tie_second(-v, -w);
}

// Boundary window with release thresholds: four consecutive mode flags. A
// state at or beyond the upper end is released by v below "upper", one at or
// beyond the lower end by v above "lower".
enum {
    RF_V_LT_UPPER, // v < upper
    RF_W_GE_D,     // w >= D
    RF_V_GT_LOWER, // v > lower
    RF_W_LE_0,     // w <= 0
    RF_RELEASE_MODES
};

static inline void rf_release_modes(double v, double w, double d, double upper, double lower, int32_t* out)
{
    out[RF_V_LT_UPPER] = v < upper;
    out[RF_W_GE_D] = w >= d;
    out[RF_V_GT_LOWER] = v > lower;
    out[RF_W_LE_0] = w <= 0.0;
}

static inline int rf_release_upper(const int32_t* m) { return m[RF_V_LT_UPPER] && m[RF_W_GE_D]; }
static inline int rf_release_lower(const int32_t* m) { return m[RF_V_GT_LOWER] && m[RF_W_LE_0]; }

// Window residual: 1 - F while the state may drift, otherwise -F.
static inline double rf_switch_f(int drifts, double f)
{
    return drifts ? 1.0 - f : -f;
}

// Signals of the two release conditions; the lower one is held at +0.0 while
// the upper one applies.
static inline void rf_release_signals(const int32_t* m, double v, double w, double d, double upper, double lower,
                                      double* s_upper, double* s_lower)
{
    *s_upper = ml_min_tie_second(upper - v, w - d);
    *s_lower = rf_release_upper(m) ? 0.0 : ml_min_tie_second(v - lower, -w);
}

// Signal of the open inner range 0 < w < D: the distance to the nearer end.
static inline double rf_inside_signal(double w, double d)
{
    return ml_min_tie_second(w, d - w);
}

#endif
