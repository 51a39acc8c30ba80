// What a run tells its user: a failure names the time reached, the device,
// the last step, the unknown and signal involved and what to try; a state
// leaving its declared range is a warning (an error under --strict);
// preset ranges with parameter names as bounds, and their faults.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/wait.h>

#include "preset.h"
#include "sim_support.h"

namespace {

using memsim::RunRequest;

TEST(RunReports, FailureSaysWhereTheRunGotAndWhatToTry)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    memsim::PreparedRun r = memsim::prepare_run(plugin, {});
    r.options.max_steps = 100; // the preset needs about 260 (and its largest step, t_end / 50, at least 50)
    try {
        memsim::simulate(*r.circuit, r.options);
        FAIL() << "100 steps did not stop the run";
    } catch (const memsim::SimError& e) {
        const std::string m = e.what();
        std::smatch at;
        ASSERT_TRUE(std::regex_search(m, at, std::regex("failed at t = ([0-9.e+-]+)"))) << m;
        EXPECT_GT(std::stod(at[1].str()), 0.05) << "the time reached, not the start: " << m;
        EXPECT_NE(m.find("more than 100 steps"), std::string::npos) << m;
        EXPECT_NE(m.find("--max-steps (now 100)"), std::string::npos) << m;
        EXPECT_TRUE(std::regex_search(m, std::regex("last step [0-9]"))) << m;
        EXPECT_NE(m.find("memristor.HPmemristor_Joglekar"), std::string::npos) << "the device: " << m;
        // The unknown with the largest error, the error against its
        // tolerance and, apart from it, the unknown's value (a width in
        // [0, D], D = 10 nm here).
        std::smatch error;
        ASSERT_TRUE(std::regex_search(m, error, std::regex("largest local error in \"([^\"]+)\"[^:]*: ([0-9.e+-]+) times its tolerance \\(at ([^ ]+) = ([0-9.e+-]+)\\)")))
            << m;
        EXPECT_EQ(error[1].str(), error[3].str()) << m;
        EXPECT_GE(std::stod(error[2].str()), 0.0) << m;
        const double value = std::stod(error[4].str());
        EXPECT_TRUE(value >= 0.0 && value <= 10e-9) << m;
        EXPECT_NE(m.find("signal nearest zero: zero-crossing signal"), std::string::npos) << m;
        EXPECT_NE(m.find("--rtol"), std::string::npos) << m;
        EXPECT_NE(m.find("--max-step"), std::string::npos) << m;
    }
}

