// Accuracy against solutions worked out by hand: the charge-flux relation
// of the linear-drift memristor, the exponential charge law, the switching
// instants of the controlled switch, the floor of the ideal memristor and
// the constant-rate state of the sign-driven memristor.
#include <algorithm>
#include <cmath>

#include "closed_forms.h"
#include "sim_support.h"

namespace {

using memsim::RunRequest;

memsim::Trajectory run(const std::shared_ptr<memhost::Plugin>& plugin, RunRequest rq, memsim::PreparedRun* keep = nullptr)
{
    memsim::PreparedRun prepared = memsim::prepare_run(plugin, rq);
    memsim::Trajectory tr = memsim::simulate(*prepared.circuit, prepared.options);
    if (keep) *keep = std::move(prepared);
    return tr;
}

double param(const memsim::PreparedRun& r, const std::string& name) { return r.circuit->setup().params.at(name); }

// Under a 1 V, 1 Hz sine with no series resistor the integral of M dq
// equals the flux; w and i must follow the closed form within a small
// multiple of the requested tolerance, and closer at a tighter one.
TEST(Accuracy, LinearDriftChargeFluxRelation)
{
    SIM_REQUIRE(plugin, "HPmemristor");
    for (double rtol : {1e-5, 1e-8}) {
        RunRequest rq;
        rq.rtol = rtol;
        rq.atol = rtol * 1e-9; // w is of the order of nanometres
        memsim::PreparedRun r;
        const memsim::Trajectory tr = run(plugin, rq, &r);
        ASSERT_EQ(0.0, r.circuit->setup().series_resistance);
        const closed::LinearDrift model{param(r, "R_off"), param(r, "R_on"), param(r, "u_v"), param(r, "D"), param(r, "w0")};
        const memsim::Waveform& v = r.circuit->setup().drive;
        const size_t cw = simtest::column(tr, "w"), ci = simtest::column(tr, "i"), cm = simtest::column(tr, "M");
        double worst_w = 0, worst_i = 0, peak_i = 0;
        for (size_t k = 0; k < tr.rows(); ++k) {
            const double t = tr.at(k, 0), w = model.w(closed::sine_flux(v.amp(), v.freq(), t));
            const double i = v(t) / model.memristance(w);
            worst_w = std::max(worst_w, std::fabs(tr.at(k, cw) - w) / model.d);
            worst_i = std::max(worst_i, std::fabs(tr.at(k, ci) - i));
            peak_i = std::max(peak_i, std::fabs(i));
            EXPECT_NEAR(model.memristance(tr.at(k, cw)), tr.at(k, cm), 1e-9 * model.r_off);
        }
        EXPECT_LT(worst_w, 20 * rtol) << "rtol " << rtol;
        EXPECT_LT(worst_i / peak_i, 20 * rtol) << "rtol " << rtol;
        EXPECT_GT(worst_w, 0.0); // the comparison is with an independent solution, not with itself
    }
}

// dx/dt = M x i: x = x0 exp(M q), and under a voltage source x = x0 + M phi.
// The state's error is not damped (dx/dt does not depend on x), so local
// errors add up: the bound is a larger multiple of the tolerance, and a
// tighter tolerance must give a proportionally smaller error.
TEST(Accuracy, ExponentialChargeLaw)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    double previous = 0.0;
    for (double rtol : {1e-5, 1e-8}) {
        RunRequest rq;
        rq.rtol = rtol;
        rq.atol = rtol; // x is of the order of 1e4 ohm: rtol dominates
        memsim::PreparedRun r;
        const memsim::Trajectory tr = run(plugin, rq, &r);
        const double x0 = param(r, "x0"), m = param(r, "M");
        const memsim::Waveform& v = r.circuit->setup().drive;
        const size_t cx = simtest::column(tr, "x"), ci = simtest::column(tr, "i");
        double worst_x = 0.0, worst_i = 0.0, peak_i = 0.0;
        for (size_t k = 0; k < tr.rows(); ++k) {
            const double t = tr.at(k, 0), phi = closed::sine_flux(v.amp(), v.freq(), t);
            const double q = closed::exponential_charge(x0, m, phi), x = x0 * std::exp(m * q);
            worst_x = std::max(worst_x, std::fabs(tr.at(k, cx) - x) / x);
            const double i = v(t) / closed::exponential_state(x0, m, phi);
            worst_i = std::max(worst_i, std::fabs(tr.at(k, ci) - i));
            peak_i = std::max(peak_i, std::fabs(i));
        }
        EXPECT_LT(worst_x, 100 * rtol) << "rtol " << rtol;
        EXPECT_LT(worst_i / peak_i, 100 * rtol) << "rtol " << rtol;
        if (previous > 0) {
            EXPECT_LT(worst_x, 1e-2 * previous) << "no convergence with the tolerance";
        }
        previous = worst_x;
    }
}

