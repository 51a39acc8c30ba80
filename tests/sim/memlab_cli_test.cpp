// memlab as a user runs it: each command's output, and one clear message on
// stderr with exit status 1 (never a crash) for every kind of bad input.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "sim_support.h"

namespace {

using Result = simtest::MemlabResult;
using simtest::slurp;

Result memlab(const std::vector<std::string>& args) { return simtest::run_memlab(args); }

TEST(MemlabCli, BadInputGetsOneMessageAndStatusOne)
{
    SIM_REQUIRE(negresistor, "negresistor");
    const std::string dir = simtest::temp_dir();
    std::ofstream(dir + "/bad.json") << "{ not json";
    std::ofstream(dir + "/not_a_plugin.so") << "plain text";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"describe", "nosuch"}, "no built plug-in named \"nosuch\""},
        {{"describe", "negresistor", "--target", "win99"}, "for target win99"},
        {{"describe", dir + "/missing.so"}, "file not found"},
        {{"simulate", "negresistor", "--param", "Q=1"}, "\"Q\" is not a parameter of negresistor"},
        {{"simulate", "negresistor", "--param", "R=abc"}, "--param R: \"abc\" is not a number"},
        {{"simulate", "negresistor", "--param", "R"}, "expected NAME=VALUE"},
        {{"simulate", "negresistor", "--drive", "sine:amp=x"}, "sine amp: \"x\" is not a number"},
        {{"simulate", "negresistor", "--drive", "wobble"}, "unknown waveform"},
        {{"simulate", "negresistor", "--drive", "pwl:" + dir + "/missing.txt"}, "cannot read"},
        {{"simulate", "negresistor", "--preset", "nosuch"}, "has no preset \"nosuch\""},
        {{"simulate", "negresistor", "--preset", dir + "/bad.json"}, "not valid JSON"},
        {{"simulate", "negresistor", "--t-end", "-1"}, "end time must be positive"},
        {{"simulate", "negresistor", "--rtol", "0"}, "--rtol 0 is outside the range"},
        {{"simulate", "negresistor", "--control", "dc:value=1"}, "control inputs"},
        {{"simulate", "negresistor", "--no-preset"}, "singular"},
        {{"simulate", "negresistor", "--out", dir + "/no/such/dir/x.csv"}, "cannot write"},
        {{"eval", "negresistor", "--input", "zz=1"}, "\"zz\" is not an input"},
        {{"eval", "negresistor", "--modes", "01"}, "has no mode flags"},
        {{"eval", "negresistor", "--param", "Q=1"}, "\"Q\" is not a parameter"},
        {{"check", "negresistor", "--derivative-exception", "0"}, "expected EQUATION,INPUT"},
        {{"gallery", "--out", dir + "/bad.json"}, "is not a folder"},
        {{"sweep", "negresistor", "--grid", "R=1:2"}, "--grid \"R=1:2\": expected NAME=FROM:TO:COUNT[,log]"},
        {{"sweep", "negresistor", "--grid", "Q=1:2:2"}, "\"Q\" is not a parameter of negresistor"},
        {{"sweep", "negresistor", "--sample", "R=normal(1,2"}, "expected NAME=normal(MU,SIGMA)"},
        {{"sweep", "negresistor", "--grid", "R=1:2:2", "--plot", dir + "/x.gif"}, "give a file ending in .svg, .png or .pdf"},
        {{"sweep", "negresistor", "--runs", "0"}, "--runs 0: give a whole number from 1 to"},
        {{"sweep", "negresistor", "--grid", "R=-1k:-2k:2", "--out", dir + "/never.csv", "--plot", dir + "/a.svg", "--against", "Q"},
         "--against \"Q\": not a swept key (R, ...)"},
        {{"sweep", "negresistor", "--grid", "R=1:1e4:1k", "--runs", "100k"}, "the sweep has more than 10000000 runs"},
        {{"sweep", "negresistor", "--grid", "R=-1k:-2k:2", "--out", dir + "/t.csv", "--plot", dir + "/t.svg", "--figure", "area"},
         "--figure \"area\": not a figure of the table"},
        {{"sweep", "negresistor", "--drive", "wobble"}, "unknown waveform"},
    };
    for (const auto& c : cases) {
        const Result r = memlab(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(1, r.status) << shown << "\n"
                               << r.err;
        EXPECT_EQ(0u, r.err.rfind("memlab: ", 0)) << shown << "\n"
                                                  << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << shown << "\n"
                                                                   << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n"
                                                            << r.err;
    }
    // A plot that cannot be drawn is refused before the sweep writes its table.
    EXPECT_FALSE(std::filesystem::exists(dir + "/never.csv"));
}

