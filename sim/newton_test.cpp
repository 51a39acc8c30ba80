/*
 * Gives IDA a Newton solver whose convergence test keeps its state between calls. attach registers
 * test with this object as its data, so the object must outlive the solver's use of it; test then
 * reads and updates the stored rate factor, cj and first correction norm.
 */
#include "newton_test.h"

#include <idas/idas.h>
#include <sunnonlinsol/sunnonlinsol_newton.h>

#include <algorithm>
#include <cmath>

namespace memsim {

namespace {
constexpr double kLeastCarriedRate = 0.05;
}

NewtonTest::~NewtonTest() { release(); }

void NewtonTest::release()
{
    if (nls_) SUNNonlinSolFree(nls_);
    nls_ = nullptr;
}

int NewtonTest::attach(void* ida, N_Vector y, SUNContext ctx)
{
    release();
    ida_ = ida;
    ss_ = 20.0;
    oldnrm_ = cj_ = 0.0;
    nls_ = SUNNonlinSol_Newton(y, ctx);
    if (!nls_) return -1;
    if (const int flag = IDASetNonlinearSolver(ida, nls_); flag != IDA_SUCCESS) return flag;
    return SUNNonlinSolSetConvTestFn(nls_, test, this);
}

int NewtonTest::test(SUNNonlinearSolver nls, N_Vector, N_Vector del, sunrealtype tol, N_Vector ewt, void* data)
{
    auto* self = static_cast<NewtonTest*>(data);
    int m = 0;
    if (SUNNonlinSolGetCurIter(nls, &m) != SUN_NLS_SUCCESS) return -1;
    const double delnrm = N_VWrmsNorm(del, ewt);
    if (m == 0) {
        sunrealtype cj = 0.0;
        if (IDAGetCurrentCj(self->ida_, &cj) == IDA_SUCCESS && cj != self->cj_) {
            self->ss_ = 100.0; // the step or order changed: the old rate is not trusted
            self->cj_ = cj;
        }
        self->oldnrm_ = delnrm;
        if (delnrm <= 1e-8 * tol) return SUN_NLS_SUCCESS;
        return std::max(self->ss_, kLeastCarriedRate) * delnrm <= tol ? SUN_NLS_SUCCESS : SUN_NLS_CONTINUE;
    }
    // The mean reduction per iteration: a norm falling from 1 to 0.01 by m = 2 gives 0.1, hence a
    // factor of 0.111.
    const double rate = std::pow(delnrm / self->oldnrm_, 1.0 / m);
    // Negated so that a NaN rate also counts as failure to converge.
    if (!(rate <= 0.9)) return SUN_NLS_CONV_RECVR;
    self->ss_ = rate / (1.0 - rate);
    return self->ss_ * delnrm <= tol ? SUN_NLS_SUCCESS : SUN_NLS_CONTINUE;
}

} // namespace memsim
