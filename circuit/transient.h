// Transient integration of a DaeSystem with SUNDIALS IDA: variable order
// and step, the system's sparse Jacobian factored by KLU above a small size
// (dense LU below), root finding on the zero-crossing signals. At a located
// crossing only the groups owning the crossed signals recompute their flags;
// the solver then restarts from a consistent point.
#ifndef ML_CIRCUIT_TRANSIENT_H
#define ML_CIRCUIT_TRANSIENT_H

#include <functional>
#include <string>
#include <vector>

#include "dae.h"
#include "simulator.h"

namespace memcircuit {

struct TransientOptions {
    double t_end = 1.0;
    double t_start = 0.0; // output rows from here on
    double t_step = 0.0;  // output spacing (0: t_end / 400)
    double rtol = 1e-6;
    double max_step = 0.0; // 0: a twenty-fifth of the sources' time scale, at most t_end / 50
    long max_steps = 5000000;
    long max_events = 100000;
    size_t dense_below = 64; // unknowns; from this size on the sparse solver is used
};

// Receives every row: an output time, or the consistent points just before
// and just after the flags switched at an event.
using RowSink = std::function<void(double t, const double* y, memsim::Trajectory::RowKind kind)>;

struct TransientResult {
    memsim::SimStats stats;
    // Located crossings: the signals that crossed; the flags before and after
    // are kept when there are at most 64 flags, and are empty when the
    // flags did not change.
    std::vector<memsim::Event> events;
    bool sparse = false;
};

// Throws memsim::SimError with the time and the reason on failure.
TransientResult integrate(DaeSystem& system, const TransientOptions& options, const RowSink& sink);

} // namespace memcircuit

#endif
