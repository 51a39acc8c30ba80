#include "fit_support.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "run.h"
#include "simulator.h"

namespace fittest {

memfit::Measurement synthesize(const std::shared_ptr<memhost::Plugin>& plugin, int samples, double noise, unsigned seed,
                               double series_resistance)
{
    memsim::RunRequest rq;
    rq.points = samples - 1;
    rq.rtol = 1e-9;
    rq.series_resistance = series_resistance;
    memsim::PreparedRun run = memsim::prepare_run(plugin, rq);
    const memsim::Trajectory tr = memsim::simulate(*run.circuit, run.options);
    const size_t ci = static_cast<size_t>(tr.column("i")), cv = static_cast<size_t>(tr.column("v"));
    memfit::Measurement m;
    m.file = memsim::deliverable_of(plugin->file()) + " synthetic";
    double peak = 0;
    for (size_t r = 0; r < tr.rows(); ++r) {
        if (tr.kind[r] != memsim::Trajectory::Output) continue;
        m.t.push_back(tr.at(r, 0));
        // With a series resistor the measured voltage is the source's.
        m.v.push_back(series_resistance > 0 ? run.circuit->setup().drive(tr.at(r, 0)) : tr.at(r, cv));
        m.i.push_back(tr.at(r, ci));
        peak = std::max(peak, std::fabs(m.i.back()));
    }
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, noise * peak);
    for (double& i : m.i) i += gauss(rng);
    return m;
}

// Free parameters are those the current determines: the linear-drift device
// under a drive that keeps w inside 0..D sees only two combinations of its
// parameters (M is linear in the charge), Novel_Memristor_2 has two in all,
// and the conductance form's N, i0 and t0 enter only as N/(i0 t0); its
// state runs into the window's edge under the preset drive and forgets x0
// there, so x0 stays at its value.
const RecoveryCase kRecovery[5] = {
    {"HPmemristor", {{"R_off", 1.5}, {"u_v", 0.5}}},
    {"HPmemristor_Joglekar", {{"R_on", 1.5}, {"R_off", 1.5}, {"u_v", 1.5}, {"w0", 1.5}}},
    {"HPmemristor_Biolek", {{"R_on", 1.5}, {"R_off", 1.5}, {"u_v", 1.5}, {"w0", 1.5}}},
    {"HPmemristor_varn_joglekar", {{"G_on", 1.5}, {"G_off", 0.5}, {"N", 1.5}}},
    {"Novel_Memristor_2", {{"x0", 1.5}, {"M", 0.5}}},
};

} // namespace fittest
