// Time per fit of each recovery case (the fitter's tests' table: synthetic
// measurements of five devices at their preset values with 1% noise, starts
// 50% off) on one thread, with derivatives from forward sensitivities and
// from finite differences; the median of a few repeats of each.
//
//     fit_bench [--samples N] [--repeats R]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fit_support.h"
#include "preset.h"
#include "sim_support.h"

namespace {

// The members stand in the order in which time_fit fills them by brace initialization, so moving
// one means changing that line too.
struct Timing {
    double seconds = 0;
    int iterations = 0, simulations = 0;
    double rms = 0;
    bool converged = false;
    std::string derivatives;
};

// Runs the same fit `repeats` times and returns the run of median time as a whole, so its
// iterations and RMS belong to the time shown. `repeats` must be at least 1, which main checks:
// otherwise there is no run to return.
Timing time_fit(const std::shared_ptr<memhost::Plugin>& plugin, const memfit::Measurement& data,
                const fittest::RecoveryCase& c, memfit::Derivatives d, int repeats)
{
    const memsim::Preset preset = memsim::find_preset(c.deliverable, "");
    std::vector<Timing> runs;
    for (int r = 0; r < repeats; ++r) {
        memfit::FitRequest rq;
        rq.threads = 1;
        rq.derivatives = d;
        for (const auto& [name, factor] : c.free) {
            memfit::FreeParameter f;
            f.name = name;
            // A factor of 1.5 on a preset value of 100 starts the fit at 150. The name has to be a
            // parameter of the preset, since the lookup's result is dereferenced at once.
            f.start = preset.parameter(name)->value * factor;
            rq.free.push_back(f);
        }
        const memfit::FitResult res = memfit::fit(plugin, data, rq);
        runs.push_back({res.seconds, res.iterations, res.simulations, res.rms_relative, res.converged, res.derivatives});
    }
    std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.seconds < b.seconds; });
    // With 3 runs this is index 1, the middle one; with 4 it is index 2, the slower of the middle
    // two.
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int samples = 2000, repeats = 3;
    for (int k = 1; k + 1 < argc; k += 2) {
        if (!std::strcmp(argv[k], "--samples")) samples = std::atoi(argv[k + 1]);
        if (!std::strcmp(argv[k], "--repeats")) repeats = std::atoi(argv[k + 1]);
    }
    // atoi gives 0 for text that is no number, so `--samples abc` ends here too.
    if (samples < 10 || repeats < 1) {
        std::fprintf(stderr, "fit_bench: --samples at least 10, --repeats at least 1\n");
        return 1;
    }
    std::printf("| deliverable | free | samples | sensitivities s | iterations | finite differences s | iterations | speed-up | RMS %% |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (const fittest::RecoveryCase& c : fittest::kRecovery) {
        auto plugin = simtest::plugin(c.deliverable);
        if (!plugin) {
            std::printf("| %s | not built | | | | | | | |\n", c.deliverable);
            continue;
        }
        // Made once per case, so that both kinds of derivatives are fitted to the same noisy data.
        const memfit::Measurement data = fittest::synthesize(plugin, samples, 0.01, 18);
        const Timing s = time_fit(plugin, data, c, memfit::Derivatives::Auto, repeats);
        const Timing f = time_fit(plugin, data, c, memfit::Derivatives::FiniteDifferences, repeats);
        std::printf("| %s | %zu | %d | %.3f%s | %d | %.3f%s | %d | %.2f | %.3f |\n", c.deliverable, c.free.size(), samples,
                    s.seconds, s.converged ? "" : " (unconverged)", s.iterations, f.seconds, f.converged ? "" : " (unconverged)",
                    f.iterations, f.seconds / s.seconds, 100 * s.rms);
        // Auto leaves the choice to the fitter; this note tells when the sensitivities column was
        // timed with something else.
        if (s.derivatives != "sensitivities") std::printf("  (%s: %s)\n", c.deliverable, s.derivatives.c_str());
        std::fflush(stdout);
    }
    return 0;
}
