// Formulas shared by the circuit elements: the ohmic device law v = i*r
// written as a residual, and its derivatives by (i, v, r).
#ifndef ML_COMPONENTS_CIRCUIT_LAWS_H
#define ML_COMPONENTS_CIRCUIT_LAWS_H

// 0 = v - i*r.
static inline double ohmic_residual(double v, double i, double r)
{
    return v - i * r;
}

// Derivatives of ohmic_residual by i, v and r, in that order.
static inline void ohmic_jacobian(double* out, double i, double r)
{
    out[0] = -r;
    out[1] = 1.0;
    out[2] = -i;
}

#endif
