// Linear circuits whose answers are known exactly: a divider, RC and RL
// responses to a ramped step, a current source into R parallel C, and a
// long resistor chain that takes the sparse solver, and femtosecond edges.
#include <gtest/gtest.h>

#include <cmath>

#include "run_deck.h"

namespace {

memcircuit::DeckRun run(const std::string& text)
{
    return memcircuit::run_netlist(memcircuit::parse_netlist(memcircuit::read_deck_text(text, "linear.cir")));
}

size_t col(const memsim::Trajectory& tr, const std::string& name)
{
    const int c = tr.column(name);
    if (c < 0) throw std::runtime_error("no column " + name);
    return static_cast<size_t>(c);
}

// Response of a first-order lag with time constant tau to an input rising
// linearly from 0 to 1 over tr and held at 1: y' = (u - y)/tau, y(0) = 0.
double ramp_step_response(double t, double tr, double tau)
{
    if (t <= tr) return (t - tau * (1.0 - std::exp(-t / tau))) / tr;
    const double y1 = 1.0 - tau / tr * (1.0 - std::exp(-tr / tau));
    return 1.0 - (1.0 - y1) * std::exp(-(t - tr) / tau);
}

constexpr double kExact = 1e-9;

TEST(LinearCircuits, DividerFollowsTheSourceExactly)
{
    const memcircuit::DeckRun r = run("divider\n"
                                      "V1 in 0 SIN(0.25 2 50)\n"
                                      "R1 in mid 3k\n"
                                      "R2 mid 0 1k\n"
                                      ".tran 0.1m 40m\n");
    const memsim::Trajectory& tr = r.trajectory;
    EXPECT_EQ((std::vector<std::string>{"time", "v(in)", "v(mid)", "i(v1)"}), tr.columns);
    const double pi = std::acos(-1.0);
    ASSERT_EQ(401u, tr.rows());
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double t = tr.at(k, 0), v = 0.25 + 2 * std::sin(2 * pi * 50 * t);
        EXPECT_NEAR(v, tr.at(k, col(tr, "v(in)")), kExact);
        EXPECT_NEAR(v / 4, tr.at(k, col(tr, "v(mid)")), kExact);
        EXPECT_NEAR(-v / 4000, tr.at(k, col(tr, "i(v1)")), kExact / 1000); // into the source's + terminal
    }
}

TEST(LinearCircuits, RcChargeAndRlCurrentFollowTheirClosedForms)
{
    // Both lags have tau = 1 ms; the step rises over 0.1 ms.
    const memcircuit::DeckRun r = run("rc and rl\n"
                                      ".param tau=1m\n"
                                      "V1 in 0 PULSE(0 2 0 0.1m 0.1m 1 2)\n"
                                      "R1 in out 1k\n"
                                      "C1 out 0 {tau/1k}\n"
                                      "V2 in2 0 PULSE(0 3 0 0.1m 0.1m 1 2)\n"
                                      "L1 in2 x 0.5\n"
                                      "R2 x 0 500\n"
                                      ".options reltol=1e-11 vntol=1e-13 abstol=1e-15\n"
                                      ".tran 0.05m 6m\n"
                                      ".save v(out) i(l1) v(in,out)\n");
    const memsim::Trajectory& tr = r.trajectory;
    size_t compared = 0;
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double t = tr.at(k, 0), y = ramp_step_response(t, 1e-4, 1e-3);
        EXPECT_NEAR(2 * y, tr.at(k, col(tr, "v(out)")), kExact) << "t = " << t;
        EXPECT_NEAR(3.0 / 500 * y, tr.at(k, col(tr, "i(l1)")), kExact / 500) << "t = " << t;
        const double vin = 2 * std::min(t / 1e-4, 1.0);
        EXPECT_NEAR(vin - 2 * y, tr.at(k, col(tr, "v(in,out)")), kExact) << "t = " << t;
        ++compared;
    }
    EXPECT_EQ(121u, compared);
}

