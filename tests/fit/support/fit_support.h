// Synthetic measurements for the fitter's tests and benchmark.
#ifndef ML_TESTS_FIT_SUPPORT_H
#define ML_TESTS_FIT_SUPPORT_H

#include <memory>
#include <utility>
#include <vector>

#include "fit.h"

namespace fittest {

// The default preset's run of a deliverable (its own drive, not the
// fitter's piecewise-linear one) with `samples` rows, the current plus
// Gaussian noise of `noise` times its peak from a generator seeded with
// `seed`. With a series resistor the voltage recorded is the source's.
memfit::Measurement synthesize(const std::shared_ptr<memhost::Plugin>& plugin, int samples, double noise, unsigned seed,
                               double series_resistance = 0.0);

// A deliverable with the free parameters its current determines, each
// with its start as a multiple of the true (preset) value.
struct RecoveryCase {
    const char* deliverable;
    std::vector<std::pair<const char*, double>> free;
};
extern const RecoveryCase kRecovery[5];

} // namespace fittest

#endif
