// Full switching: the Joglekar and Biolek devices (p = 1) driven hard enough
// to reach their bounds, against their exact solutions from the charge-flux
// form; every windowed preset at three times its amplitude; signals that
// touch zero without crossing; a state whose law keeps it positive. Every
// run must give the same waveform at every output spacing.
#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "closed_forms.h"
#include "metrics.h"
#include "sim_support.h"

namespace {

using memsim::RunRequest;

const int kPoints[] = {400, 1000, 2000, 3000, 4000};

struct SimRun {
    memsim::PreparedRun prepared;
    memsim::Trajectory tr;
};

SimRun simulate(const std::shared_ptr<memhost::Plugin>& plugin, RunRequest rq)
{
    SimRun r;
    r.prepared = memsim::prepare_run(plugin, rq);
    r.tr = memsim::simulate(*r.prepared.circuit, r.prepared.options);
    return r;
}

// Output rows by time, for comparing runs with different spacings at the
// times they share.
std::map<double, size_t> output_rows(const memsim::Trajectory& tr)
{
    std::map<double, size_t> out;
    for (size_t r = 0; r < tr.rows(); ++r)
        if (tr.kind[r] == memsim::Trajectory::Output) out[tr.at(r, 0)] = r;
    return out;
}

// Every row of `other` at a time of `base`'s grid (400 rows: every second
// one is on all the grids) agrees with `base` within tol[column].
void expect_same_waveform(const memsim::Trajectory& base, const memsim::Trajectory& other,
                          const std::map<size_t, double>& tol, const std::string& what)
{
    const std::map<double, size_t> rows = output_rows(other);
    int compared = 0;
    for (size_t r = 0; r < base.rows(); ++r) {
        if (base.kind[r] != memsim::Trajectory::Output) continue;
        const double t = base.at(r, 0);
        auto it = rows.lower_bound(t - 1e-12 * (1.0 + t));
        if (it == rows.end() || std::fabs(it->first - t) > 1e-12 * (1.0 + t)) continue;
        ++compared;
        for (const auto& [col, limit] : tol)
            ASSERT_NEAR(base.at(r, col), other.at(it->second, col), limit) << what << " column " << base.columns[col] << " t = " << t;
    }
    EXPECT_GT(compared, 150) << what;
}

// The parameters of the acceptance runs.
constexpr double kRoff = 16000, kRon = 100, kD = 1e-8, kUv = 1e-14, kW0 = 1e-9;

struct DriveCase {
    const char* text;
    closed::Drive drive;
    double t_end;
};

const DriveCase kDrives[] = {
    {"sine:amp=2.5,freq=1", {closed::Drive::Sine, 2.5, 1.0}, 2.0},
    {"sine:amp=3,freq=1", {closed::Drive::Sine, 3.0, 1.0}, 2.0},
    {"sine:amp=5,freq=1", {closed::Drive::Sine, 5.0, 1.0}, 2.0},
    {"sine:amp=10,freq=1", {closed::Drive::Sine, 10.0, 1.0}, 2.0},
    {"square:amp=3,freq=1", {closed::Drive::Square, 3.0, 1.0}, 2.0},
    {"sine:amp=3,freq=0.2", {closed::Drive::Sine, 3.0, 0.2}, 10.0},
    {"dc:value=0.5", {closed::Drive::Dc, 0.5, 0.0}, 5.0},
    {"dc:value=1", {closed::Drive::Dc, 1.0, 0.0}, 5.0},
    {"dc:value=2", {closed::Drive::Dc, 2.0, 0.0}, 5.0},
};

RunRequest acceptance_request(const DriveCase& c, int points)
{
    RunRequest rq;
    rq.params = {{"R_off", kRoff}, {"R_on", kRon}, {"D", kD}, {"u_v", kUv}, {"w0", kW0}, {"pp", 1.0}};
    rq.drive = c.text;
    rq.t_end = c.t_end;
    rq.points = points;
    return rq;
}

// The exact ln(1 - w/D) at time t.
using ExactGap = std::function<double(double)>;

// One device over the table of drives: completion at every spacing, the
// same waveform at each, the state in [0, D], and the exact solution within
// 1e-3 of the peak current and of D. For a device with a terminal state
// (the Joglekar window, which vanishes on the bound), from the first time
// the exact 1 - w/D falls below 1e-12 the comparison holds only while the
// exact state stays that close; after it the state must stay at or below D,
// the current within |v|/R_on, and the run must say so once.
void check_device(const char* deliverable, const std::function<ExactGap(const closed::Drive&)>& exact_gap, bool terminal_rule)
{
    SIM_REQUIRE(plugin, deliverable);
    const closed::LinearDrift base{kRoff, kRon, kUv, kD, kW0};
    for (const DriveCase& c : kDrives) {
        const ExactGap gap = exact_gap(c.drive);
        std::vector<SimRun> runs;
        for (int points : kPoints) {
            try {
                runs.push_back(simulate(plugin, acceptance_request(c, points)));
            } catch (const std::exception& e) {
                ADD_FAILURE() << deliverable << " " << c.text << " --points " << points << ": " << e.what();
                return;
            }
        }
        const memsim::Trajectory& tr = runs.front().tr;
        const size_t cw = simtest::column(tr, "w"), ci = simtest::column(tr, "i"), cv = simtest::column(tr, "v");
        double peak = 0.0;
        for (size_t r = 0; r < tr.rows(); ++r) {
            const double t = tr.at(r, 0);
            peak = std::max(peak, std::fabs(c.drive.v(t) / base.memristance(-std::expm1(gap(t)) * kD)));
        }
        const double state_tol = 10.0 * (runs.front().prepared.options.rtol * kD + runs.front().prepared.options.atol);
        const std::string what = std::string(deliverable) + " " + c.text;
        // The steps do not depend on the spacing; an output row's algebraic
        // values are solved to the tolerance from the interpolated states.
        const double rtol = runs.front().prepared.options.rtol;
        for (size_t k = 1; k < runs.size(); ++k)
            expect_same_waveform(tr, runs[k].tr, {{cw, state_tol}, {ci, 10.0 * rtol * peak}},
                                 what + " at --points " + std::to_string(kPoints[k]));
        bool entered = false, released = false;
        double entered_at = 0.0;
        for (size_t r = 0; r < tr.rows(); ++r) {
            const double t = tr.at(r, 0), w = tr.at(r, cw), i = tr.at(r, ci), v = tr.at(r, cv);
            const double u = gap(t);
            ASSERT_GE(w, -state_tol) << what << " t = " << t;
            ASSERT_LE(w, kD + state_tol) << what << " t = " << t;
            if (terminal_rule && !entered && u < std::log(1e-12)) {
                entered = true;
                entered_at = t;
            }
            if (entered && u > std::log(1e-12)) released = true;
            if (released) {
                // An output row's current is solved to the tolerance above
                // (near v = 0 a chord step leaves a few units in the last
                // place of the run's peak current).
                EXPECT_LE(std::fabs(i), std::fabs(v) / kRon * (1.0 + 1e-12) + 10.0 * rtol * peak) << what << " t = " << t;
                continue;
            }
            const double w_exact = -std::expm1(u) * kD;
            ASSERT_NEAR(w_exact, w, 1e-3 * kD) << what << " t = " << t;
            ASSERT_NEAR(c.drive.v(t) / base.memristance(w_exact), i, 1e-3 * peak) << what << " t = " << t;
        }
        if (released) {
            const std::string warnings = [&] {
                std::string all;
                for (const std::string& w : tr.warnings) all += w + "\n";
                return all;
            }();
            EXPECT_EQ(1u, tr.warnings.size()) << what << ":\n"
                                              << warnings;
            EXPECT_TRUE(std::regex_search(warnings, std::regex("state w .*bound 1e-08 at t = [0-9.]+ within the precision of a double")))
                << what << ":\n"
                << warnings;
            EXPECT_GT(entered_at, 0.0);
        }
    }
}

TEST(Switching, JoglekarFollowsItsExactSolutionUpToItsTerminalState)
{
    check_device(
        "HPmemristor_Joglekar",
        [](const closed::Drive& d) -> ExactGap {
            const closed::JoglekarGap model{{kRoff, kRon, kUv, kD, kW0}};
            return [model, d](double t) { return model.u(d.flux(t)); };
        },
        true);
}

TEST(Switching, BiolekFollowsItsExactSolutionAtEveryAmplitude)
{
    check_device(
        "HPmemristor_Biolek",
        [](const closed::Drive& d) -> ExactGap {
            const closed::BiolekGap model{{kRoff, kRon, kUv, kD, kW0}, d};
            return [model](double t) { return model.u(t); };
        },
        false);
}

// "sine:amp=1.5,freq=1" becomes "sine:amp=4.5,freq=1".
std::string tripled(const std::string& drive)
{
    std::smatch m;
    const std::regex amp("amp=([-0-9.e+]+)");
    if (!std::regex_search(drive, m, amp)) return drive;
    return m.prefix().str() + "amp=" + std::to_string(3.0 * std::stod(m[1].str())) + m.suffix().str();
}

// Every preset that declares a state range, at three times its drive's
// amplitude: completes at every spacing with the same waveform, and every
// accepted step keeps its states within their ranges to the tolerance.
TEST(Switching, WindowedPresetsAtThreeTimesTheirAmplitude)
{
    int checked = 0;
    for (const std::string& name : simtest::preset_deliverables()) {
        auto plugin = simtest::plugin(name);
        if (!plugin) continue;
        const memsim::Preset preset = memsim::find_preset(name, "");
        if (preset.ranges.empty()) continue;
        ++checked;
        std::vector<SimRun> runs;
        for (int points : kPoints) {
            RunRequest rq;
            rq.drive = tripled(preset.drive);
            rq.points = points;
            try {
                runs.push_back(simulate(plugin, rq));
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " " << *rq.drive << " --points " << points << ": " << e.what();
                break;
            }
        }
        if (runs.size() != std::size(kPoints)) continue;
        const memsim::Trajectory& tr = runs.front().tr;
        const memsim::SolverOptions& o = runs.front().prepared.options;
        std::map<size_t, double> tol;
        for (size_t col = 1; col < tr.width(); ++col) {
            double largest = 0.0;
            for (size_t r = 0; r < tr.sample_rows(); ++r) largest = std::max(largest, std::fabs(tr.sample(r, col)));
            tol[col] = 10.0 * o.rtol * largest + 1e-30;
        }
        for (size_t k = 1; k < runs.size(); ++k)
            expect_same_waveform(tr, runs[k].tr, tol, name + " at --points " + std::to_string(kPoints[k]));
        for (const auto& [state, range] : runs.front().prepared.circuit->setup().ranges) {
            const size_t col = simtest::column(tr, state);
            const double span = std::isfinite(range.upper - range.lower) ? range.upper - range.lower : 0.0;
            const double margin = o.rtol * span + o.atol;
            ASSERT_GT(tr.sample_rows(), tr.rows() / 10) << name;
            for (size_t r = 0; r < tr.sample_rows(); ++r) {
                ASSERT_GE(tr.sample(r, col), range.lower - margin) << name << " " << state << " t = " << tr.sample(r, 0);
                ASSERT_LE(tr.sample(r, col), range.upper + margin) << name << " " << state << " t = " << tr.sample(r, 0);
            }
        }
    }
    EXPECT_GE(checked, 10) << "the windowed presets declare their state ranges";
}

// A drive whose amplitude equals a threshold touches it at each peak
// without crossing; the runs complete, and the thresholds never act.
TEST(Switching, DrivesThatTouchAThresholdComplete)
{
    {
        SIM_REQUIRE(plugin, "associative_memory_synapses");
        RunRequest rq;
        rq.drive = "sine:amp=1,freq=0.1"; // amplitude = VT
        rq.t_end = 20;
        const SimRun r = simulate(plugin, rq);
        const size_t cx = simtest::column(r.tr, "x");
        // Below the threshold the state does not drift (up to the rounding of
        // the solver's steps).
        const double x0 = r.tr.at(0, cx);
        for (size_t k = 0; k < r.tr.rows(); ++k) ASSERT_NEAR(x0, r.tr.at(k, cx), 1e-9 * x0) << "t = " << r.tr.at(k, 0);
    }
    {
        SIM_REQUIRE(plugin, "controlled_negswitch");
        RunRequest rq;
        rq.controls = {{"", "sine:amp=0.5,freq=1"}}; // amplitude = Threshold
        const SimRun r = simulate(plugin, rq);
        // vT never rises above the threshold, so the switch stays closed:
        // i = source / (R_closed + R_series) at every row.
        const memsim::CircuitSetup& setup = r.prepared.circuit->setup();
        const double total = setup.params.at("R_closed") + setup.series_resistance;
        const size_t ci = simtest::column(r.tr, "i");
        EXPECT_EQ(401u, r.tr.rows());
        for (size_t k = 0; k < r.tr.rows(); ++k) {
            const double t = r.tr.at(k, 0), expected = std::sin(2.0 * closed::kPi * 5.0 * t) / total;
            ASSERT_NEAR(expected, r.tr.at(k, ci), 1e-6 / total) << "t = " << t;
        }
    }
}

// A square control whose edges are far shorter than the usual probe step
// after a stop (a billionth of the 2 s run), down to edges narrower than
// the resolution of t: each edge's kinks are stops (or one jump where the
// solver cannot step between them) and the flags after each are those of
// the segment that follows. Every output row (many fall on the middle of an
// edge) must show the branch that the control's value at its time selects,
// worked out from the square wave's definition: a ramp from 0 to amp over
// rise/2 at the start of each period, flat, a ramp down over rise around
// duty, flat, a ramp back to 0 over the last rise/2.
TEST(Switching, ControlEdgesShorterThanTheProbeStepAreBreakpoints)
{
    SIM_REQUIRE(plugin, "controlled_negswitch");
    const double freq = 100.0;
    const struct {
        const char* rise;
        bool located; // each edge's crossing is located as an event
    } cases[] = {{"1e-9", true}, {"1e-10", true}, {"3e-11", false}, {"1e-12", false}, {"1e-15", false}, {"1e-17", false}};
    for (const auto& c : cases) {
        const double rise = std::stod(c.rise);
        auto control = [&](double t) {
            const double x = t * freq, tau = x - std::floor(x), h = 0.5 * rise * freq;
            if (tau < h) return tau / h;
            if (tau < 0.5 - h) return 1.0;
            if (tau < 0.5 + h) return 1.0 - (tau - (0.5 - h)) / h;
            if (tau < 1.0 - h) return -1.0;
            return -1.0 + (tau - (1.0 - h)) / h;
        };
        RunRequest rq;
        rq.controls = {{"", std::string("square:amp=1,freq=100,rise=") + c.rise}};
        const SimRun r = simulate(plugin, rq);
        const memsim::CircuitSetup& setup = r.prepared.circuit->setup();
        const double r_closed = setup.params.at("R_closed"), g_open = setup.params.at("G_open");
        const double threshold = setup.params.at("Threshold");
        const size_t ci = simtest::column(r.tr, "i"), cv = simtest::column(r.tr, "v");
        size_t outputs = 0;
        for (size_t k = 0; k < r.tr.rows(); ++k) {
            if (r.tr.kind[k] != memsim::Trajectory::Output) continue;
            ++outputs;
            const double t = r.tr.at(k, 0), i = r.tr.at(k, ci), v = r.tr.at(k, cv);
            if (control(t) < threshold) {
                ASSERT_NEAR(r_closed * i, v, 1e-6 * std::fabs(v) + 1e-12) << "rise " << c.rise << ": closed at t = " << t;
            } else {
                ASSERT_NEAR(g_open * v, i, 1e-6 * std::fabs(i) + 1e-18) << "rise " << c.rise << ": open at t = " << t;
            }
        }
        EXPECT_EQ(401u, outputs) << "rise " << c.rise;
        // The switch opens and closes at every edge: 2 per period, 200 periods.
        if (c.located) {
            EXPECT_EQ(400, r.tr.stats.mode_changes) << "rise " << c.rise;
        }
    }
}

// x' = M sign(i) x under a slow sine: x = x0 exp(M * (time with i > 0 minus
// time with i < 0)), so it grows to x0 e^50 over the first half period and
// comes back to x0, and is never negative.
TEST(Switching, StateKeptPositiveByItsLawStaysPositive)
{
    SIM_REQUIRE(plugin, "my_memristor_3");
    RunRequest rq;
    rq.drive = "sine:amp=1,freq=1e-2";
    rq.t_end = 200;
    const SimRun r = simulate(plugin, rq);
    const size_t cx = simtest::column(r.tr, "x");
    const double x0 = r.prepared.circuit->setup().params.at("x0"), m = r.prepared.circuit->setup().params.at("M");
    for (size_t k = 0; k < r.tr.sample_rows(); ++k) ASSERT_GT(r.tr.sample(k, cx), 0.0) << "t = " << r.tr.sample(k, 0);
    for (size_t k = 0; k < r.tr.rows(); ++k) {
        const double t = r.tr.at(k, 0);
        const double tau = std::fmod(t, 100.0);
        const double exponent = m * (tau <= 50.0 ? tau : 100.0 - tau);
        ASSERT_NEAR(std::log(x0) + exponent, std::log(r.tr.at(k, cx)), 1e-3 * (1.0 + exponent)) << "t = " << t;
    }
}

} // namespace

