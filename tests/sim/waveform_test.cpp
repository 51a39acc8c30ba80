// Source waveforms: values, breakpoints and the errors of bad texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "sim_support.h"
#include "waveform.h"

namespace {

using memsim::Waveform;
using memsim::WaveformError;
constexpr double kPi = 3.14159265358979323846;

// With phase=90 the sine starts at its crest, so the value held before the delay is offset + amp =
// 2.5. At t = 0.13 only the 0.03 s since the delay count towards the angle, and the phase, given
// in degrees, enters as pi/2.
TEST(Waveform, SineFollowsItsFormula)
{
    const Waveform w = Waveform::parse("sine:amp=2,freq=5,offset=0.5,phase=90,delay=0.1");
    EXPECT_DOUBLE_EQ(0.5 + 2.0, w(0.0)); // before the delay: the value at the start phase
    EXPECT_DOUBLE_EQ(0.5 + 2.0, w(0.1));
    EXPECT_NEAR(0.5 + 2.0 * std::sin(2 * kPi * 5 * 0.03 + kPi / 2), w(0.13), 1e-12);
    // The end of the delay is the one kink up to t = 1. The time scale is a period, 1/5 s, and the
    // peak adds the offset to the amplitude.
    EXPECT_EQ(std::vector<double>{0.1}, w.breakpoints(1.0));
    EXPECT_DOUBLE_EQ(0.2, w.time_scale());
    EXPECT_DOUBLE_EQ(2.5, w.peak(1.0));
}

TEST(Waveform, TriangleRisesToItsPeakAtAQuarterPeriod)
{
    const Waveform w = Waveform::parse("triangle:amp=3,freq=2");
    // A period lasts 0.5 s, so the peak comes at 0.125 and the trough at 0.375; 0.0625 is halfway
    // up the first rise and gives 1.5.
    const struct {
        double t, v;
    } cases[] = {{0.0, 0.0}, {0.125, 3.0}, {0.25, 0.0}, {0.375, -3.0}, {0.5, 0.0}, {0.0625, 1.5}};
    for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << "t = " << c.t;
    // The kinks are the peaks and troughs, half a period apart; the zero crossings lie on straight
    // segments and are not listed.
    EXPECT_EQ((std::vector<double>{0.125, 0.375, 0.625, 0.875}), w.breakpoints(1.0));
}

TEST(Waveform, SquareHasLinearEdgesAndStartsAtZero)
{
    // Period 1, edges of 0.1 centred on tau = 0 and tau = duty = 0.5.
    const Waveform w = Waveform::parse("square:amp=1,freq=1,rise=0.1");
    // The rising edge runs from -0.05 to 0.05, so t = 0 meets it midway at 0 and t = 0.025 gives
    // 0.025 / 0.05 = 0.5. The next one begins at 0.95, which puts 0.975 a quarter of the way from
    // -1 to 1, at -0.5.
    const struct {
        double t, v;
    } cases[] = {{0.0, 0.0}, {0.025, 0.5}, {0.05, 1.0}, {0.3, 1.0}, {0.5, 0.0}, {0.525, -0.5}, {0.7, -1.0}, {0.975, -0.5}, {1.0, 0.0}};
    for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << "t = " << c.t;
    // Both ends of an edge are kinks, its centre is not. The edge around 0 contributes only its
    // end and the one around 1 only its start, since their other ends fall outside 0 .. 1. The
    // vectors compare exactly, without the tolerance the values get.
    EXPECT_EQ((std::vector<double>{0.05, 0.45, 0.55, 0.95}), w.breakpoints(1.0));
}

TEST(Waveform, PwlInterpolatesAndHoldsItsEnds)
{
    const std::string file = simtest::temp_dir() + "/pwl_ok.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before parse reads it.
    std::ofstream(file) << "# time value\n0.1, 1\n0.3 -1   # comment\n\n0.4 5\n";
    const Waveform w = Waveform::parse("pwl:" + file);
    // t = 0.2 is midway between 1 and -1, hence 0; t = 0.35 is midway between -1 and 5, hence 2.
    const struct {
        double t, v;
    } cases[] = {{0.0, 1.0}, {0.1, 1.0}, {0.2, 0.0}, {0.35, 2.0}, {0.4, 5.0}, {9.0, 5.0}};
    for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << "t = " << c.t;
    // The first point is a kink because the held value gives way to a slope there; 0.4 lies past
    // the requested end of 0.35 and is left out.
    EXPECT_EQ((std::vector<double>{0.1, 0.3}), w.breakpoints(0.35));
    EXPECT_DOUBLE_EQ(5.0, w.peak(1.0));
}

TEST(Waveform, PwlFilesTakeAHeaderAndCommasSpacesOrTabs)
{
    // Each file describes the same ramp 0 -> 2 V over 0 .. 4 ms, then -> 0 at 8 ms.
    const struct {
        std::string name, body;
    } files[] = {
        {"spaces", "0 0\n4e-3 2\n8e-3 0\n"},
        {"commas", "0,0\n0.004,2\n0.008,0\n"},
        {"tabs and crlf", "0\t0\r\n4m\t2\r\n8m\t0\r\n"},
        {"header", "time [s], value [V]\n0, 0\n4ms, 2V\n8ms, 0V\n"},
        {"comments", "# ramp\n\n0 , 0   # start\n  4m ,\t2\n8m 0"},
    };
    for (const auto& f : files) {
        // The path contains a space, and file() must still return it unchanged.
        const std::string file = simtest::temp_dir() + "/pwl " + f.name + ".txt";
        std::ofstream(file) << f.body;
        const Waveform w = Waveform::parse("pwl:" + file);
        EXPECT_EQ(file, w.file()) << f.name;
        // The ramp climbs 0.5 V per ms, so 1 ms gives 0.5; 6 ms is halfway down and gives 1.
        const struct {
            double t, v;
        } cases[] = {{0.0, 0.0}, {1e-3, 0.5}, {4e-3, 2.0}, {6e-3, 1.0}, {1.0, 0.0}};
        for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << f.name << " at t = " << c.t;
        // The pair at time 0 is not reported as a breakpoint, unlike a first pair at a later time.
        EXPECT_EQ((std::vector<double>{4e-3, 8e-3}), w.breakpoints(1.0)) << f.name;
    }
}

TEST(Waveform, BreakpointsStopAtTheirLimit)
{
    // triangle:freq=1 kinks at k + 1/4 and k + 3/4: 2 per period. Up to
    // t_end = 499998 that is 999996 kinks (the periods counted with one to
    // spare stay within 1000000); up to 500000 the count is over the limit.
    const Waveform w = Waveform::parse("triangle:amp=1,freq=1");
    // The last period starts at 499997, so its second kink, at 499997.75, still falls within
    // t_end.
    const std::vector<double> b = w.breakpoints(499998);
    ASSERT_EQ(999996u, b.size());
    EXPECT_DOUBLE_EQ(0.25, b.front());
    EXPECT_DOUBLE_EQ(499997.75, b.back());
    // 1e300 periods are beyond any 64-bit count, yet must end in the same error as 500000.
    for (double t_end : {500000.0, 1e300}) {
        try {
            w.breakpoints(t_end);
            ADD_FAILURE() << "t_end " << t_end << " was accepted";
        } catch (const WaveformError& e) {
            EXPECT_NE(std::string(e.what()).find("more than the limit of 1000000 kinks"), std::string::npos) << e.what();
        }
    }
}

TEST(Waveform, BadTextsGetOneClearMessage)
{
    const std::string bad_pwl = simtest::temp_dir() + "/pwl_bad.txt";
    std::ofstream(bad_pwl) << "0 1\n0 2\n";
    const std::string one_column = simtest::temp_dir() + "/pwl_one.txt";
    std::ofstream(one_column) << "0\n";
    // Only the first line may be a header.
    const std::string late_header = simtest::temp_dir() + "/pwl_late_header.txt";
    std::ofstream(late_header) << "0 1\ntime value\n";
    const std::string header_only = simtest::temp_dir() + "/pwl_header_only.txt";
    std::ofstream(header_only) << "time value\n";
    // One pair more than the limit of 1000000.
    const std::string long_pwl = simtest::temp_dir() + "/pwl_long.txt";
    {
        // The stream has its own block so that the file is complete before it is parsed below. k
        // runs to 1000000 inclusive with increasing times, so only the count can be refused.
        std::ofstream out(long_pwl);
        for (int k = 0; k <= 1000000; ++k) out << k << " 0\n";
    }
    // Each message is a fragment searched for in what(), so the wording around it may change. An
    // unknown key (ampl) and a key without a value share one message, while 1e999, well formed but
    // too large for a double, is told apart from text that is no number.
    const struct {
        std::string text, message;
    } cases[] = {
        {"wobble:amp=1", "unknown waveform"},
        {"sine:amp=x", "sine amp: \"x\" is not a number"},
        {"sine:amp=1e999", "sine amp: \"1e999\" is out of range"},
        {"sine:ampl=1", "key among"},
        {"sine:amp", "key among"},
        {"sine:freq=0", "freq must be positive"},
        {"sine:delay=-1", "delay must not be negative"},
        {"square:duty=0.999", "duty must leave room"},
        {"square:rise=0", "rise must be positive"},
        {"pwl:", "needs a file"},
        {"pwl:/nonexistent/file", "cannot read"},
        {"pwl:" + bad_pwl, "times must increase"},
        {"pwl:" + one_column, "two numbers"},
        {"pwl:" + late_header, "line 2 time: \"time\" is not a number"},
        {"pwl:" + header_only, "holds no time/value pair"},
        {"pwl:" + long_pwl, "holds more than the limit of 1000000 time/value pairs"},
        {"pwl:/dev/null", "is a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        try {
            Waveform::parse(c.text);
            // Reached only when parse accepts the text; the failure is non-fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const WaveformError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

} // namespace
