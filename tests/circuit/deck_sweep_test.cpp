// Sweeps of a deck's .param values: the swept value reaches the circuit
// (checked against the RC step's closed form), parameters defined from it
// follow it, a peak between output rows is found on the solver's points,
// the table does not depend on the number of jobs, an unknown name is
// refused before any run and a failed run is a row.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "run_deck.h"

namespace {

using memcircuit::DeckSweepTable;
using memcircuit::read_deck_text;
using memcircuit::sweep_deck;

// A 1 V step through r into c, from 0 V: i(t) = exp(-t/RC)/r, largest at
// t = 0, and v(b) at the end 1 - exp(-T/RC). `params` defines r and c (c
// possibly from r, so that a c that did not follow r gives another RC).
std::string rc_deck(const std::string& params)
{
    return "rc step\n" + params +
        "\nV1 a 0 DC 1\nR1 a b {r}\nC1 b 0 {c}\n.ic v(b)=0\n.tran 1u 2m\n.save v(b) i(v1)\n.end\n";
}

memcircuit::RunOptions tight()
{
    memcircuit::RunOptions o;
    o.rtol = 1e-8;
    return o;
}

memsim::SweepPlan grid(const std::string& text)
{
    memsim::SweepPlan s;
    s.grid.push_back(memsim::GridAxis::parse(text));
    return s;
}

TEST(DeckSweep, PeakCurrentAndEndVoltageOfAnRcStep)
{
    const struct {
        const char* c; // C as a function of r
        double (*rc)(double r);
    } cases[] = {
        {".param r=1k c=1u", [](double r) { return r * 1e-6; }},
        // c follows the swept r, on the same card or a later one
        {".param r=1k c={r*1n}", [](double r) { return r * r * 1e-9; }},
        {".param r=1k\n.param c={r*1n}", [](double r) { return r * r * 1e-9; }},
        {".param r=1k\n.param rr={r*r}\n.param c={rr*1n}", [](double r) { return r * r * r * 1e-9; }},
    };
    for (const auto& k : cases) {
        const DeckSweepTable t = sweep_deck(read_deck_text(rc_deck(k.c), "rc.cir"), grid("r=1k:4k:4"), tight(), 1);
        ASSERT_EQ(t.vectors, (std::vector<std::string>{"v(b)", "i(v1)"}));
        ASSERT_EQ(t.rows.size(), 4u);
        for (const auto& row : t.rows) {
            ASSERT_TRUE(row.ok) << row.message;
            const double r = row.values[0];
            EXPECT_NEAR(row.peaks[1], 1.0 / r, 1e-6 / r) << k.c << " r=" << r;
            const double v_end = 1.0 - std::exp(-2e-3 / k.rc(r));
            EXPECT_NEAR(row.peaks[0], v_end, 1e-5 * v_end) << k.c << " r=" << r;
        }
    }
}

// A sine of 1 Hz across a resistor, written every 0.3 s: the rows alone
// reach 0.951 of the amplitude (at 0.3 s), the solver's steps and the
// points inside them come within 1e-3 of it (points at most 0.01 s apart,
// 1 - cos(2 pi 0.005) = 5e-4).
TEST(DeckSweep, PeakBetweenOutputRowsIsTakenFromTheSolversPoints)
{
    const auto deck = read_deck_text("sine\n.param amp=1\nV1 a 0 SIN(0 {amp} 1)\nR1 a 0 1k\n.tran 0.3 1\n.save v(a)\n.end\n", "sine.cir");
    const DeckSweepTable t = sweep_deck(deck, grid("amp=1:2:2"), tight(), 1);
    ASSERT_EQ(t.rows.size(), 2u);
    for (const auto& row : t.rows) {
        ASSERT_TRUE(row.ok) << row.message;
        const double amp = row.values[0];
        EXPECT_NEAR(row.peaks[0], amp, 1e-3 * amp) << "amp=" << amp;
    }
}

TEST(DeckSweep, SameTableForAnyNumberOfJobs)
{
    const auto deck = read_deck_text(rc_deck(".param r=1k c={r*1n}"), "rc.cir");
    memsim::SweepPlan plan = grid("r=1k:3k:3");
    plan.samples.push_back(memsim::Distribution::parse("c=lognormal(1u,0.2)"));
    plan.runs = 3;
    plan.seed = 7;
    const DeckSweepTable one = sweep_deck(deck, plan, tight(), 1);
    const DeckSweepTable four = sweep_deck(deck, plan, tight(), 4);
    ASSERT_EQ(one.rows.size(), 9u);
    ASSERT_EQ(four.rows.size(), one.rows.size());
    for (size_t k = 0; k < one.rows.size(); ++k) {
        EXPECT_EQ(one.rows[k].values, four.rows[k].values) << k;
        EXPECT_EQ(one.rows[k].peaks, four.rows[k].peaks) << k;
        EXPECT_EQ(one.rows[k].values, plan.point(k)) << k;
        // the sampled c overrides its own definition: RC = r * c
        ASSERT_TRUE(one.rows[k].ok) << one.rows[k].message;
        const double r = one.rows[k].values[0], c = one.rows[k].values[1];
        EXPECT_NEAR(one.rows[k].peaks[0], 1.0 - std::exp(-2e-3 / (r * c)), 1e-5) << k;
    }
}

TEST(DeckSweep, UnknownNameRefusedWithOneLine)
{
    try {
        sweep_deck(read_deck_text(rc_deck(".param r=1k c=1u"), "rc.cir"), grid("tau=1:2:2"));
        FAIL() << "an unknown name was swept";
    } catch (const memcircuit::DeckError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("\"tau\""), std::string::npos) << m;
        EXPECT_NE(m.find("rc.cir"), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
}

TEST(DeckSweep, FailedRunIsARowAndTheOthersRun)
{
    // r = 0 is no resistor: that row carries the deck's message, the others run.
    const DeckSweepTable t = sweep_deck(read_deck_text(rc_deck(".param r=1k c=1u"), "rc.cir"), grid("r=0:2k:3"), tight(), 2);
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_FALSE(t.rows[0].ok);
    EXPECT_NE(t.rows[0].message.find("rc.cir:4"), std::string::npos) << t.rows[0].message;
    EXPECT_EQ(t.failed(), 1u);
    for (size_t k : {1u, 2u}) {
        ASSERT_TRUE(t.rows[k].ok) << t.rows[k].message;
        EXPECT_NEAR(t.rows[k].peaks[1], 1.0 / t.rows[k].values[0], 1e-12);
    }
}

} // namespace