namespace {

// 200 periods of the Joglekar preset at its own tolerances: the state
// within 1e-4 of its range against the exact solution throughout, and back
// at w0 at the end of every period (under a zero-mean drive the p = 1 state
// is a function of the charge alone, and the charge returns to zero).
TEST(LongRun, JoglekarPresetStaysOnItsExactSolutionFor200Periods)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    RunRequest rq;
    rq.t_end = 200.0;
    rq.points = 200 * 50;
    const SimRun r = simulate(plugin, rq);
    const memsim::CircuitSetup& setup = r.prepared.circuit->setup();
    auto p = [&](const char* name) { return setup.params.at(name); };
    ASSERT_EQ(1.0, p("pp"));
    ASSERT_EQ("sine:amp=1,freq=1", r.prepared.preset->drive);
    const closed::JoglekarGap model{{p("R_off"), p("R_on"), p("u_v"), p("D"), p("w0")}};
    const closed::Drive drive{closed::Drive::Sine, 1.0, 1.0};
    const size_t cw = simtest::column(r.tr, "w");
    const double d = p("D");
    double worst = 0.0, worst_end = 0.0;
    for (size_t k = 0; k < r.tr.rows(); ++k) {
        const double t = r.tr.at(k, 0), w = r.tr.at(k, cw);
        worst = std::max(worst, std::fabs(w - (-std::expm1(model.u(drive.flux(t))) * d)) / d);
        if (std::fabs(t - std::round(t)) < 1e-9) worst_end = std::max(worst_end, std::fabs(w - p("w0")) / d);
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_LT(worst_end, 1e-4);
    RecordProperty("largest_state_error", std::to_string(worst));
    std::printf("largest |w - w_exact| / D over 200 periods: %.3g, at the periods' ends %.3g\n", worst, worst_end);
}

} // namespace

