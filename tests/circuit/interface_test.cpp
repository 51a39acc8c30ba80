// The netlist circuit through the simulator's DAE-system interface:
// run_netlist (behind memlab run) is the simulator on MnaDaeSystem with the
// deck's settings, so the two give the same waveforms up to the rounding of
// the output times, and the saved vectors are the right unknowns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mna_dae.h"
#include "run_deck.h"
#include "sim_support.h"
#include "simulator.h"

namespace {

TEST(DaeInterface, RunNetlistIsTheSimulatorOnTheCircuitsSystem)
{
    SIM_REQUIRE(plugin, "HPmemristor_Biolek");
    // A Biolek device through 105 ohm, and an RC lag on the same source: a
    // state of the device, a capacitor node, the window's flags switching
    // with the sign of v.
    const std::string text = "two branches\n"
                             ".model b HPmemristor_Biolek R_off=16k R_on=100 D=10n u_v=1e-14 pp=1\n"
                             "V1 s 0 SIN(0 1.2 1)\n"
                             "R1 s p 105\n"
                             "N1 p 0 b w0=3n\n"
                             "R2 s c 1k\n"
                             "C1 c 0 100u\n"
                             ".options reltol=1e-9 atol=1e-18 vntol=1e-12\n"
                             ".tran 5m 2\n"
                             ".save @n1[i] v(c) @n1[w]\n";
    const memcircuit::Netlist netlist = memcircuit::parse_netlist(memcircuit::read_deck_text(text, "both.cir"));
    memcircuit::RunOptions options;
    options.resolve = [&](const std::string&, const std::string&) { return plugin->file(); };
    const memcircuit::DeckRun deck = memcircuit::run_netlist(netlist, options);

    memcircuit::Tolerances tol;
    tol.vntol = netlist.options.vntol.value();
    tol.atol = netlist.options.atol.value();
    memcircuit::MnaCircuit circuit(netlist, options.resolve, tol);
    const memcircuit::MnaDaeSystem system(circuit);
    ASSERT_EQ(2u, system.differential_unknowns().size()); // w and the capacitor node
    // The circuit's own table of which unknowns are differential agrees with
    // the list the integrator also reads.
    const std::vector<size_t>& states = system.differential_unknowns();
    for (size_t k = 0; k < system.size(); ++k)
        EXPECT_EQ(std::find(states.begin(), states.end(), k) != states.end(), system.differential(k)) << system.unknown_names()[k];
    // The deck's own settings (its vntol is the node voltages' own atol).
    memsim::SolverOptions settings;
    settings.t_end = netlist.tran->tstop;
    settings.points = static_cast<int>(std::lround(netlist.tran->tstop / netlist.tran->tstep));
    settings.rtol = netlist.options.reltol.value();
    settings.atol = netlist.options.atol.value();
    const memsim::Trajectory direct = memsim::simulate(system, settings);

    const struct {
        const char *ours, *theirs;
    } columns[] = {{"@n1[i]", "@n1[i]"}, {"v(c)", "v(c)"}, {"@n1[w]", "@n1[w]"}};
    for (const auto& c : columns) {
        const size_t a = simtest::column(deck.trajectory, c.ours), b = simtest::column(direct, c.theirs);
        double peak = 0.0, worst = 0.0;
        size_t compared = 0;
        for (size_t r = 0; r < direct.rows(); ++r) peak = std::max(peak, std::fabs(direct.at(r, b)));
        for (size_t r = 0; r < deck.trajectory.rows(); ++r) {
            if (deck.trajectory.kind[r] != memsim::Trajectory::Output) continue;
            const double t = deck.trajectory.at(r, 0);
            worst = std::max(worst, std::fabs(deck.trajectory.at(r, a) - simtest::at_time(direct, b, t)));
            ++compared;
        }
        EXPECT_GE(compared, 390u);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.3g", worst / peak);
        RecordProperty(std::string("difference_") + c.ours, shown);
        EXPECT_LT(worst, 1e-12 * peak) << c.ours << ": largest difference " << worst << " of the peak " << peak;
    }
}

} // namespace
