// Crossbar arrays against ngspice: the same array written for memlab and,
// each device as behavioural sources, for ngspice; the sense currents agree
// within 1e-4 of their peak over both periods. J: Joglekar devices at
// 0.5-0.8 V from 0.1-0.5 D; B: Biolek devices at 1-1.5 V from 0.1-0.9 D;
// H: the B array at 3-3.5 V, its devices pressed on their bounds and
// released (a device left stuck on its bound shows as most of the peak).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crossbar.h"
#include "ngspice_peer.h"
#include "run_deck.h"
#include "sim_support.h"

namespace {

memcircuit::CrossbarLayout array_of(char kind, int n)
{
    memcircuit::CrossbarLayout s;
    s.rows = s.cols = n;
    s.device = kind == 'J' ? "HPmemristor_Joglekar" : "HPmemristor_Biolek";
    s.params = {{"R_on", 100}, {"R_off", 16000}, {"D", 1e-8}, {"u_v", 1e-14}, {"pp", 1}};
    s.r_wire = 5;
    s.r_sense = 100;
    s.freq = 1;
    s.amp_lo = kind == 'J' ? 0.5 : 1.0;
    s.amp_hi = kind == 'J' ? 0.8 : 1.5;
    s.spread_lo = 0.1;
    s.spread_hi = kind == 'J' ? 0.5 : 0.9;
    if (kind == 'H') { // B driven harder, 3 to 3.5 V: devices pressed on their bounds, and released
        s.device = "HPmemristor_Biolek";
        s.amp_lo = 3.0;
        s.amp_hi = 3.5;
    }
    return s;
}

class ArrayAgainstNgspice : public testing::TestWithParam<std::pair<char, int>> { };

TEST_P(ArrayAgainstNgspice, SenseCurrentsAgree)
{
    const auto [kind, n] = GetParam();
    memcircuit::CrossbarLayout plan = array_of(kind, n);
    SIM_REQUIRE(plugin, plan.device);
    if (!peer::ngspice_available()) GTEST_SKIP() << "ngspice is not installed (Debian package ngspice)";
    // ngspice's control language reads "//" as the start of a comment.
    const std::string dir =
        (std::filesystem::path(simtest::temp_dir()) / ("array_" + std::string(1, kind) + std::to_string(n))).lexically_normal().string();
    std::filesystem::create_directories(dir);
    // The reference at tight settings: two such runs at 0.1 ms and 0.02 ms
    // steps agree to about 1e-5 of the peak.
    plan.ngspice_max_step = 1e-4;
    const std::string data = dir + "/sense.dat", deck = dir + "/ngspice.cir";
    std::ofstream(deck) << memcircuit::crossbar_ngspice_deck(plan, data);
    ASSERT_EQ(0, peer::run_process({"ngspice", "-b", deck})) << deck;
    const auto ref = peer::read_wrdata(data, static_cast<size_t>(n));
    ASSERT_GT(ref.size(), 2000u);

    memcircuit::RunOptions options;
    options.resolve = [&](const std::string&, const std::string&) { return plugin->file(); };
    const memcircuit::DeckRun run = memcircuit::run_netlist(
        memcircuit::parse_netlist(memcircuit::read_deck_text(memcircuit::crossbar_deck(plan), "crossbar.cir")), options);
    EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
    const memsim::Trajectory& tr = run.trajectory;
    ASSERT_EQ(static_cast<size_t>(n) + 1, tr.width());
    double peak = 0.0;
    for (const auto& row : ref)
        for (size_t c = 1; c < row.size(); ++c) peak = std::max(peak, std::fabs(row[c]));
    double worst = 0.0;
    size_t j = 1, compared = 0;
    for (size_t r = 0; r < tr.rows(); ++r) {
        if (tr.kind[r] != memsim::Trajectory::Output) continue;
        const double t = tr.at(r, 0);
        while (j + 1 < ref.size() && ref[j][0] < t) ++j;
        if (ref[j][0] < t || ref[j - 1][0] > t) continue;
        const double a = (t - ref[j - 1][0]) / (ref[j][0] - ref[j - 1][0]);
        for (int c = 0; c < n; ++c) {
            const double v = ref[j - 1][c + 1] + a * (ref[j][c + 1] - ref[j - 1][c + 1]);
            worst = std::max(worst, std::fabs(tr.at(r, static_cast<size_t>(c) + 1) - v));
        }
        ++compared;
    }
    RecordProperty("sense_difference_of_peak", std::to_string(worst / peak));
    EXPECT_GE(compared, 390u); // rows at events stand for output rows
    EXPECT_LT(worst, 1e-4 * peak) << "largest difference " << worst / peak << " of the peak " << peak << " A";
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayAgainstNgspice,
                         testing::Values(std::make_pair('J', 2), std::make_pair('J', 4), std::make_pair('B', 2),
                                         std::make_pair('B', 4), std::make_pair('H', 2)),
                         [](const testing::TestParamInfo<std::pair<char, int>>& param_info) {
                             return std::string(1, param_info.param.first) + std::to_string(param_info.param.second) + "x" +
                                 std::to_string(param_info.param.second);
                         });

// The crossbar deck as written: drive amplitudes linear over the rows,
// start states linear over the cells in row-major order, one sense source
// per column.
TEST(CrossbarDeck, DrivesStartStatesAndSensePath)
{
    memcircuit::CrossbarLayout plan = array_of('B', 3);
    plan.cols = 2;
    EXPECT_DOUBLE_EQ(1.0, memcircuit::row_amplitude(plan, 0));
    EXPECT_DOUBLE_EQ(1.25, memcircuit::row_amplitude(plan, 1));
    EXPECT_DOUBLE_EQ(1.5, memcircuit::row_amplitude(plan, 2));
    EXPECT_DOUBLE_EQ(0.1, memcircuit::start_fraction(plan, 0, 0));
    EXPECT_DOUBLE_EQ(0.1 + 0.8 * 3 / 5, memcircuit::start_fraction(plan, 1, 1));
    EXPECT_DOUBLE_EQ(0.9, memcircuit::start_fraction(plan, 2, 1));
    const memcircuit::Netlist n = memcircuit::parse_netlist(memcircuit::read_deck_text(memcircuit::crossbar_deck(plan), "x.cir"));
    // 3 row sources and 2 ammeters; 3 input segments, 3 row segments, 4 column segments, 2 sense resistors.
    size_t sources = 0, resistors = 0;
    for (const memcircuit::Element& e : n.elements) (e.kind == 'v' ? sources : resistors) += e.kind == 'v' || e.kind == 'r';
    EXPECT_EQ(5u, sources);
    EXPECT_EQ(12u, resistors);
    ASSERT_EQ(6u, n.devices.size());
    EXPECT_EQ((std::vector<std::string>{"r1_1", "c1_1"}), n.devices[3].nodes);
    EXPECT_DOUBLE_EQ((0.1 + 0.8 * 3 / 5) * 1e-8, n.devices[3].params.at(0).second);
    EXPECT_EQ((std::vector<std::string>{"time", "i(vsense0)", "i(vsense1)"}), std::vector<std::string>({"time", n.saves[0].text, n.saves[1].text}));
}

// Every row of a B array, its devices changing the sign of their voltage
// at events the solver steps on from, holds each device's own laws:
// v = p.v - n.v and M = R_on w/D + R_off (1 - w/D) (linear: to rounding),
// the Biolek window F = 1 - (w/D - [v < 0])^2 on the side of zero v is on
// (either side where v is within a hair of zero, as at an event; F follows
// from the state alone, so to rounding too), and i = v/M within twice the
// tolerance of the device's peak current. The rows between the solver's
// steps come from its interpolant, whose algebraic values are not
// error-controlled and, just after such an event, still follow the
// window's old branch: rows left there break these laws by more than
// this (F by about 1.6 tolerances, i by about 8), and so do rows solved
// short of the tolerance (i by 6 where a chord step from factors made far
// away was taken as converged).
TEST(CrossbarDeck, RowsHoldTheDeviceLawsAcrossEvents)
{
    const memcircuit::CrossbarLayout plan = array_of('B', 4);
    SIM_REQUIRE(plugin, plan.device);
    const double r_on = 100, r_off = 16000, d = 1e-8, rtol = 1e-8;
    memcircuit::RunOptions options;
    options.resolve = [&](const std::string&, const std::string&) { return plugin->file(); };
    options.rtol = rtol;
    const char* inputs[] = {"p.v", "n.v", "v", "i", "w", "f", "m"};
    std::vector<std::string> cells;
    for (int r = 0; r < plan.rows; ++r)
        for (int c = 0; c < plan.cols; ++c) {
            cells.push_back("n" + std::to_string(r) + "_" + std::to_string(c));
            for (const char* in : inputs) options.saves.push_back("@" + cells.back() + "[" + in + "]");
        }
    const memcircuit::DeckRun run = memcircuit::run_netlist(
        memcircuit::parse_netlist(memcircuit::read_deck_text(memcircuit::crossbar_deck(plan), "b.cir")), options);
    const memsim::Trajectory& tr = run.trajectory;
    ASSERT_GE(tr.stats.resumed, 1) << "no event stepped on from: the array no longer shows the case";
    // The largest breach of each law, in units of its bound, and where.
    struct Worst {
        double ratio = 0.0;
        std::string where;
    };
    std::array<Worst, 4> worst; // v, M, F, i
    const char* laws[] = {"v = p.v - n.v", "M = R_on w/D + R_off (1 - w/D)", "the window F", "i = v/M"};
    size_t checked = 0;
    for (const std::string& cell : cells) {
        std::vector<size_t> col;
        for (const char* in : inputs) {
            const int c = tr.column("@" + cell + "[" + in + "]");
            ASSERT_GE(c, 0) << cell << " " << in;
            col.push_back(static_cast<size_t>(c));
        }
        double i_peak = 0.0, v_peak = 0.0;
        for (size_t r = 0; r < tr.rows(); ++r) {
            i_peak = std::max(i_peak, std::fabs(tr.at(r, col[3])));
            v_peak = std::max(v_peak, std::fabs(tr.at(r, col[0])));
        }
        for (size_t r = 0; r < tr.rows(); ++r) {
            const auto at = [&](size_t k) { return tr.at(r, col[k]); };
            const double v = at(2), i = at(3), s = at(4) / d, f = at(5), m = at(6);
            const double memristance = r_on * s + r_off * (1.0 - s);
            const double f_pos = 1.0 - s * s, f_neg = 1.0 - (s - 1.0) * (s - 1.0), hair = 1e-6 * v_peak;
            const double f_err = v > hair ? std::fabs(f - f_pos)
                : v < -hair               ? std::fabs(f - f_neg)
                                          : std::min(std::fabs(f - f_pos), std::fabs(f - f_neg));
            const double ratios[] = {std::fabs(v - (at(0) - at(1))) / (0.01 * rtol * v_peak),
                                     std::fabs(m - memristance) / (0.01 * rtol * r_off), f_err / (0.01 * rtol),
                                     std::fabs(i - v / memristance) / (2 * rtol * i_peak)};
            for (size_t k = 0; k < worst.size(); ++k)
                if (!(ratios[k] <= worst[k].ratio)) worst[k] = {ratios[k], cell + " at t = " + std::to_string(tr.at(r, 0))};
            ++checked;
        }
    }
    EXPECT_GE(checked, 16u * 400u);
    for (size_t k = 0; k < worst.size(); ++k)
        EXPECT_LE(worst[k].ratio, 1.0) << laws[k] << " breached by " << worst[k].ratio << " times its bound, " << worst[k].where;

    // Across an event at which a device's voltage changes sign, its window
    // is that of the sign before (the sign at the last output row where the
    // voltage is clear of zero) on the event's first row, and of the other
    // sign on its second.
    size_t flipped = 0;
    for (size_t r = 0; r + 1 < tr.rows(); ++r) {
        if (tr.kind[r] != memsim::Trajectory::BeforeEvent || tr.kind[r + 1] != memsim::Trajectory::AfterEvent) continue;
        for (const std::string& cell : cells) {
            const auto col = [&](const char* in) { return static_cast<size_t>(tr.column("@" + cell + "[" + in + "]")); };
            const auto window = [&](size_t row, bool positive) {
                const double s = tr.at(row, col("w")) / d, stp = positive ? 0.0 : 1.0;
                return 1.0 - (s - stp) * (s - stp);
            };
            size_t last = r;
            while (last > 0 && (tr.kind[last] != memsim::Trajectory::Output || std::fabs(tr.at(last, col("v"))) < 1e-3)) --last;
            const bool was_positive = tr.at(last, col("v")) > 0.0;
            const double before = tr.at(r, col("f")), after = tr.at(r + 1, col("f"));
            if (std::fabs(before - after) <= 1e-6) continue; // not this device's event
            ++flipped;
            EXPECT_NEAR(before, window(r, was_positive), 1e-9) << cell << " before the event at t = " << tr.at(r, 0);
            EXPECT_NEAR(after, window(r + 1, !was_positive), 1e-9) << cell << " after the event at t = " << tr.at(r, 0);
        }
    }
    EXPECT_GE(flipped, 16u * 3u) << "each device's voltage changes sign at least three times in two periods";
}

// In a 32x32 B array the cells' voltages change sign one by one, each
// crossing located once: an event that switches no flag is a crossing
// found again a rounding after it was handled (its signal taken within the
// solves' error of zero on its old side), which costs a root search, a
// settling and often a restart.
TEST(CrossbarDeck, EachCrossingOfALargeArrayIsOneEvent)
{
    const memcircuit::CrossbarLayout plan = array_of('B', 32);
    SIM_REQUIRE(plugin, plan.device);
    memcircuit::RunOptions options;
    options.resolve = [&](const std::string&, const std::string&) { return plugin->file(); };
    options.saves = {"i(vsense0)"};
    const memcircuit::DeckRun run = memcircuit::run_netlist(
        memcircuit::parse_netlist(memcircuit::read_deck_text(memcircuit::crossbar_deck(plan), "b.cir")), options);
    const memsim::Trajectory& tr = run.trajectory;
    ASSERT_GE(tr.stats.events, 30) << "the array no longer shows the case";
    for (const memsim::Event& ev : tr.events)
        EXPECT_FALSE(ev.changes.empty()) << "the event at t = " << ev.t << " switched no flag";
}

// A Joglekar device driven to its bound: 10 V from 0.5 D, where the exact
// 1 - w/D falls far below the resolution of a double. Its window vanishes
// there, so it stays at D after the drive reverses; memlab says so once,
// naming the instance.
TEST(CrossbarDeck, TerminalStateIsReportedOnce)
{
    memcircuit::CrossbarLayout plan = array_of('J', 1);
    plan.amp_lo = plan.amp_hi = 10.0;
    plan.spread_lo = plan.spread_hi = 0.5;
    SIM_REQUIRE(plugin, plan.device);
    memcircuit::RunOptions options;
    options.resolve = [&](const std::string&, const std::string&) { return plugin->file(); };
    const memcircuit::DeckRun run = memcircuit::run_netlist(
        memcircuit::parse_netlist(memcircuit::read_deck_text(memcircuit::crossbar_deck(plan), "j.cir")), options);
    ASSERT_EQ(1u, run.warnings.size());
    EXPECT_NE(std::string::npos, run.warnings[0].find("n0_0 reached its terminal state at t = ")) << run.warnings[0];
}

} // namespace