namespace {

// The gallery shows full switching: every deliverable with a declared state
// range has a preset (its "switching" one, or the default) whose state comes
// within 1e-3 of the range's span to an end of it and then moves back from
// it by at least a tenth of the span.
TEST(Switching, EveryWindowedDeliverableHasAPresetThatSwitchesFully)
{
    int checked = 0;
    for (const std::string& name : simtest::preset_deliverables()) {
        auto plugin = simtest::plugin(name);
        if (!plugin) continue;
        const std::vector<memsim::Preset> presets = memsim::load_presets(memsim::preset_dir() + "/" + name + ".json");
        if (presets.front().ranges.empty() || presets.front().ranges.begin()->second.second.value == HUGE_VAL) continue;
        bool switches = false;
        std::string seen;
        for (const memsim::Preset& preset : presets) {
            if (preset.name != "default" && preset.name != "switching") continue;
            RunRequest rq;
            rq.preset = preset.name;
            const SimRun r = simulate(plugin, rq);
            for (const auto& [state, range] : r.prepared.circuit->setup().ranges) {
                const size_t col = simtest::column(r.tr, state);
                const double span = range.upper - range.lower;
                bool reached = false;
                double end = 0.0, farthest = 0.0;
                for (size_t k = 0; k < r.tr.sample_rows(); ++k) {
                    const double x = r.tr.sample(k, col);
                    if (!reached && (x >= range.upper - 1e-3 * span || x <= range.lower + 1e-3 * span)) {
                        reached = true;
                        end = x >= range.upper - 1e-3 * span ? range.upper : range.lower;
                    }
                    if (reached) farthest = std::max(farthest, std::fabs(x - end));
                }
                seen += " " + preset.name + ": " + (reached ? "reaches an end, back by " + std::to_string(farthest / span) : "no end");
                switches = switches || (reached && farthest > 0.1 * span);
            }
        }
        ++checked;
        EXPECT_TRUE(switches) << name << ":" << seen;
    }
    EXPECT_GE(checked, 10);
}

} // namespace