TEST(LinearCircuits, CurrentSourceIntoRParallelC)
{
    // I flows out of node 0 into node top: v = I R (1 - exp(-t / RC)).
    const memcircuit::DeckRun r = run("current source\n"
                                      "I1 0 top DC 2m\n"
                                      "R1 top 0 2k\n"
                                      "C1 top 0 0.25u\n"
                                      ".options reltol=1e-11 vntol=1e-13\n"
                                      ".tran 10u 3m\n");
    const memsim::Trajectory& tr = r.trajectory;
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double t = tr.at(k, 0);
        EXPECT_NEAR(4.0 * (1 - std::exp(-t / 5e-4)), tr.at(k, col(tr, "v(top)")), kExact) << "t = " << t;
    }
}

TEST(LinearCircuits, InitialConditionDischargesThroughTheResistor)
{
    const memcircuit::DeckRun r = run("discharge\n"
                                      "R1 a 0 1k\n"
                                      "C1 a 0 1u\n"
                                      ".ic V(a)=5\n"
                                      ".options reltol=1e-12 vntol=1e-13\n"
                                      ".tran 0.1m 4m\n");
    const memsim::Trajectory& tr = r.trajectory;
    for (size_t k = 0; k < tr.rows(); ++k)
        EXPECT_NEAR(5 * std::exp(-tr.at(k, 0) / 1e-3), tr.at(k, 1), kExact) << "t = " << tr.at(k, 0);
}

// A square wave with edges of 1 fs into an RC lag (tau = 0.1 s): the edges
// are far shorter than any step, the capacitor's voltage cannot move across
// them, so on each plateau of value u from t0 it is u + (v(t0) - u) e^-(t-t0)/tau,
// the femtosecond edges shifting it by about 1e-14.
TEST(LinearCircuits, FemtosecondEdgesIntoAnRcLag)
{
    const memcircuit::DeckRun r = run("fs edges\n"
                                      "V1 in 0 PULSE(0 1 0 1e-15 1e-15 0.5 1)\n"
                                      "R1 in out 1k\n"
                                      "C1 out 0 100u\n"
                                      ".options reltol=1e-10 vntol=1e-12\n"
                                      ".tran 10m 2\n"
                                      ".save v(out)\n");
    const memsim::Trajectory& tr = r.trajectory;
    const double tau = 0.1;
    auto exact = [&](double t) {
        double v = 0.0, t0 = 0.0;
        for (;;) { // plateaus of half a period: 1 from k, 0 from k + 0.5
            const double u = std::fmod(t0, 1.0) < 0.5 ? 1.0 : 0.0, t1 = t0 + 0.5;
            if (t <= t1) return u + (v - u) * std::exp(-(t - t0) / tau);
            v = u + (v - u) * std::exp(-(t1 - t0) / tau);
            t0 = t1;
        }
    };
    ASSERT_EQ(201u, tr.rows());
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double t = tr.at(k, 0);
        // On an edge itself (t = 0.5, 1, 1.5, 2 within 1 fs) the value is
        // the one just before it: the capacitor voltage is continuous.
        EXPECT_NEAR(exact(t), tr.at(k, col(tr, "v(out)")), kExact) << "t = " << t;
    }
}

TEST(LinearCircuits, LongChainUsesTheSparseSolver)
{
    // 80 equal resistors in series: node k carries (80 - k)/80 of the source.
    std::string deck = "chain\nV1 n0 0 SIN(0 1 10)\n";
    for (int k = 0; k < 80; ++k)
        deck += "R" + std::to_string(k) + " n" + std::to_string(k) + " " + (k == 79 ? std::string("0") : "n" + std::to_string(k + 1)) + " 10\n";
    deck += ".tran 1m 0.2\n.save v(n1) v(n40) v(n79) i(v1)\n";
    const memcircuit::DeckRun r = run(deck);
    EXPECT_TRUE(r.sparse);
    EXPECT_EQ(81u, r.unknowns);
    const memsim::Trajectory& tr = r.trajectory;
    const double pi = std::acos(-1.0);
    for (size_t k = 0; k < tr.rows(); ++k) {
        const double v = std::sin(2 * pi * 10 * tr.at(k, 0));
        EXPECT_NEAR(v * 79 / 80, tr.at(k, 1), kExact);
        EXPECT_NEAR(v * 40 / 80, tr.at(k, 2), kExact);
        EXPECT_NEAR(v / 80, tr.at(k, 3), kExact);
        EXPECT_NEAR(-v / 800, tr.at(k, 4), kExact / 800);
    }
}

} // namespace
