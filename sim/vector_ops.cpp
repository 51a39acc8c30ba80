/*
 * Plain element loops that take the place of entries in a serial N_Vector's operation table,
 * through which the solver then reaches them. use_fast_serial_ops installs them and is the one
 * function visible outside. linear_sum and scale choose a loop by coefficient and by whether the
 * result is also an operand; the combination and array operations hand work to them. The norms
 * finish the weighted sums, which are also installed by themselves. Vectors passed together must
 * have equal lengths, as the loops take their count from one of them.
 */
#include "vector_ops.h"

#include <nvector/nvector_serial.h>

#include <cmath>

namespace memsim {

namespace {

// Reads the serial vector's content directly, with no type check, so v must be a serial vector;
// the ID test in use_fast_serial_ops is there for that.
double* data(N_Vector v) { return NV_DATA_S(v); }
sunindextype length(N_Vector v) { return NV_LENGTH_S(v); }

// y += a x
void axpy(double a, N_Vector x, N_Vector y)
{
    const double* xd = data(x);
    double* yd = data(y);
    const sunindextype n = length(x);
    if (a == 1.0) {
        for (sunindextype i = 0; i < n; ++i) yd[i] += xd[i];
    } else if (a == -1.0) {
        for (sunindextype i = 0; i < n; ++i) yd[i] -= xd[i];
    } else {
        for (sunindextype i = 0; i < n; ++i) yd[i] += a * xd[i];
    }
}

// z = a x + y
void lin1(double a, N_Vector x, N_Vector y, N_Vector z)
{
    const double *xd = data(x), *yd = data(y);
    double* zd = data(z);
    for (sunindextype i = 0, n = length(x); i < n; ++i) zd[i] = (a * xd[i]) + yd[i];
}

// z = a x - y
void lin2(double a, N_Vector x, N_Vector y, N_Vector z)
{
    const double *xd = data(x), *yd = data(y);
    double* zd = data(z);
    for (sunindextype i = 0, n = length(x); i < n; ++i) zd[i] = (a * xd[i]) - yd[i];
}

// z = a x + b y, with the serial vector's special cases.
void linear_sum(double a, N_Vector x, double b, N_Vector y, N_Vector z)
{
    // z == y compares handles: the result overwrites an operand. With a = 0.5, b = 1 and z the
    // same vector as y this becomes y += 0.5 x.
    if (b == 1.0 && z == y) return axpy(a, x, y);
    if (a == 1.0 && z == x) return axpy(b, y, x);
    const double *xd = data(x), *yd = data(y);
    double* zd = data(z);
    const sunindextype n = length(x);
    if (a == 1.0 && b == 1.0) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] + yd[i];
        return;
    }
    bool test = a == 1.0 && b == -1.0;
    if (test || (a == -1.0 && b == 1.0)) { // the difference of the one with +1 and the other
        const double* plus = test ? xd : yd;
        const double* minus = test ? yd : xd;
        for (sunindextype i = 0; i < n; ++i) zd[i] = plus[i] - minus[i];
        return;
    }
    // test records that x has the coefficient 1, so y becomes the scaled operand: a = 1, b = 3
    // gives lin1(3, y, x, z), that is 3y + x.
    if ((test = a == 1.0) || b == 1.0) return lin1(test ? b : a, test ? y : x, test ? x : y, z);
    if ((test = a == -1.0) || b == -1.0) return lin2(test ? b : a, test ? y : x, test ? x : y, z);
    // Adding before the one multiplication can round differently from a*x + b*y, so the choice of
    // case affects the last bits of the result.
    if (a == b) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = a * (xd[i] + yd[i]);
        return;
    }
    if (a == -b) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = a * (xd[i] - yd[i]);
        return;
    }
    for (sunindextype i = 0; i < n; ++i) zd[i] = (a * xd[i]) + (b * yd[i]);
}

// z = c x
void scale(double c, N_Vector x, N_Vector z)
{
    const sunindextype n = length(x);
    double* zd = data(z);
    if (z == x) {
        for (sunindextype i = 0; i < n; ++i) zd[i] *= c;
        return;
    }
    const double* xd = data(x);
    if (c == 1.0) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i];
    } else if (c == -1.0) {
        for (sunindextype i = 0; i < n; ++i) zd[i] = -xd[i];
    } else {
        for (sunindextype i = 0; i < n; ++i) zd[i] = c * xd[i];
    }
}