// vT = sin(2 pi t) crosses the threshold 0.5 at t = 1/12 and 5/12 (mod 1);
// the switch closes below the threshold, so the flag falls at 1/12 + k and
// rises at 5/12 + k.
TEST(Accuracy, SwitchingInstantsOfTheControlledSwitch)
{
    SIM_REQUIRE(plugin, "controlled_negswitch");
    const double rtol = 1e-6;
    RunRequest rq;
    rq.rtol = rtol;
    memsim::PreparedRun r;
    const memsim::Trajectory tr = run(plugin, rq, &r);
    const double th = param(r, "Threshold");
    ASSERT_EQ("sine:amp=1,freq=1", r.circuit->setup().controls.at("vT").text());
    const double first = std::asin(th) / (2 * closed::kPi);
    const std::vector<double> exact = {first, 0.5 - first, 1 + first, 1.5 - first};
    ASSERT_EQ(exact.size(), tr.events.size());
    for (size_t k = 0; k < exact.size(); ++k) {
        EXPECT_NEAR(exact[k], tr.events[k].t, rtol) << "event " << k;
        EXPECT_EQ(std::vector<int32_t>{k % 2 == 0 ? 1 : 0}, tr.events[k].before);
        EXPECT_EQ(std::vector<int32_t>{k % 2 == 0 ? 0 : 1}, tr.events[k].after);
        ASSERT_EQ(1u, tr.events[k].changes.size()) << "event " << k;
        EXPECT_EQ(0, tr.events[k].changes[0].flag);
        EXPECT_EQ(tr.events[k].before[0], tr.events[k].changes[0].before);
        EXPECT_EQ(tr.events[k].after[0], tr.events[k].changes[0].after);
    }
    // On each side of the switch the branch law holds: v = R_closed i or i = G_open v.
    const size_t ci = simtest::column(tr, "i"), cv = simtest::column(tr, "v"), ct = simtest::column(tr, "vT");
    for (size_t k = 0; k < tr.rows(); ++k) {
        if (tr.kind[k] != memsim::Trajectory::Output || std::fabs(tr.at(k, ct) - th) < 1e-9) continue;
        if (tr.at(k, ct) < th)
            EXPECT_NEAR(tr.at(k, cv), param(r, "R_closed") * tr.at(k, ci), 1e-12);
        else
            EXPECT_NEAR(tr.at(k, ci), param(r, "G_open") * tr.at(k, cv), 1e-15);
    }
}

// The charge-controlled memristor's state may rest at its floor 0 but never
// goes below it by more than the tolerance; the preset "floor" drives it
// there with a negative current and out again with a positive one.
TEST(Accuracy, IdealMemristorStaysAboveItsFloor)
{
    SIM_REQUIRE(plugin, "Ideal_memristor_1");
    RunRequest rq;
    rq.preset = "floor";
    memsim::PreparedRun r;
    const memsim::Trajectory tr = run(plugin, rq, &r);
    const size_t cx = simtest::column(tr, "x"), ci = simtest::column(tr, "i");
    const double atol = r.options.atol;
    double lowest = 1.0;
    int resting = 0;
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double x = tr.at(k, cx);
        lowest = std::min(lowest, x);
        EXPECT_GE(x, -atol) << "t = " << tr.at(k, 0);
        if (std::fabs(x) <= atol && tr.kind[k] == memsim::Trajectory::Output) {
            ++resting;
            EXPECT_LE(tr.at(k, ci), 0.0) << "at the floor only a non-positive current leaves x there, t = " << tr.at(k, 0);
        }
    }
    EXPECT_GT(resting, 10) << "the preset should hold the state at its floor for a while";
    EXPECT_GT(tr.at(tr.rows() - 1, cx), 1e3 * atol) << "a positive current moves the state off its floor";
}

// Two devices whose state is a resistance held between R1 and R2 by
// relaxation rules: their presets drive the state into both bounds. The
// drift pushes across a bound and the rule pulls back, so the state must
// stop at the bound (up to the root tolerance), not run past it.
TEST(Accuracy, RelaxationRulesHoldTheStateBetweenItsBounds)
{
    for (const char* name : {"associative_memory_synapses", "ideal_memristor_window"}) {
        SIM_REQUIRE(plugin, name);
        memsim::PreparedRun r;
        const memsim::Trajectory tr = run(plugin, {}, &r);
        const double r1 = param(r, "R1"), r2 = param(r, "R2");
        const std::vector<double> x = tr.column_values(simtest::column(tr, "x"));
        const double lo = *std::min_element(x.begin(), x.end()), hi = *std::max_element(x.begin(), x.end());
        EXPECT_GE(lo, r1 * (1 - 1e-6)) << name;
        EXPECT_LE(hi, r2 * (1 + 1e-6)) << name;
        EXPECT_LE(lo, r1 * (1 + 1e-6)) << name << ": the preset should reach the lower bound";
        EXPECT_GE(hi, r2 * (1 - 1e-6)) << name << ": the preset should reach the upper bound";
    }
}

// dx/dt = M sign(v) under a sine: x ramps up for half a period and down for
// the next. At t = 0 the voltage is exactly 0 (the state would rest), but
// the trajectory leaves with v > 0, so the state must start moving at once.
TEST(Accuracy, SignDrivenStateRampsFromTheStart)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_1");
    RunRequest rq;
    memsim::PreparedRun r;
    const memsim::Trajectory tr = run(plugin, rq, &r);
    const double x0 = param(r, "x0"), m = param(r, "M");
    const size_t cx = simtest::column(tr, "x");
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double t = tr.at(k, 0), phase = t - std::floor(t);
        const double x = x0 + m * (phase <= 0.5 ? phase : 1.0 - phase);
        EXPECT_NEAR(x, tr.at(k, cx), 1e-6 * x0) << "t = " << t;
    }
    ASSERT_GE(tr.events.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(0.5 * (k + 1), tr.events[k].t, 1e-9);
}

} // namespace
