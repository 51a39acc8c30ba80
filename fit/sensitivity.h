// Forward sensitivities of a test-circuit run with respect to device
// parameters, integrated alongside the run by the DAE solver (IDAS):
// s' solves F_y s + F_y' s' + F_p = 0, with F_y and F_y' from the device's
// analytic Jacobian and F_p by central differences of the residual between
// circuits whose parameters differ by a small step (an exact function
// evaluation, no solver in between, so the step can be tiny).
#ifndef ML_FIT_SENSITIVITY_H
#define ML_FIT_SENSITIVITY_H

#include <string>
#include <vector>

#include "circuit.h"
#include "simulator.h"

namespace memfit {

struct SensitivityProblem {
    const memsim::TestCircuit* circuit = nullptr; // at the parameters
    // Per parameter: the circuits at the parameter stepped down and up, and
    // the step between them in the parameter's fit coordinate.
    std::vector<const memsim::TestCircuit*> down, up;
    std::vector<double> span;
    // Per parameter: d(start value of each differential unknown)/d(coordinate),
    // in the order of differential_unknowns().
    std::vector<std::vector<double>> start;
    std::vector<double> scale;               // typical magnitude of each coordinate (for error weights)
    const memsim::Trajectory* run = nullptr; // the plain run at the parameters
    memsim::SolverOptions options;           // its options: times, tolerances, step limits
    size_t unknown = 0;                      // unknown whose sensitivity is wanted (the current)
};

// d(unknown)/d(parameter k) at the run's start and at each output time, row
// by row (rows = 1 + options.times.size(), k columns). Returns false where
// sensitivities do not apply: the mode flags change where the run jumps
// (the states' derivatives or the algebraic unknowns differ on the two
// sides, so the sensitivities jump too), or the sources have breakpoints.
// Throws memsim::SimError when the integration fails.
bool sensitivities(const SensitivityProblem& problem, std::vector<double>& out);

} // namespace memfit

#endif
