// Guarded division and power: an evaluation at the edge of the domain still
// yields a number. Pure functions, safe from any thread.
#ifndef ML_RUNTIME_GUARDED_MATH_H
#define ML_RUNTIME_GUARDED_MATH_H

#include "ne_host.h"
#include "platform_math.h"

// Replacement for an exactly zero divisor (either sign).
static const double ml_zero_divisor = 1e-16;

static inline double safe_divide(double a, double b)
{
    if (b == 0.0) {
        return a / ml_zero_divisor;
    }
    return a / b;
}

// A power that is not finite is retried once on the mirrored base and negated.
static inline double safe_pow(double base, double exponent)
{
    double r = pow(base, exponent);
    if (!pmf_is_finite(r)) {
        return -pow(-base, exponent);
    }
    return r;
}

#endif
