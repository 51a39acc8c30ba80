// Sweeps and Monte Carlo runs of one device in the test circuit: a grid of
// parameter values, random samples of others, every run's parameters and
// summary in one table. Runs go to a pool of threads; each run depends only
// on the sweep plan and its index (its random numbers are seeded from the
// seed and the index), so the table is the same whatever the number of jobs
// or the way the index range is split.
#ifndef ML_SIM_SWEEP_H
#define ML_SIM_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics.h"
#include "run.h"

namespace memsim {

// A sweep that cannot be set up (a bad grid, sample or key); the message
// names the option and the text at fault.
class SweepError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What a sweep may vary: a device parameter, "drive.KEY" (a key of the
// drive waveform, such as drive.amp or drive.freq) or "series_resistance".

// "KEY=FROM:TO:COUNT[,log]": COUNT values from FROM to TO, both included,
// evenly spaced or (log) in equal ratios.
struct GridAxis {
    std::string key;
    double from = 0.0, to = 0.0;
    int count = 1;
    bool log = false;

    static GridAxis parse(const std::string& text);
    std::vector<double> values() const;
};

// "KEY=normal(MU,SIGMA)", "KEY=lognormal(MEDIAN,SIGMA)" (MEDIAN*exp(SIGMA*z),
// z standard normal: SIGMA is the spread of the logarithm, 0.1 about 10 %)
// or "KEY=uniform(A,B)".
struct Distribution {
    enum class Kind { Normal,
                      Lognormal,
                      Uniform };
    std::string key;
    Kind kind = Kind::Normal;
    double a = 0.0, b = 0.0;

    static Distribution parse(const std::string& text);
    // The value for two independent uniform numbers in (0, 1).
    double value(double u1, double u2) const;
};

struct SweepPlan {
    RunRequest base; // preset, fixed parameters, drive, solver settings
    std::vector<GridAxis> grid;
    std::vector<Distribution> samples;
    long runs = 1; // runs per grid point
    uint64_t seed = 1;
    std::optional<long> max_steps; // solver steps of each run

    // Grid points (the first axis slowest) times runs; run r of grid point g
    // has index g * runs + r. Saturates at SIZE_MAX.
    size_t size() const;
    // The swept keys: the grid's, then the samples'.
    std::vector<std::string> keys() const;
    // The values of keys() for one run.
    std::vector<double> point(size_t index) const;
};

// Two uniform numbers in (0, 1) per sampled key, from the seed and the run index.
std::vector<double> sweep_uniforms(uint64_t seed, size_t index, size_t count);

struct SweepRow {
    size_t index = 0;
    std::vector<double> values; // of the swept keys
    bool ok = false;
    std::string message; // why the run failed
    Summary summary;
    long events = 0, mode_changes = 0, steps = 0;
};

struct SweepTable {
    std::string deliverable;
    std::vector<std::string> keys;   // swept keys
    std::vector<std::string> states; // the device's state names
    std::vector<SweepRow> rows;      // in index order

    // peak_current, loop_area, pinch_current, <state>_min and _max for each
    // state, events, mode_changes, steps.
    std::vector<std::string> figure_names() const;
    // The figures of one row in that order; NaN for a failed run.
    std::vector<double> figures(const SweepRow& row) const;
    size_t failed() const;
};

struct SweepProgress {
    size_t done = 0, failed = 0, total = 0;
    double seconds = 0.0;
};

struct SweepOptions {
    unsigned jobs = 0; // threads; 0: every core
    size_t begin = 0;  // the index range to run
    size_t end = std::numeric_limits<size_t>::max();
    // After each run, one call at a time.
    std::function<void(const SweepProgress&)> progress;
    // Each successful run's trajectory; called from the worker threads at the same time.
    std::function<void(size_t index, const TestCircuit&, const Trajectory&)> trajectory;
};

// Throws SweepError when the plan has no runs or more than the limit.
void check_sweep_size(const SweepPlan& plan);

// Calls run(index) for every index in [begin, end) on `jobs` threads (0:
// every core), each index once.
void for_each_index(size_t begin, size_t end, unsigned jobs, const std::function<void(size_t)>& run);

// Prepares the base run once (its errors are thrown: PresetError,
// WaveformError, SimError, SweepError for a bad key), then runs every index
// of the range. A run that fails is a row with its message.
SweepTable run_sweep(const std::shared_ptr<const memhost::Plugin>& plugin, const SweepPlan& plan,
                     const SweepOptions& options = {});

} // namespace memsim

#endif
