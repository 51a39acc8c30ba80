// The Newton iteration of the DAE solver's steps, with a convergence test
// of our own: the solver's (the correction times rate/(1 - rate) within
// the tolerance, the rate measured over the step's iterations, else
// carried over from earlier ones), except that a carried-over rate counts
// for no less than 0.05. An iteration that converged at once on a Jacobian
// just computed leaves a rate near zero (equations linear in the algebraic
// unknowns), which alone would let every later first correction pass
// however large it is; while the Jacobian ages, the algebraic unknowns,
// outside the error test, then keep their predicted values, and the
// predictor's extrapolation of them grows without bound.
#pragma once

#include <sundials/sundials_context.h>
#include <sundials/sundials_nonlinearsolver.h>
#include <sundials/sundials_nvector.h>

namespace memsim {

class NewtonTest {
public:
    NewtonTest() = default;
    NewtonTest(const NewtonTest&) = delete;
    NewtonTest& operator=(const NewtonTest&) = delete;
    ~NewtonTest();

    // A Newton solver over vectors like `y`, attached to the solver memory
    // `ida` with this test. Returns the first failing call's flag (0 on
    // success); the solver it made is freed with this object.
    int attach(void* ida, N_Vector y, SUNContext ctx);
    // Frees the Newton solver: after the solver memory, before the context.
    void release();
    // To be called whenever the solver computes a fresh Jacobian.
    void fresh_jacobian() { ss_ = 20.0; }

private:
    static int test(SUNNonlinearSolver nls, N_Vector, N_Vector del, sunrealtype tol, N_Vector ewt, void* data);

    void* ida_ = nullptr;
    SUNNonlinearSolver nls_ = nullptr;
    double ss_ = 20.0, oldnrm_ = 0.0, cj_ = 0.0;
};

} // namespace memsim