TEST(MemlabCli, CheckReportsAndSetsTheStatus)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string bad = simtest::temp_dir() + "/not_a_plugin.so";
    std::ofstream(bad) << "plain text";
    const Result broken = memlab({"check", bad});
    EXPECT_EQ(1, broken.status);
    EXPECT_NE(broken.out.find("not a shared library"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("NOT conforming"), std::string::npos) << broken.out;
    const Result good = memlab({"check", "negresistor"});
    EXPECT_EQ(0, good.status) << good.out;
    EXPECT_NE(good.out.find("\nconforming"), std::string::npos) << good.out;

    // A derivative that differs from the finite difference on purpose: at
    // i = 0 the divisor of my_memristor_3's state law is replaced by 1e-16,
    // while its quotient-rule d/dv is a zero. The deliverable's profile
    // excepts that entry; naming it again changes nothing.
    SIM_REQUIRE(special, "my_memristor_3");
    EXPECT_EQ(0, memlab({"check", "my_memristor_3"}).status);
    EXPECT_EQ(0, memlab({"check", "my_memristor_3", "--derivative-exception", "0,4"}).status);

    // --param overrides the profile: a non-integer 2*pp brings back the window
    // derivative whose sign differs from the residual's slope at negative bases.
    SIM_REQUIRE(biolek, "HPmemristor_Biolek");
    EXPECT_EQ(0, memlab({"check", "HPmemristor_Biolek"}).status);
    const Result fractional = memlab({"check", "HPmemristor_Biolek", "--param", "pp=1.25"});
    EXPECT_EQ(1, fractional.status);
    EXPECT_NE(fractional.out.find("finite difference"), std::string::npos) << fractional.out;
}