// Sources at the edge of what the solver can resolve, on the linear-drift
// device: each run either succeeds with every output row on the source
// (p.v + R_series i = source(t), the source worked out here from its
// definition) or ends with a sentence of memlab's own naming the time or
// the figure at fault and what to try, never the solver's own text.
TEST(RunReports, SolverFailuresAreSentences)
{
    SIM_REQUIRE(plugin, "HPmemristor");
    const std::string dir = simtest::temp_dir();
    auto pwl = [&](const std::string& name, const std::string& body) {
        const std::string file = dir + "/" + name + ".pwl";
        std::ofstream(file) << body;
        return "pwl:" + file;
    };
    // Square wave of amplitude 1, frequency 1, edge time `rise`, from its definition.
    auto square = [](double rise) {
        return [rise](double t) {
            const double tau = t - std::floor(t), h = 0.5 * rise;
            if (tau < h) return tau / h;
            if (tau < 0.5 - h) return 1.0;
            if (tau < 0.5 + h) return 1.0 - (tau - (0.5 - h)) / h;
            if (tau < 1.0 - h) return -1.0;
            return -1.0 + (tau - (1.0 - h)) / h;
        };
    };
    // 0 to 8 us, a rise to 1 V, a drop to -1 V at 7 us, then back to 0.
    const std::string drop = "time,value\n0 0\n1e-6 1\n7e-6 1\n7.0000000001e-6 -1\n8e-6 0\n";
    auto drop_value = [](double t) {
        if (t >= 8e-6) return 0.0;
        if (t >= 7.0000000001e-6) return -1.0 + (t - 7.0000000001e-6) / (8e-6 - 7.0000000001e-6);
        if (t >= 7e-6) return 1.0 - 2.0 * (t - 7e-6) / 1e-16;
        return t >= 1e-6 ? 1.0 : t / 1e-6;
    };
    const struct {
        const char* name;
        std::string drive;
        double t_end;                         // 0: the preset's
        std::function<double(double)> source; // empty: the run must fail
        const char* says;                     // in the failure's message
    } cases[] = {
        // 1 V held: w runs up to where the memristance is 0 (w = D R_off / (R_off - R_on)).
        {"pwl of one point", pwl("one", "0 1\n"), 0, {}, "failed at t = "},
        {"pwl over 2e-300 s", pwl("tiny", "0 0\n1e-300 1\n2e-300 0\n"), 0, {}, "need "},
        {"t_end of 1e-300 s", "sine:amp=1,freq=1", 1e-300, {}, "the end time 1e-300 s is shorter"},
        {"edges of 1e-15 s", "square:amp=1,freq=1,rise=1e-15", 0, square(1e-15), ""},
        {"drop over 1e-5 s", pwl("drop5", drop), 1e-5, drop_value, ""},
        {"drop over 1e-2 s", pwl("drop2", drop), 1e-2, drop_value, ""},
    };
    for (const auto& c : cases) {
        RunRequest rq;
        rq.drive = c.drive;
        if (c.t_end > 0) rq.t_end = c.t_end;
        try {
            const memsim::PreparedRun r = memsim::prepare_run(plugin, rq);
            const memsim::Trajectory tr = memsim::simulate(*r.circuit, r.options);
            ASSERT_TRUE(c.source) << c.name << ": the run completed";
            const size_t cp = simtest::column(tr, "p.v"), ci = simtest::column(tr, "i");
            const double rs = r.circuit->setup().series_resistance;
            for (size_t k = 0; k < tr.rows(); ++k) {
                if (tr.kind[k] != memsim::Trajectory::Output) continue;
                const double t = tr.at(k, 0);
                ASSERT_NEAR(c.source(t), tr.at(k, cp) + rs * tr.at(k, ci), 1e-9) << c.name << " at t = " << t;
            }
        } catch (const std::exception& e) {
            const std::string m = e.what();
            EXPECT_FALSE(c.source) << c.name << ": " << m;
            EXPECT_NE(m.find(c.says), std::string::npos) << c.name << ": " << m;
            EXPECT_FALSE(std::regex_search(m, std::regex("IDA|tout|t0|hmin"))) << c.name << ": " << m;
            EXPECT_NE(m.find("--"), std::string::npos) << c.name << ": what to try: " << m;
        }
    }
}

TEST(RunReports, PresetRangesResolveParameterNamesAndRefuseFaults)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    const std::string dir = simtest::temp_dir();
    const std::string preset_body = R"("presets": {"p": {"parameters": {
        "R_off": {"value": 16000, "unit": "", "source": "-"}, "R_on": {"value": 100, "unit": "", "source": "-"},
        "pp": {"value": 1, "unit": "", "source": "-"}, "u_v": {"value": 1e-14, "unit": "", "source": "-"},
        "D": {"value": 1e-8, "unit": "", "source": "-"}, "w0": {"value": 2e-9, "unit": "", "source": "-"}},
        "drive": "sine:amp=1,freq=1", "t_end": 2}})";
    auto write = [&](const std::string& name, const std::string& ranges) {
        const std::string file = dir + "/" + name + ".json";
        std::ofstream(file) << R"({"component": "HPmemristor_Joglekar", "ranges": )" << ranges << ", " << preset_body << "}";
        return file;
    };
    {
        RunRequest rq;
        rq.preset = write("ok", R"({"w": [0, "D"]})");
        rq.params = {{"D", 2e-8}}; // the bound follows the parameter in force
        const memsim::PreparedRun r = memsim::prepare_run(plugin, rq);
        const memsim::StateBound b = r.circuit->setup().ranges.at("w");
        EXPECT_EQ(0.0, b.lower);
        EXPECT_EQ(2e-8, b.upper);
        RunRequest open;
        open.preset = write("open", R"({"w": [null, 1e-8]})");
        EXPECT_EQ(-HUGE_VAL, memsim::prepare_run(plugin, open).circuit->setup().ranges.at("w").lower);
    }
    const struct {
        const char* ranges;
        const char* message;
    } bad[] = {
        {R"({"w": [0]})", "range of \"w\" is not a pair [lower, upper]"},
        {R"({"w": [0, true]})", "each end is a number, a parameter name or null"},
        {R"({"w": [1, 0]})", "the lower end is not below the upper end"},
        {R"({"w": [0, "Q"]})", "names \"Q\", which preset \"p\" does not give"},
        {R"({"w": ["D", "w0"]})", "is empty with these parameters"},
        {R"({"F": [0, 1]})", "range given for \"F\", which is not a state of HPmemristor_Joglekar"},
        {R"({"nosuch": [0, 1]})", "range given for \"nosuch\", which is not a state"},
    };
    int k = 0;
    for (const auto& c : bad) {
        RunRequest rq;
        rq.preset = write("bad" + std::to_string(k++), c.ranges);
        try {
            memsim::prepare_run(plugin, rq);
            ADD_FAILURE() << c.ranges << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.ranges << ": " << e.what();
        }
    }
}

