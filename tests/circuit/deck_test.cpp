// The deck reader: SPICE card syntax, values, source waveforms, saved
// vectors, and one line naming deck and line for every card it cannot use.
#include <gtest/gtest.h>

#include <cmath>

#include "deck.h"
#include "numbers.h"

namespace {

using memcircuit::DeckError;
using memcircuit::Netlist;
using memcircuit::SaveRequest;
using memcircuit::SourceWave;

// Runs both stages, text to cards and cards to netlist, so a DeckError from either one reaches the
// caller. The deck name given here is the one the message checks below look for, as in "t.cir:3:
// ".
Netlist parse(const std::string& text) { return memcircuit::parse_netlist(memcircuit::read_deck_text(text, "t.cir")); }

// Returns a reference into n, so the netlist must outlive the result. Names are compared exactly,
// and the tests pass them in lower case because that is how the reader stores them, whatever case
// the card used.
const memcircuit::Element& element(const Netlist& n, const std::string& name)
{
    for (const memcircuit::Element& e : n.elements)
        if (e.name == name) return e;
    // Throwing ends the test as a failure when the name is absent, as there is no element to refer
    // to.
    throw std::runtime_error("no element " + name);
}

TEST(DeckReader, CardsCommentsContinuationsAndCase)
{
    const Netlist n = parse("* the first line is the title, even a comment\n"
                            "R1 IN out 1.5K ; trailing comment\n"
                            "* a comment line\n"
                            "\n"
                            " \v\f\t\n" // a blank line of other white space
                            "c1 OUT 0\n"
                            "+ 10uF\n"
                            "L1 out mid 2MH\n"
                            "r2 mid 0 1MEG\n"
                            ".TRAN 1M 10m\n"
                            ".End\n"
                            "R9 this card follows .end and is not read\n");
    EXPECT_EQ("* the first line is the title, even a comment", n.title);
    // r1, c1, l1 and r2. The comment, the blank lines and the continuation add no element, and R9
    // would make five if reading went on past .End.
    ASSERT_EQ(4u, n.elements.size());
    EXPECT_EQ("in", element(n, "r1").a);
    EXPECT_EQ(1500.0, element(n, "r1").value);
    EXPECT_EQ("out", element(n, "c1").a);
    EXPECT_DOUBLE_EQ(10e-6, element(n, "c1").value);
    // Comment and blank lines count too: title 1, R1 2, comment 3, blanks 4 and 5, so c1 is on 6
    // and its value on 7.
    EXPECT_EQ(6, element(n, "c1").where.line); // a continued card keeps its first line
    // M means milli in either case and only MEG means 1e6, so 2MH is 2e-3 while 1MEG below is 1e6.
    // The unit letters after the scale are ignored.
    EXPECT_DOUBLE_EQ(2e-3, element(n, "l1").value);
    EXPECT_DOUBLE_EQ(1e6, element(n, "r2").value);
    EXPECT_DOUBLE_EQ(1e-3, n.tran->tstep);
    EXPECT_DOUBLE_EQ(10e-3, n.tran->tstop);
}

TEST(DeckReader, ParametersAndExpressions)
{
    const Netlist n = parse("t\n"
                            ".param r0=1k c0 = 2u\n"
                            ".param tau={r0*c0} half=r0/2\n"
                            ".param big = {2k * (1 + 3)^2 / 4meg + sqrt(16)}\n"
                            "R1 a 0 {2*r0}\n"
                            "R2 a b half\n"
                            "C1 b 0 {c0}\n"
                            "V1 a 0 DC {tau*1000}\n"
                            ".tran {tau/10} {5*tau}\n");
    // tau uses r0 and c0 from the card before it: 1000 * 2e-6 = 2e-3.
    EXPECT_DOUBLE_EQ(2e-3, n.params.at("tau"));
    // Written without braces in the deck, yet evaluated as an expression: 1000 / 2. R2 likewise
    // names half without braces.
    EXPECT_DOUBLE_EQ(500.0, n.params.at("half"));
    // The power binds tighter than the product and the quotient: 2000 * 4^2 / 4e6 + 4 = 4.008. The
    // scale suffixes k and meg also work inside braces.
    EXPECT_DOUBLE_EQ(2000.0 * 16 / 4e6 + 4, n.params.at("big"));
    EXPECT_DOUBLE_EQ(2000.0, element(n, "r1").value);
    EXPECT_DOUBLE_EQ(500.0, element(n, "r2").value);
    // A DC source is a constant wave, so the time 0.3 is arbitrary: 2e-3 * 1000 = 2.
    EXPECT_DOUBLE_EQ(2.0, element(n, "v1").wave(0.3));
    EXPECT_DOUBLE_EQ(2e-4, n.tran->tstep);
    EXPECT_DOUBLE_EQ(1e-2, n.tran->tstop);
}

TEST(DeckReader, SourceWaveformsFollowTheirDefinitions)
{
    const Netlist n = parse("t\n"
                            "V1 a 0 SIN(0.5 2 50 1m 10 30)\n"
                            "V2 b 0 PULSE(-1 3 2m 1m 2m 4m 10m)\n"
                            "I1 c 0 PWL(0 0 1m 2 3m -2)\n"
                            "V3 d 0 sin(0 1)\n"
                            "V4 e 0 dc 1.5 sin(0 1 1k)\n"
                            ".tran 0.1m 20m\n");
    const double pi = std::acos(-1.0);
    // The references to waves taken here and below point into n, which stays alive to the end of
    // the test.
    const SourceWave& sin1 = element(n, "v1").wave;
    // Times before the 1 ms delay, exactly at it and after it, so both branches of the expected
    // value are used.
    for (double t : {0.0, 0.5e-3, 1e-3, 3.3e-3, 17e-3}) {
        const double s = t - 1e-3;
        // Before the delay the source holds its value at the start phase, 0.5 + 2 sin(30 deg) =
        // 1.5. The damped sine also starts from 1.5 at s = 0, so the wave has no jump there. The
        // phase is given in degrees and the damping of 10 acts on the time since the delay.
        const double expected = t < 1e-3 ? 0.5 + 2 * std::sin(pi / 6) : 0.5 + 2 * std::exp(-10 * s) * std::sin(2 * pi * 50 * s + pi / 6);
        EXPECT_NEAR(expected, sin1(t), 1e-14) << "SIN at t = " << t;
    }
    const SourceWave& pulse = element(n, "v2").wave;
    // The pulse rises from 2 to 3 ms, stays at 3 until 7 ms, falls until 9 ms and repeats every 10
    // ms. So 2.5 ms and 8 ms are halfway up and down, both at 1, and 12.5 ms is the rise of the
    // second period.
    const struct {
        double t, v;
    } pulse_points[] = {{0, -1}, {2e-3, -1}, {2.5e-3, 1}, {3e-3, 3}, {6.9e-3, 3}, {8e-3, 1}, {9e-3, -1}, {12.5e-3, 1}, {15e-3, 3}};
    for (const auto& p : pulse_points) EXPECT_NEAR(p.v, pulse(p.t), 1e-12) << "PULSE at t = " << p.t;
    const SourceWave& pwl = element(n, "i1").wave;
    // Linear between points: halfway from 0 to 2 here, and halfway from 2 to -2 at 2 ms.
    EXPECT_DOUBLE_EQ(1.0, pwl(0.5e-3));
    EXPECT_DOUBLE_EQ(0.0, pwl(2e-3));
    EXPECT_DOUBLE_EQ(-2.0, pwl(9e-3)); // held after the last point
    // SIN(VO VA) takes FREQ = 1/TSTOP.
    EXPECT_NEAR(1.0, element(n, "v3").wave(5e-3), 1e-12);
    // A DC value beside a transient waveform: the transient one drives the run.
    EXPECT_NEAR(std::sin(2 * pi * 0.25), element(n, "v4").wave(0.25e-3), 1e-12);
    // Corners where the solver restarts: the pulse edges and the PWL points.
    const std::vector<double> corners = {2e-3, 3e-3, 7e-3, 9e-3, 12e-3, 13e-3, 17e-3, 19e-3};
    // Delay, rise, width and fall add up to 2, 3, 7 and 9 ms, then the same four 10 ms later. The
    // times are sums, hence the small tolerance in the comparison.
    const std::vector<double> found = pulse.breakpoints(20e-3);
    ASSERT_EQ(corners.size(), found.size());
    for (size_t k = 0; k < corners.size(); ++k) EXPECT_NEAR(corners[k], found[k], 1e-15);
    // The PWL point at t = 0 is not listed as a corner.
    EXPECT_EQ((std::vector<double>{1e-3, 3e-3}), pwl.breakpoints(20e-3));
}

TEST(DeckReader, SaveVectors)
{
    const struct {
        const char* text;
        bool ok;
        SaveRequest::Kind kind;
        const char *a, *b;
    } cases[] = {
        {"V(Out)", true, SaveRequest::Kind::Voltage, "out", ""},
        {"v(a,b)", true, SaveRequest::Kind::Difference, "a", "b"},
        {"I(Vsrc)", true, SaveRequest::Kind::Current, "vsrc", ""},
        {"@N1[w]", true, SaveRequest::Kind::DeviceInput, "n1", "w"},
        {"@n1[p.v]", true, SaveRequest::Kind::DeviceInput, "n1", "p.v"},
        {"v()", false, {}, "", ""},
        {"i(a,b)", false, {}, "", ""},
        {"v(a,)", false, {}, "", ""},
        {"@n1[]", false, {}, "", ""},
        {"x(a)", false, {}, "", ""},
        {"out", false, {}, "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<SaveRequest> s = memcircuit::parse_save(c.text);
        ASSERT_EQ(c.ok, s.has_value()) << c.text;
        // For refused texts the kind, a and b in the table are only fillers and must not be
        // compared.
        if (!s) continue;
        EXPECT_EQ(c.kind, s->kind) << c.text;
        EXPECT_EQ(c.a, s->a) << c.text;
        EXPECT_EQ(c.b, s->b) << c.text;
        // The whole request is kept in lower case, brackets and all.
        EXPECT_EQ(memsim::lower_case(c.text), s->text);
    }
}

// Every kind of card the reader cannot use: the message starts with the
// deck and the line of the card at fault.
TEST(DeckReader, BadCardsNameDeckAndLine)
{
    const struct {
        const char* cards; // after the title line; the bad card is on line 3
        const char* fragment;
    } cases[] = {
        {".tran 1m 10m\nR1 a 0 abc\n", "\"abc\" is not a number"},
        {".tran 1m 10m\n,\n", "holds no element name"}, // separators only (found by the readers' fuzzer)
        {".tran 1m 10m\nR1 a 0 1k 2k\n", "takes two nodes and a value"},
        {".tran 1m 10m\nR1 a a 1k\n", "both ends on node a"},
        {".tran 1m 10m\nC1 a 0 -1u\n", "must be positive"},
        {".tran 1m 10m\nQ1 a b c model\n", "type 'q' is not supported"},
        {".tran 1m 10m\n.subckt foo a b\n", ".subckt is not supported"},
        {".tran 1m 10m\n.options method=gear\n", "\"method\" is not supported"},
        {".tran 1m 10m\n.options reltol\n", "is not NAME=VALUE"},
        {".tran 1m 10m\n.options reltol=0.5\n", "reltol must lie in [1e-14, 0.1]"},
        {".tran 1m 10m\n.options vntol=-1\n", "vntol must be positive"},
        {".tran 1m 10m\n.param 1x=2\n", "is not NAME=VALUE"},
        {".tran 1m 10m\n.param x={2*}\n", "{2*}"},
        {".tran 1m 10m\n.param x={y+1}\n", "{y+1}"},
        {".tran 1m 10m\n.param x={1/0}\n", "not finite"},
        {".tran 1m 10m\nR1 a 0 {1k\n", "brace ({) is not closed"},
        {".tran 1m 10m\nV1 a 0 SIN(0 1 1k\n", "parentheses do not match"},
        {".tran 1m 10m\nV1 a 0 SIN(0)\n", "SIN takes VO VA"},
        {".tran 1m 10m\nV1 a 0 PULSE(0 1 0 0 0 1m 2m 5)\n", "PULSE takes V1 V2"},
        {".tran 1m 10m\nV1 a 0 PWL(0 1 1m)\n", "pairs of time and value"},
        {".tran 1m 10m\nV1 a 0 PWL(0 1 0 2)\n", "PWL times must increase"},
        {".tran 1m 10m\nV1 a 0 AC 1\n", "AC sources are not supported"},
        {".tran 1m 10m\nV1 a 0 EXP(0 1)\n", "EXP sources are not supported"},
        {".tran 1m 10m\nV1 a 0\n", "takes two nodes and a value or waveform"},
        {".tran 1m 10m\nV1 a 0 DC\n", "DC needs a value"},
        {".tran 1m 10m\n.tran 1m 20m\n", "a second .tran (the first is on line 2)"},
        {"R1 a 0 1k\n.tran 0 10m\n", ".tran needs TSTEP > 0"},
        {"R1 a 0 1k\n.tran 1m\n", ".tran takes TSTEP TSTOP"},
        {".tran 1m 10m\n.ic v(a)\n", ".ic needs V(node)=value"},
        {".tran 1m 10m\n.ic i(a)=1\n", "is not V(node)=value"},
        {".tran 1m 10m\n.save x(a)\n", "none of v(node)"},
        {".tran 1m 10m\n.model m\n", ".model needs a name and a deliverable"},
        {".tran 1m 10m\n.model m dev target=win16\n", "target \"win16\" is none of"},
        {".tran 1m 10m\n.model m dev r_on\n", "is not NAME=VALUE"},
        {".tran 1m 10m\nN1 a\n", "takes nodes, then a model name"},
        {".tran 1m 10m\nN1 a 0 nomodel\n", "no .model named \"nomodel\""},
        {"R1 a 0 1k\nR1 b 0 2k\n", "\"r1\" is defined twice"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("title\n") + c.cards + (std::string(c.cards).find(".tran") == std::string::npos ? ".tran 1m 10m\n" : "");
        try {
            parse(text);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.cards;
        } catch (const DeckError& e) {
            const std::string msg = e.what();
            // rfind with start position 0 can match only at the beginning, which makes this a
            // prefix test.
            EXPECT_EQ(0u, msg.rfind("t.cir:3: ", 0)) << msg;
            EXPECT_NE(std::string::npos, msg.find(c.fragment)) << msg;
            EXPECT_EQ(std::string::npos, msg.find('\n')) << msg;
        }
    }
    // Cards of the whole deck: no .tran at all; a continuation with nothing to continue.
    EXPECT_THROW(parse("title\nR1 a 0 1k\n"), DeckError);
    try {
        memcircuit::read_deck_text("title\n+ 1k\n", "t.cir");
        ADD_FAILURE() << "accepted a leading continuation";
    } catch (const DeckError& e) {
        EXPECT_EQ(0u, std::string(e.what()).rfind("t.cir:2: a continuation line", 0)) << e.what();
    }
}

} // namespace
