// Transient simulation of a DAE system (such as a TestCircuit) with a variable-order,
// variable-step BDF DAE solver, the device's analytic Jacobian and root
// finding on its zero-crossing signals. Mode flags are held between
// events; at a located crossing they are recomputed with eqn_mode, the
// algebraic unknowns are solved again and the solver restarts.
#ifndef ML_SIM_SIMULATOR_H
#define ML_SIM_SIMULATOR_H

#include <functional>
#include <string>
#include <vector>

#include "circuit.h"
#include "dae_system.h"

namespace memsim {

struct SolverOptions {
    double t_end = 1.0;
    double rtol = 1e-6;
    double atol = 1e-9;        // absolute tolerance of the states, in their units (algebraic
                               // unknowns use rtol times the largest magnitude they reach)
    int points = 400;          // evenly spaced output rows (the start excluded)
    std::vector<double> times; // output times in (0, t_end], ascending, instead of the even rows
    double max_step = 0.0;     // 0: a twenty-fifth of the drive's time scale, at most t_end/50
    long max_steps = 500000;
    long max_events = 20000;
    // Called after each return of the solver (an output row, an event or a
    // breakpoint) with the time reached, the end time and the steps so far.
    std::function<void(double t, double t_end, long steps)> progress;
    // When set, every row (time, every unknown, the flags in force, its
    // kind) is handed here instead of being stored in the trajectory's
    // values and kinds, and every summary sample to on_sample instead of its
    // samples: a large system keeps only what its caller takes from them.
    std::function<void(double t, const double* y, const int32_t* modes, int8_t kind)> on_row;
    std::function<void(double t, const double* y)> on_sample;
    // Whether summary samples are taken at all. A run that takes none (a
    // netlist run, which writes its rows only) reads a large system's
    // points inside each step off the solver's interpolant with the
    // correction guessed from the step's ends, unsolved: they then serve
    // only to look for a crossing inside the step, which counts once a
    // solved point shows it.
    bool samples = true;
    // Whether each event keeps every mode flag before and after it, or only
    // the flags it switched (an array's flags at each of its events would
    // otherwise grow as events times devices).
    bool event_flags = true;
    // How the run's settings are named in messages (max_steps_name empty:
    // the step budget is not the user's to change).
    std::string rtol_name = "--rtol", t_end_name = "--t-end", max_step_name = "--max-step", max_steps_name = "--max-steps";
};

// A mode flag an event switched: its index and its values either side.
struct FlagChange {
    int flag = 0;
    int32_t before = 0, after = 0;
};

struct Event {
    double t = 0.0;
    std::vector<int> signals;           // zero-crossing signals that crossed
    std::vector<int32_t> before, after; // every mode flag (empty unless SolverOptions::event_flags)
    std::vector<FlagChange> changes;    // the flags that differ between the two, ascending
};

struct SimStats {
    long steps = 0, residual_evals = 0, jacobian_evals = 0, nonlinear_iterations = 0;
    long error_test_failures = 0, convergence_failures = 0;
    long events = 0;       // located zero crossings
    long mode_changes = 0; // events after which the mode flags differ
    long resumed = 0;      // events the solver stepped on from without a restart
    long restarts = 0;     // at source breakpoints
    long projections = 0;  // states put back on a bound they crossed numerically
    double seconds = 0.0;
};

// Output rows: time and every input, in registration order.
struct Trajectory {
    std::vector<std::string> columns; // input names, column 0 "time"
    std::vector<double> values;       // row-major
    // Row kinds: an output time, or the consistent point just before or just
    // after the mode flags switched at an event.
    enum RowKind : int8_t { Output = 0,
                            BeforeEvent = 1,
                            AfterEvent = 2 };
    std::vector<int8_t> kind;
    std::vector<Event> events;
    std::vector<int32_t> initial_modes;
    std::vector<std::string> initial_from; // parameter giving each state's start value
    // Every accepted solver step (three points inside it from the solver's
    // interpolant and its end) and both sides of every event, with the same
    // columns as the output rows: what summaries are taken from.
    std::vector<double> samples;
    // Things the user should know about a run that completed, one line each.
    std::vector<std::string> warnings;
    SimStats stats;

    size_t rows() const { return kind.size(); }
    size_t width() const { return columns.size(); }
    double at(size_t row, size_t col) const { return values[row * columns.size() + col]; }
    int column(const std::string& name) const; // -1 when absent
    std::vector<double> column_values(size_t col) const;
    size_t sample_rows() const { return columns.empty() ? 0 : samples.size() / columns.size(); }
    double sample(size_t row, size_t col) const { return samples[row * columns.size() + col]; }
};

// What a failure flag of the DAE solver means, in words of our own; next is
// the step it last tried, max_steps the run's budget of steps.
std::string solver_failure_text(int flag, double next, long max_steps);

// Throws SimError on any failure, with the time reached, the last step, the
// unknown or signal involved and what to try.
Trajectory simulate(const DaeSystem& system, const SolverOptions& options);

} // namespace memsim

#endif
