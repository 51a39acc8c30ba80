// The test circuit and its solution, on devices whose answers are exact:
// a signed resistor behind a series resistor, start values by the naming
// rule, and the errors of circuits that cannot be formed or solved.
#include <cmath>

#include "sim_support.h"

namespace {

using memsim::RunRequest;

// Runs with the options prepared alongside the circuit. The caller keeps the prepared run, so a
// test can still read the source waveform from its setup afterwards.
memsim::Trajectory run(const memsim::PreparedRun& r) { return memsim::simulate(*r.circuit, r.options); }

TEST(TestCircuit, ResistorDividerIsExactAtEveryRow)
{
    SIM_REQUIRE(plugin, "negresistor");
    // v = R i and p.v = source - R_s i, so i = source / (R + R_s).
    const struct {
        // The sum r + rs must not be zero, since the expected current divides by it. A negative r
        // is allowed: with r = -500 and rs = 1000 a source of 1 V gives i = 1 / 500 = 2 mA, v = -1
        // V and p.v = 1 - 1000 * 0.002 = -1 V.
        double r, rs;
        const char* drive;
    } cases[] = {
        {1000, 0, "sine:amp=1,freq=1"},
        {1000, 1000, "triangle:amp=2,freq=3"},
        {-500, 1000, "square:amp=1,freq=2,rise=0.01"},
        {-1000, 2000, "sine:amp=1,freq=1,offset=0.5,phase=30"},
    };
    for (const auto& c : cases) {
        RunRequest rq;
        rq.no_preset = true;
        rq.params = {{"R", c.r}};
        rq.series_resistance = c.rs;
        rq.drive = c.drive;
        rq.t_end = 1.0;
        const memsim::PreparedRun prepared = memsim::prepare_run(plugin, rq);
        const memsim::Trajectory tr = run(prepared);
        const memsim::Waveform& source = prepared.circuit->setup().drive;
        const size_t ci = simtest::column(tr, "i"), cv = simtest::column(tr, "v"), cp = simtest::column(tr, "p.v"),
                     cn = simtest::column(tr, "n.v");
        // The start row plus 400 output intervals. The count is the same for every drive, so
        // corners in the triangle and square must not add rows.
        ASSERT_EQ(401u, tr.rows()) << c.drive;
        for (size_t r = 0; r < tr.rows(); ++r) {
            const double t = tr.at(r, 0), i = source(t) / (c.r + c.rs);
            // The absolute term is needed where the source passes through zero: there i is 0 and
            // the relative term alone would leave no tolerance.
            EXPECT_NEAR(i, tr.at(r, ci), 1e-12 * std::fabs(i) + 1e-15) << c.drive << " t = " << t;
            EXPECT_NEAR(c.r * i, tr.at(r, cv), 1e-12) << c.drive << " t = " << t;
            EXPECT_NEAR(source(t) - c.rs * i, tr.at(r, cp), 1e-12) << c.drive << " t = " << t;
            EXPECT_EQ(0.0, tr.at(r, cn));
        }
        // One restart per breakpoint up to t = 1, no more and no fewer; a source without
        // breakpoints must run through without restarting.
        EXPECT_EQ(static_cast<long>(source.breakpoints(1.0).size()), tr.stats.restarts) << c.drive;
    }
}

TEST(TestCircuit, StatesStartAtTheParameterNamedAfterThem)
{
    SIM_REQUIRE(plugin, "Memristive_devices_example");
    RunRequest rq;
    // All five values differ, so two states that swapped their start parameters would be noticed.
    rq.params = {{"x1_0", 0.25}, {"x2_0", -0.5}, {"x3_0", 0.125}, {"x4_0", 2.0}, {"x5_0", 3.0}};
    rq.t_end = 0.1;
    const memsim::PreparedRun prepared = memsim::prepare_run(plugin, rq);
    const memsim::Trajectory tr = run(prepared);
    EXPECT_EQ((std::vector<std::string>{"x1_0", "x2_0", "x3_0", "x4_0", "x5_0"}), tr.initial_from);
    // The first two characters of the parameter name give the state's column, x1 from x1_0, which
    // works only while state names have two characters. This check also holds the sign of x2,
    // which M loses by squaring it.
    for (const auto& [name, value] : rq.params) EXPECT_EQ(value, tr.at(0, simtest::column(tr, name.substr(0, 2))));
    // M = x1 + x2^2 + x3 + x4^2 + x5 is solved from the start values.
    EXPECT_NEAR(0.25 + 0.25 + 0.125 + 4.0 + 3.0, tr.at(0, simtest::column(tr, "M")), 1e-12);
}

TEST(TestCircuit, StartParameterWithoutSuffixZero)
{
    SIM_REQUIRE(plugin, "HPmemristor");
    RunRequest rq;
    rq.params = {{"w0", 3e-9}};
    // Only the first row is examined, so a short run is enough.
    rq.t_end = 0.01;
    const memsim::Trajectory tr = run(memsim::prepare_run(plugin, rq));
    EXPECT_EQ(std::vector<std::string>{"w0"}, tr.initial_from);
    EXPECT_EQ(3e-9, tr.at(0, simtest::column(tr, "w")));
}

TEST(TestCircuit, CircuitsThatCannotBeFormedOrSolvedAreErrors)
{
    SIM_REQUIRE(negresistor, "negresistor");
    // Preparing and simulating share one try block, so a case passes whichever of the two throws,
    // provided the message contains the given text. A missing error is recorded without ending the
    // test, and the later cases still run.
    auto expect_error = [](const std::shared_ptr<memhost::Plugin>& p, RunRequest rq, const std::string& message) {
        try {
            const memsim::PreparedRun prepared = memsim::prepare_run(p, rq);
            memsim::simulate(*prepared.circuit, prepared.options);
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    RunRequest shorted; // R = 0 and no series resistor: v = 0 and v = source(t)
    shorted.no_preset = true;
    shorted.drive = "sine:amp=1,freq=1";
    // The current appears in neither equation, so nothing determines it.
    expect_error(negresistor, shorted, "singular");
    RunRequest unknown;
    unknown.params = {{"Q", 1.0}};
    expect_error(negresistor, unknown, "\"Q\" is not a parameter of negresistor");
    RunRequest extra_control;
    extra_control.controls = {{"vT", "dc:value=1"}};
    expect_error(negresistor, extra_control, "no control input named \"vT\"");
    RunRequest negative_rs;
    negative_rs.series_resistance = -1.0;
    expect_error(negresistor, negative_rs, "series resistance");

    SIM_REQUIRE(sw, "controlled_negswitch");
    RunRequest no_control;
    // Without the preset nothing supplies a waveform for vT, and the run must be refused instead
    // of assuming a value.
    no_control.no_preset = true;
    expect_error(sw, no_control, "control input \"vT\"");
    RunRequest unnamed; // an unnamed control waveform drives the one control input
    unnamed.controls = {{"", "dc:value=-1"}};
    unnamed.t_end = 0.1;
    const memsim::PreparedRun prepared = memsim::prepare_run(sw, unnamed);
    const memsim::Trajectory tr = run(prepared);
    // A 1 Hz sine of amplitude 1 would read about 0.59 at t = 0.1, so -1 shows that the requested
    // constant is in use.
    EXPECT_EQ(-1.0, tr.at(tr.rows() - 1, simtest::column(tr, "vT")));
}

} // namespace
