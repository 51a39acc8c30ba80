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

using Result = simtest::ProgramResult;
using simtest::slurp;

Result memlab(const std::vector<std::string>& args) { return simtest::run_program(ML_MEMLAB, args); }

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
    const Result none = memlab({});
    EXPECT_NE(0, none.status);
    EXPECT_NE(-1, none.status);
    const Result unknown = memlab({"simulate", "negresistor", "--colour", "red"});
    EXPECT_NE(0, unknown.status);
    EXPECT_NE(-1, unknown.status);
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