void constant(double c, N_Vector z)
{
    double* zd = data(z);
    for (sunindextype i = 0, n = length(z); i < n; ++i) zd[i] = c;
}

double weighted_square_sum(N_Vector x, N_Vector w)
{
    const double *xd = data(x), *wd = data(w);
    double sum = 0.0;
    for (sunindextype i = 0, n = length(x); i < n; ++i) {
        const double p = xd[i] * wd[i];
        sum += p * p;
    }
    return sum;
}

double weighted_square_sum_mask(N_Vector x, N_Vector w, N_Vector id)
{
    const double *xd = data(x), *wd = data(w), *idd = data(id);
    double sum = 0.0;
    for (sunindextype i = 0, n = length(x); i < n; ++i)
        if (idd[i] > 0.0) {
            const double p = xd[i] * wd[i];
            sum += p * p;
        }
    return sum;
}

// A NaN sum fails the comparison and goes through sqrt, so it stays NaN instead of turning into 0.
double root_of(double s) { return s <= 0.0 ? 0.0 : std::sqrt(s); }

double wrms_norm(N_Vector x, N_Vector w)
{
    return root_of(weighted_square_sum(x, w) / static_cast<double>(length(x)));
}

// Divides by the full length, not by the number of selected elements: one selected product of 2
// among four elements gives sqrt(4 / 4) = 1.
double wrms_norm_mask(N_Vector x, N_Vector w, N_Vector id)
{
    return root_of(weighted_square_sum_mask(x, w, id) / static_cast<double>(length(x)));
}

// z = sum c[k] X[k], accumulated in order of k.
int linear_combination(int nvec, double* c, N_Vector* X, N_Vector z)
{
    if (nvec < 1) return -1;
    if (nvec == 1) {
        scale(c[0], X[0], z);
        return 0;
    }
    if (nvec == 2) {
        linear_sum(c[0], X[0], c[1], X[1], z);
        return 0;
    }
    const sunindextype n = length(z);
    double* zd = data(z);
    // z may be X[0], which is then scaled in place, but from here on it must not be a later X[k]:
    // z is overwritten before that vector is read.
    if (X[0] != z) {
        const double* xd = data(X[0]);
        for (sunindextype j = 0; j < n; ++j) zd[j] = c[0] * xd[j];
    } else if (c[0] != 1.0) {
        for (sunindextype j = 0; j < n; ++j) zd[j] *= c[0];
    }
    for (int k = 1; k < nvec; ++k) {
        const double* xd = data(X[k]);
        for (sunindextype j = 0; j < n; ++j) zd[j] += c[k] * xd[j];
    }
    return 0;
}

int linear_sum_array(int nvec, double a, N_Vector* X, double b, N_Vector* Y, N_Vector* Z)
{
    if (nvec < 1) return -1;
    for (int k = 0; k < nvec; ++k) linear_sum(a, X[k], b, Y[k], Z[k]);
    return 0;
}

int scale_array(int nvec, double* c, N_Vector* X, N_Vector* Z)
{
    if (nvec < 1) return -1;
    for (int k = 0; k < nvec; ++k) scale(c[k], X[k], Z[k]);
    return 0;
}

double* array_pointer(N_Vector v) { return data(v); }

} // namespace

void use_fast_serial_ops(N_Vector v)
{
    if (!v || N_VGetVectorID(v) != SUNDIALS_NVEC_SERIAL) return;
    N_Vector_Ops ops = v->ops;
    ops->nvgetarraypointer = array_pointer;
    ops->nvlinearsum = linear_sum;
    ops->nvscale = scale;
    ops->nvconst = constant;
    ops->nvwrmsnorm = wrms_norm;
    ops->nvwrmsnormmask = wrms_norm_mask;
    ops->nvwsqrsumlocal = weighted_square_sum;
    ops->nvwsqrsummasklocal = weighted_square_sum_mask;
    // A null entry means the fused operation is disabled and SUNDIALS falls back on the simple
    // ones, so it stays null.
    if (ops->nvlinearcombination) ops->nvlinearcombination = linear_combination;
    if (ops->nvlinearsumvectorarray) ops->nvlinearsumvectorarray = linear_sum_array;
    if (ops->nvscalevectorarray) ops->nvscalevectorarray = scale_array;
}

} // namespace memsim
