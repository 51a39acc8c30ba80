// The guarded functions as a plug-in compiles them, callable from tests.
#include "guarded_math.h"

double probe_safe_divide(double a, double b) { return safe_divide(a, b); }
double probe_safe_pow(double base, double exponent) { return safe_pow(base, exponent); }
