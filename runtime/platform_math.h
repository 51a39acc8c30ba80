// The C library's math functions the components call. Targets without a C
// library SDK (the macOS cross build) get the declarations here.
#ifndef ML_RUNTIME_PLATFORM_MATH_H
#define ML_RUNTIME_PLATFORM_MATH_H

#if defined(ML_NO_SYSTEM_HEADERS)
extern "C" {
double pow(double, double);
double exp(double);
double sin(double);
double cos(double);
}
#else
#include <math.h>
#endif

#endif