TEST(MemlabCli, UsageErrorsAndHelp)
{
    // Parse errors follow the one convention: status 1, one line "memlab: ...".
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "subcommand"},
        {{"simulate", "negresistor", "--colour", "red"}, "--colour"},
        {{"simulate"}, "plugin is required"},
        {{"simulate", "negresistor", "--t-end"}, "--t-end"},
        {{"describe", "negresistor", "extra"}, "extra"},
    };
    for (const auto& c : cases) {
        const Result r = memlab(c.args);
        EXPECT_EQ(1, r.status) << c.message << ": " << r.err;
        EXPECT_EQ(0u, r.err.rfind("memlab: ", 0)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    for (const char* cmd : {"list", "describe", "check", "eval", "simulate", "gallery"}) {
        const Result help = memlab({cmd, "--help"});
        EXPECT_EQ(0, help.status) << cmd;
        EXPECT_NE(help.out.find("--help"), std::string::npos) << cmd;
    }
}

TEST(MemlabCli, DescribeJsonReadsTheRegistration)
{
    SIM_REQUIRE(plugin, "negresistor");
    const Result r = memlab({"describe", "negresistor", "--json"});
    ASSERT_EQ(0, r.status) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const memhost::Registration& reg = plugin->registration();
    ASSERT_EQ(reg.inputs.size(), j["inputs"].size());
    for (size_t k = 0; k < reg.inputs.size(); ++k) EXPECT_EQ(reg.inputs[k], j["inputs"][k]["name"]);
    EXPECT_EQ(memhost::Instance(plugin, {}).parameter_names().size(), j["parameters"].size());
    ASSERT_EQ(reg.equations.size(), j["equations"].size());
    EXPECT_EQ(reg.equations[0].range.text(), j["equations"][0]["range"]["text"]);
    EXPECT_EQ(reg.n_modes, j["modes"]);
}

TEST(MemlabCli, EvalWritesEveryMethodAtThePoint)
{
    SIM_REQUIRE(plugin, "negresistor");
    const Result r = memlab({"eval", "negresistor", "--param", "R=5", "--input", "i=2"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(r.out.find("eqn_c1     [0, 0, 0, -5, 1]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("eqn_tdf_p  [3,4]"), std::string::npos) << r.out;

    SIM_REQUIRE(sw, "controlled_negswitch");
    // vT = 0 is below the threshold 1: the switch is closed, F = v - i R_closed.
    const Result closed = memlab({"eval", "controlled_negswitch", "--param", "R_closed=10", "--param", "Threshold=1",
                                  "--input", "i=0.5", "--input", "v=2"});
    ASSERT_EQ(0, closed.status) << closed.err;
    EXPECT_NE(closed.out.find("mode flags (eqn_mode)  1"), std::string::npos) << closed.out;
    EXPECT_NE(closed.out.find("eqn_f      -3"), std::string::npos) << closed.out;
    const Result forced = memlab({"eval", "controlled_negswitch", "--param", "G_open=0.5", "--modes", "0", "--input", "i=0.5",
                                  "--input", "v=2"});
    ASSERT_EQ(0, forced.status) << forced.err;
    EXPECT_NE(forced.out.find("eqn_f      1"), std::string::npos) << forced.out; // v - i / G_open
    EXPECT_EQ(1, memlab({"eval", "controlled_negswitch", "--modes", "2"}).status);
}

TEST(MemlabCli, SimulateWritesCsvAndPlot)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = simtest::temp_dir();
    const Result r = memlab({"simulate", "negresistor", "--points", "50", "--out", dir + "/run.csv", "--plot", dir + "/run.svg"});
    ASSERT_EQ(0, r.status) << r.err;
    std::ifstream csv(dir + "/run.csv");
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ("time,p.v,n.v,i,v,event", header);
    int rows = 0;
    for (std::string line; std::getline(csv, line);) ++rows;
    EXPECT_EQ(51, rows);
    EXPECT_NE(slurp(dir + "/run.svg").find("<svg"), std::string::npos);
    EXPECT_NE(r.out.find("peak current"), std::string::npos);
}

// The table of a grid over negresistor (v = R i): peak current A / (R + Rs)
// with the preset's Rs = 2000; one plot against the grid key, one histogram.
TEST(MemlabCli, SweepWritesTheTableWaveformsAndPlots)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = simtest::temp_dir() + "/sweep";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const Result r = memlab({"sweep", "negresistor", "--grid", "drive.amp=1:2:2", "--grid", "R=-1000:-500:2", "--jobs", "2",
                             "--points", "40", "--out", dir + "/t.csv", "--waveforms", dir + "/w", "--plot", dir + "/t.svg"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(r.out.find("negresistor: 4 runs, 0 failed"), std::string::npos) << r.out;
    std::ifstream csv(dir + "/t.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ("index,drive.amp,R,peak_current,loop_area,pinch_current,events,mode_changes,steps,status,message", line);
    const double expected[4][3] = {{1, -1000, 1.0 / 1000}, {1, -500, 1.0 / 1500}, {2, -1000, 2.0 / 1000}, {2, -500, 2.0 / 1500}};
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(std::getline(csv, line)) << k;
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        ASSERT_GE(f.size(), 10u) << line;
        EXPECT_EQ(std::to_string(k), f[0]);
        EXPECT_EQ(expected[k][0], std::stod(f[1])) << line;
        EXPECT_EQ(expected[k][1], std::stod(f[2])) << line;
        EXPECT_NEAR(expected[k][2], std::stod(f[3]), 1e-9 * expected[k][2]) << line;
        EXPECT_EQ("ok", f[9]) << line;
        std::ifstream wave(dir + "/w/run_" + std::to_string(k) + ".csv");
        std::string header;
        std::getline(wave, header);
        EXPECT_EQ("time,p.v,n.v,i,v,event", header) << k;
    }
    EXPECT_FALSE(std::getline(csv, line)) << line;
    EXPECT_NE(slurp(dir + "/t.svg").find("<svg"), std::string::npos);

    // Samples only: a histogram; without --out the table goes to stdout.
    const Result h = memlab({"sweep", "negresistor", "--sample", "R=uniform(-1500,-500)", "--runs", "30", "--seed", "9",
                             "--out", dir + "/h.csv", "--plot", dir + "/h.png", "--figure", "peak_current"});
    ASSERT_EQ(0, h.status) << h.err;
    EXPECT_EQ(slurp(dir + "/h.png").substr(1, 3), "PNG");
    // A sampled key on the x axis instead of the histogram.
    const Result a = memlab({"sweep", "negresistor", "--sample", "R=uniform(-1500,-500)", "--runs", "30", "--out", dir + "/a.csv",
                             "--plot", dir + "/a.svg", "--against", "R"});
    ASSERT_EQ(0, a.status) << a.err;
    EXPECT_NE(slurp(dir + "/a.svg").find("<svg"), std::string::npos);
    const Result s = memlab({"sweep", "negresistor", "--sample", "R=uniform(-1500,-500)", "--runs", "30", "--seed", "9"});
    ASSERT_EQ(0, s.status) << s.err;
    EXPECT_EQ(s.out, slurp(dir + "/h.csv"));
    EXPECT_NE(s.err.find("negresistor: 30 runs, 0 failed"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("runs/s"), std::string::npos) << "a progress line without a terminal: " << s.err;
}

// On a terminal (script(1) gives the run one) a progress line counts the
// runs up to the last, and the failed one: R = -2000 against the preset's
// 2 kOhm series resistor leaves the circuit singular.
TEST(MemlabCli, SweepShowsProgressOnATerminal)
{
    SIM_REQUIRE(plugin, "negresistor");
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string dir = simtest::temp_dir();
    const std::string cmd = std::string(ML_MEMLAB) + " sweep negresistor --grid R=-2000:-500:40 --jobs 2 --out " + dir + "/p.csv";
    const int raw = std::system(("script -qec '" + cmd + "' /dev/null >" + dir + "/tty.txt 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp(dir + "/tty.txt");
    const std::string screen = slurp(dir + "/tty.txt");
    EXPECT_NE(screen.find("\rruns 40/40, failed 1, "), std::string::npos) << screen;
    EXPECT_NE(screen.find("negresistor: 40 runs, 1 failed"), std::string::npos) << screen;
    EXPECT_NE(screen.find("run 0: at t = 0: no consistent values of the algebraic inputs"), std::string::npos) << screen;
}

TEST(MemlabCli, GalleryPagesEveryBuiltDeliverable)
{
    const std::string dir = simtest::temp_dir() + "/gallery";
    std::filesystem::remove_all(dir);
    const Result r = memlab({"gallery", "--out", dir});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string page = slurp(dir + "/index.html");
    std::set<std::string> names;
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) names.insert(p.name);
    for (const std::string& name : names) {
        EXPECT_NE(page.find("<section id=\"" + name + "\">"), std::string::npos) << name;
        EXPECT_NE(slurp(dir + "/" + name + ".svg").find("<svg"), std::string::npos) << name;
    }
    EXPECT_NE(r.out.find(dir + "/index.html"), std::string::npos) << r.out;
}

} // namespace
