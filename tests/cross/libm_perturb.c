/* Loaded with LD_PRELOAD into a reference run of ml_probe: pow, exp, sin, cos
   and sincos return the C library's result scaled by (1 + 2^-26). Values that
   move in that run pass through these functions, whose last bits differ from
   one C runtime to another; ml_probe compare treats them accordingly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static const double kScale = 1.0 + 0x1p-26;

static void* next_definition(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "libm_perturb: no %s after this library\n", name);
        abort();
    }
    return f;
}

#define PERTURB_1(name)                                               \
    double name(double x)                                             \
    {                                                                 \
        static double (*real)(double);                                \
        if (!real) real = (double (*)(double))next_definition(#name); \
        return real(x) * kScale;                                      \
    }

PERTURB_1(exp)
PERTURB_1(sin)
PERTURB_1(cos)

double pow(double x, double y)
{
    static double (*real)(double, double);
    if (!real) real = (double (*)(double, double))next_definition("pow");
    return real(x, y) * kScale;
}

void sincos(double x, double* s, double* c)
{
    static void (*real)(double, double*, double*);
    if (!real) real = (void (*)(double, double*, double*))next_definition("sincos");
    real(x, s, c);
    *s *= kScale;
    *c *= kScale;
}
