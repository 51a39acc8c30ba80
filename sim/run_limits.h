// Bounds on what one run may ask for, so that a mistyped figure ends with a
// clear message instead of exhausting memory or time.
#ifndef ML_SIM_RUN_LIMITS_H
#define ML_SIM_RUN_LIMITS_H

#include <cstdint>

namespace memsim {

constexpr long kMaxOutputRows = 1000000;             // evenly spaced output rows of a run
constexpr long kMaxBreakpoints = 1000000;            // waveform kinks over a run (each one restarts the solver)
constexpr long kMaxPwlPoints = 1000000;              // time/value pairs of a pwl file
constexpr std::uintmax_t kMaxPwlBytes = 64u << 20;   // size of a pwl file
constexpr std::uintmax_t kMaxPresetBytes = 4u << 20; // size of a preset file
constexpr std::uintmax_t kMaxDeckBytes = 256u << 20; // size of a netlist deck (a 128x128 crossbar's is 2 MB)
constexpr long kMaxStepsLimit = 1000000000;          // largest --max-steps
constexpr long kMaxSweepRuns = 10000000;             // runs of one sweep (a table row each)
// Relative tolerances the solver can honour: below this the rounding of a
// double dominates; above it the result is not worth having.
constexpr double kMinRtol = 1e-14;
constexpr double kMaxRtol = 0.1;
// Shortest end time: below it a time times a step underflows in the
// solver's arithmetic.
constexpr double kMinEndTime = 1e-100;

} // namespace memsim

#endif