int run_memlab(const std::string& args, std::string& out)
{
    const std::string file = simtest::temp_dir() + "/reports.out";
    const int raw = std::system((std::string(ML_MEMLAB) + " " + args + " >" + file + " 2>&1").c_str());
    std::ifstream in(file);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The default preset moves w from 0.2 D to about 0.44 D: a range that ends
// at 0.3 D is left, which memlab reports, and --strict refuses.
TEST(RunReports, LeavingTheRangeIsAWarningAndUnderStrictAnError)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    const std::string file = simtest::temp_dir() + "/narrow.json";
    std::ifstream in(memsim::preset_dir() + "/HPmemristor_Joglekar.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex(R"("ranges": \{[^}]*\})"), R"("ranges": {"w": [0, 3e-9]})");
    std::ofstream(file) << text;
    std::string out;
    EXPECT_EQ(0, run_memlab("simulate HPmemristor_Joglekar --preset " + file, out)) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("warning: state w went above its range \\[0, 3e-09\\] m to 4\\.42[0-9]*e-09 m")))
        << out;
    EXPECT_EQ(1, run_memlab("simulate HPmemristor_Joglekar --strict --preset " + file, out)) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("memlab: state w went above its range .*\\(--strict\\)"))) << out;
    // Within its own range the preset runs clean under --strict.
    EXPECT_EQ(0, run_memlab("simulate HPmemristor_Joglekar --strict", out)) << out;
    EXPECT_EQ(std::string::npos, out.find("warning")) << out;
}

// --max-step bounds every step: more steps, the same waveform.
TEST(RunReports, MaxStepBoundsTheSteps)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    RunRequest rq;
    const memsim::PreparedRun base = memsim::prepare_run(plugin, rq);
    const memsim::Trajectory tr = memsim::simulate(*base.circuit, base.options);
    rq.max_step = 1e-3;
    const memsim::PreparedRun fine = memsim::prepare_run(plugin, rq);
    const memsim::Trajectory trf = memsim::simulate(*fine.circuit, fine.options);
    EXPECT_GE(trf.stats.steps, 2000) << "2 s in steps of at most 1 ms";
    for (size_t r = 1; r < trf.sample_rows(); ++r) ASSERT_LE(trf.sample(r, 0) - trf.sample(r - 1, 0), 1e-3 * (1 + 1e-12));
    const size_t cw = simtest::column(tr, "w");
    for (size_t r = 0; r < tr.rows(); ++r) EXPECT_NEAR(tr.at(r, cw), trf.at(r, cw), 1e-6 * 1e-8) << "t = " << tr.at(r, 0);
    for (double bad : {0.0, -1.0, HUGE_VAL}) {
        rq.max_step = bad;
        EXPECT_THROW(memsim::prepare_run(plugin, rq), memsim::SimError) << bad;
    }
}

} // namespace
