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

TEST(Waveform, SineFollowsItsFormula)
{
    const Waveform w = Waveform::parse("sine:amp=2,freq=5,offset=0.5,phase=90,delay=0.1");
    EXPECT_DOUBLE_EQ(0.5 + 2.0, w(0.0)); // before the delay: the value at the start phase
    EXPECT_DOUBLE_EQ(0.5 + 2.0, w(0.1));
    EXPECT_NEAR(0.5 + 2.0 * std::sin(2 * kPi * 5 * 0.03 + kPi / 2), w(0.13), 1e-12);
    EXPECT_EQ(std::vector<double>{0.1}, w.breakpoints(1.0));
    EXPECT_DOUBLE_EQ(0.2, w.time_scale());
    EXPECT_DOUBLE_EQ(2.5, w.peak(1.0));
}

TEST(Waveform, TriangleRisesToItsPeakAtAQuarterPeriod)
{
    const Waveform w = Waveform::parse("triangle:amp=3,freq=2");
    const struct {
        double t, v;
    } cases[] = {{0.0, 0.0}, {0.125, 3.0}, {0.25, 0.0}, {0.375, -3.0}, {0.5, 0.0}, {0.0625, 1.5}};
    for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << "t = " << c.t;
    EXPECT_EQ((std::vector<double>{0.125, 0.375, 0.625, 0.875}), w.breakpoints(1.0));
}

TEST(Waveform, SquareHasLinearEdgesAndStartsAtZero)
{
    // Period 1, edges of 0.1 centred on tau = 0 and tau = duty = 0.5.
    const Waveform w = Waveform::parse("square:amp=1,freq=1,rise=0.1");
    const struct {
        double t, v;
    } cases[] = {{0.0, 0.0}, {0.025, 0.5}, {0.05, 1.0}, {0.3, 1.0}, {0.5, 0.0}, {0.525, -0.5}, {0.7, -1.0}, {0.975, -0.5}, {1.0, 0.0}};
    for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << "t = " << c.t;
    EXPECT_EQ((std::vector<double>{0.05, 0.45, 0.55, 0.95}), w.breakpoints(1.0));
}

TEST(Waveform, PwlInterpolatesAndHoldsItsEnds)
{
    const std::string file = simtest::temp_dir() + "/pwl_ok.txt";
    std::ofstream(file) << "# time value\n0.1, 1\n0.3 -1   # comment\n\n0.4 5\n";
    const Waveform w = Waveform::parse("pwl:" + file);
    const struct {
        double t, v;
    } cases[] = {{0.0, 1.0}, {0.1, 1.0}, {0.2, 0.0}, {0.35, 2.0}, {0.4, 5.0}, {9.0, 5.0}};
    for (const auto& c : cases) EXPECT_NEAR(c.v, w(c.t), 1e-12) << "t = " << c.t;
    EXPECT_EQ((std::vector<double>{0.1, 0.3}), w.breakpoints(0.35));
    EXPECT_DOUBLE_EQ(5.0, w.peak(1.0));
}

TEST(Waveform, BadTextsGetOneClearMessage)
{
    const std::string bad_pwl = simtest::temp_dir() + "/pwl_bad.txt";
    std::ofstream(bad_pwl) << "0 1\n0 2\n";
    const std::string one_column = simtest::temp_dir() + "/pwl_one.txt";
    std::ofstream(one_column) << "0\n";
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
    };
    for (const auto& c : cases) {
        try {
            Waveform::parse(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const WaveformError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

} // namespace
