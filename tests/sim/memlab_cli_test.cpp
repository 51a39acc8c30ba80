// memlab as a user runs it: each command's output, and one clear message on
// stderr with exit status 1 (never a crash) for every kind of bad input.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "binary_info.h"
#include "sim_support.h"

namespace {

using Result = simtest::MemlabResult;
using simtest::slurp;

Result memlab(const std::vector<std::string>& args) { return simtest::run_memlab(args); }

// The fields of one CSV line without quotes.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    return f;
}

TEST(MemlabCli, BadInputGetsOneMessageAndStatusOne)
{
    SIM_REQUIRE(negresistor, "negresistor");
    const std::string dir = simtest::temp_dir();
    std::ofstream(dir + "/bad.json") << "{ not json";
    std::ofstream(dir + "/not_a_plugin.so") << "plain text";
    std::ofstream(dir + "/rc.cir") << "rc\n.param r=1k\nV1 a 0 DC 1\nR1 a b {r}\nC1 b 0 1u\n.tran 1u 1m\n.save i(v1)\n.end\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"describe", "nosuch"}, "no built plug-in named \"nosuch\""},
        {{"describe", "negresistor", "--target", "win99"}, "for target win99"},
        {{"describe", dir + "/missing.so"}, "file not found"},
        {{"simulate", "negresistor", "--param", "Q=1"}, "\"Q\" is not a parameter of negresistor"},
        {{"simulate", "negresistor", "--param", "R=abc"}, "--param R: \"abc\" is not a number"},
        {{"simulate", "negresistor", "--param", "R=1.2.3"}, "\"1.2.3\" is not a number"},
        {{"simulate", "negresistor", "--param", "R=1e999"}, "\"1e999\" is out of range"},
        {{"simulate", "negresistor", "--param", "R="}, "\"\" is not a number"},
        {{"eval", "negresistor", "--input", "v=k"}, "--input v: \"k\" is not a number"},
        {{"simulate", "negresistor", "--t-end", "2 ms"}, "--t-end: \"2 ms\" is not a number"},
        {{"simulate", "negresistor", "--atol", "1e-9x2"}, "--atol: \"1e-9x2\" is not a number"},
        {{"simulate", "negresistor", "--points", "2.5"}, "--points 2.5: give a whole number"},
        {{"simulate", "negresistor", "--points", "0"}, "--points 0: give a whole number"},
        {{"eval", "negresistor", "--preset", "nosuch"}, "has no preset \"nosuch\""},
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
        {{"sweep", dir + "/rc.cir", "--grid", "tau=1:2:2"}, "\"tau\" is not a .param of the deck"},
        {{"sweep", dir + "/rc.cir", "--grid", "r=1k:2k:2", "--plot", dir + "/rc.svg"}, "a deck sweep takes --grid"},
        {{"sweep", "negresistor", "--save", "i(v1)"}, "--save: only a deck sweep"},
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

// A plug-in writing past its eqn_df output, or leaving part of it
// unwritten, ends `simulate` and `run` with the checked call's verdict (not
// with what the faulty output does to the solve: with R left at 0 the
// equations are also singular), status 1, and no output file.
TEST(MemlabCli, SimulateAndRunGiveTheCheckedCallsVerdict)
{
    const std::string dir = simtest::temp_dir();
    const struct {
        const char* fixture;
        const char* verdict;
    } cases[] = {
        {"overrun", "eqn_df of equation 0 writes past its output"},
        {"unwritten", "eqn_df of equation 0 leaves element 1 of its output unwritten"},
    };
    for (const auto& c : cases) {
        const std::string so = mltest::fixture(c.fixture), csv = dir + "/" + c.fixture + ".csv";
        for (const char* resistance : {"", " R=1000"}) {
            const std::string deck = dir + "/" + c.fixture + ".cir";
            std::ofstream(deck) << "title\nV1 a 0 SIN(0 1 1)\nR1 a p 100\n.model mx file=\"" << so << "\"" << resistance
                                << "\nN1 p 0 mx\n.tran 10m 1\n";
            std::vector<std::vector<std::string>> commands = {{"run", deck, "--out", csv}};
            if (!*resistance) commands.push_back({"simulate", so, "--no-preset", "--out", csv});
            for (const std::vector<std::string>& args : commands) {
                const Result r = memlab(args);
                EXPECT_EQ(1, r.status) << args[0] << " " << c.fixture << resistance << ": " << r.err;
                EXPECT_NE(std::string::npos, r.err.find(c.verdict)) << args[0] << " " << c.fixture << resistance << ": " << r.err;
                EXPECT_FALSE(std::filesystem::exists(csv)) << args[0] << " " << c.fixture << resistance;
            }
        }
    }
}

// memlab run's solver failures are sentences of memlab's own naming the
// time or the figure at fault and what to change, never the solver's text.
TEST(MemlabCli, RunTellsSolverFailuresInWords)
{
    const std::string dir = simtest::temp_dir();
    const struct {
        const char* name;
        const char* cards;
        const char* says;
        const char* advice;
    } cases[] = {
        {"tstop", "V1 a 0 SIN(0 1 1)\n.tran 1e-302 1e-300\n", "the end time 1e-300 s is shorter", "TSTOP"},
        {"tmax", "V1 a 0 SIN(0 1 1)\n.tran 0.01 2 0 1e-9\n", "need 2e+09 steps to reach t_end 2 s", "give a larger TMAX on the .tran card"},
    };
    for (const auto& c : cases) {
        const std::string deck = dir + "/" + c.name + ".cir";
        std::ofstream(deck) << "title\n"
                            << c.cards << "R1 a p 100\n.model m HPmemristor\nN1 p 0 m\n";
        const Result r = memlab({"run", deck, "--out", dir + "/" + c.name + ".csv"});
        EXPECT_EQ(1, r.status) << c.name << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.name << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.advice)) << c.name << ": " << r.err;
        for (const char* raw : {"IDA", "tout", "t0", "tstop"})
            EXPECT_EQ(std::string::npos, r.err.find(raw)) << c.name << ": " << r.err;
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
    // Parse errors follow the one convention: status 1, one line "memlab: ...".
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "subcommand"},
        {{"bogus"}, "unknown command \"bogus\" (the commands: list, describe, check"},
        {{"bogus", "negresistor"}, "unknown command \"bogus\""},
        {{"--colour"}, "unknown option \"--colour\" before the command"},
        {{"--colour", "list"}, "--colour"},
        {{"simulate", "negresistor", "--colour", "red"}, "--colour"},
        {{"simulate"}, "plugin is required"},
        {{"simulate", "negresistor", "--t-end"}, "--t-end"},
        {{"describe", "negresistor", "extra"}, "extra"},
        // An option of another command is unknown to this one.
        {{"describe", "negresistor", "--rtol", "1e-3"}, "--rtol"},
        {{"sweep", "negresistor", "--strict"}, "--strict"},
        {{"run", "deck.cir", "--points", "5"}, "--points"},
        // Another command's name after the command is an argument of this
        // one (the other commands are not made for such a command line).
        {{"simulate", "negresistor", "sweep"}, "not expected: sweep"},
    };
    for (const auto& c : cases) {
        const Result r = memlab(c.args);
        EXPECT_EQ(1, r.status) << c.message << ": " << r.err;
        EXPECT_EQ(0u, r.err.rfind("memlab: ", 0)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Each command's help lists its own options, asked either way round;
    // memlab's own lists every command.
    const struct {
        const char* cmd;
        std::vector<std::string> options;
    } helps[] = {
        {"list", {"--help"}},
        {"describe", {"plugin", "--target", "--json"}},
        {"check", {"--param", "--derivative-exception"}},
        {"eval", {"--preset", "--no-preset", "--input", "--modes"}},
        {"simulate", {"--drive", "--max-steps", "--max-step", "--strict", "--out", "--progress", "--noise", "--seed", "--plot"}},
        {"sweep", {"--drive", "--max-step", "--grid", "--sample", "--runs", "--jobs", "--waveforms", "--figure", "--save"}},
        {"run", {"deck", "--save", "--rtol", "--atol", "--plot"}},
        {"crossbar", {"rows", "cols", "--device", "--r-wire", "--state-spread", "--ngspice", "--data"}},
        {"gallery", {"--out"}},
    };
    const Result top = memlab({"--help"});
    EXPECT_EQ(0, top.status);
    for (const auto& h : helps) {
        EXPECT_NE(top.out.find(std::string("\n  ") + h.cmd + " "), std::string::npos) << h.cmd << "\n"
                                                                                      << top.out;
        for (const std::vector<std::string>& args : {std::vector<std::string>{h.cmd, "--help"}, {"--help", h.cmd}}) {
            const Result help = memlab(args);
            EXPECT_EQ(0, help.status) << h.cmd;
            for (const std::string& option : h.options)
                EXPECT_NE(help.out.find(option), std::string::npos) << args[0] << " " << args[1] << ": " << option << "\n"
                                                                    << help.out;
        }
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

    // Units, defaults and descriptions are those of the default preset file;
    // node parameters, which no preset sets, have none.
    SIM_REQUIRE(biolek, "HPmemristor_Biolek");
    const Result b = memlab({"describe", "HPmemristor_Biolek", "--json"});
    ASSERT_EQ(0, b.status) << b.err;
    const nlohmann::json d = nlohmann::json::parse(b.out);
    std::ifstream file(memsim::preset_dir() + "/HPmemristor_Biolek.json");
    const nlohmann::json presets = nlohmann::json::parse(file);
    const nlohmann::json& given = presets["presets"]["default"]["parameters"];
    int annotated = 0;
    for (const nlohmann::json& p : d["parameters"]) {
        const std::string name = p["name"];
        if (!given.contains(name)) {
            EXPECT_TRUE(p["default"].is_null() && p["unit"].is_null() && p["description"].is_null()) << p.dump();
            continue;
        }
        ++annotated;
        EXPECT_EQ(given[name]["value"].get<double>(), p["default"].get<double>()) << name;
        EXPECT_EQ(given[name]["unit"], p["unit"]) << name;
        EXPECT_EQ(given[name]["description"], p["description"]) << name;
    }
    EXPECT_EQ(given.size(), size_t(annotated));
    for (const nlohmann::json& in : d["inputs"]) {
        const std::string name = in["name"];
        EXPECT_EQ(presets["descriptions"][name], in["description"]) << name;
        if (presets["units"].contains(name)) {
            EXPECT_EQ(presets["units"][name], in["unit"]) << name;
        }
    }
    EXPECT_EQ("m", d["inputs"][6]["unit"]); // w
    EXPECT_EQ("V", d["inputs"][4]["unit"]); // v, a unit of the test circuit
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

// The value memlab eval shows for a parameter in its record listing.
double record_value(const std::string& out, const std::string& name)
{
    std::istringstream in(out.substr(out.find("\nparameter record\n") + 18));
    for (std::string line; std::getline(in, line) && !line.empty();) {
        std::istringstream f(line);
        std::string slot, n, value;
        f >> slot >> n >> value;
        if (n == name) return std::stod(value);
    }
    ADD_FAILURE() << "no parameter " << name << " in\n"
                  << out;
    return 0;
}

TEST(MemlabCli, NumbersTakeScaleSuffixesAndUnits)
{
    SIM_REQUIRE(plugin, "negresistor");
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"16k", 16000},
        {"2.2meg", 2.2e6},
        {"3MEG", 3e6},
        {"10m", 0.01},
        {"10M", 0.01}, // M is milli, as in SPICE
        {"5kohm", 5000},
        {"-4u", -4e-6},
        {"1.5e3", 1500},
        {"47n", 47e-9},
        {"2p", 2e-12},
        {"3f", 3e-15},
        {"1g", 1e9},
        {"2t", 2e12},
        {"7V", 7},
        {".5", 0.5},
    };
    for (const auto& c : cases) {
        const Result r = memlab({"eval", "negresistor", "--param", std::string("R=") + c.text});
        ASSERT_EQ(0, r.status) << c.text << ": " << r.err;
        EXPECT_DOUBLE_EQ(c.value, record_value(r.out, "R")) << c.text;
    }
    // Times and counts: 2 ms in 4 rows ends at 0.002 s.
    const std::string csv = simtest::temp_dir() + "/short.csv";
    const Result r = memlab({"simulate", "negresistor", "--t-end", "2ms", "--points", "4", "--rtol", "1u", "--out", csv});
    ASSERT_EQ(0, r.status) << r.err;
    std::ifstream in(csv);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') last = line;
    EXPECT_DOUBLE_EQ(0.002, std::stod(last.substr(0, last.find(','))));
}

TEST(MemlabCli, EvalStartsFromThePreset)
{
    SIM_REQUIRE(plugin, "HPmemristor_Biolek");
    std::ifstream file(memsim::preset_dir() + "/HPmemristor_Biolek.json");
    const nlohmann::json presets = nlohmann::json::parse(file);
    const double d = presets["presets"]["default"]["parameters"]["D"]["value"];
    const double r_off = presets["presets"]["default"]["parameters"]["R_off"]["value"];
    ASSERT_NE(0.0, d);
    const Result from_preset = memlab({"eval", "HPmemristor_Biolek", "--param", "R_off=20k"});
    ASSERT_EQ(0, from_preset.status) << from_preset.err;
    EXPECT_EQ(d, record_value(from_preset.out, "D"));
    EXPECT_EQ(20000.0, record_value(from_preset.out, "R_off")); // the option wins over the preset
    EXPECT_NE(r_off, 20000.0);
    const Result zeros = memlab({"eval", "HPmemristor_Biolek", "--no-preset", "--param", "R_off=20k"});
    ASSERT_EQ(0, zeros.status) << zeros.err;
    EXPECT_EQ(0.0, record_value(zeros.out, "D"));
    EXPECT_EQ(20000.0, record_value(zeros.out, "R_off"));
}

TEST(MemlabCli, VersionNamesTheTargetsFound)
{
    const Result r = memlab({"--version"});
    ASSERT_EQ(0, r.status) << r.err;
    std::istringstream lines(r.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(0u, first.rfind("memlab ", 0)) << r.out;
    EXPECT_NE(std::string::npos, first.find_first_of("0123456789")) << r.out;
    std::set<std::string> expected, shown;
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) expected.insert(p.variant);
    std::istringstream words(second.substr(0, second.find(" (")));
    std::string w;
    words >> w;
    EXPECT_EQ("targets:", w);
    while (words >> w) shown.insert(w);
    EXPECT_EQ(expected, shown) << r.out;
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
    EXPECT_EQ("time,p_v,n_v,i,v,event", header);
    std::string comment;
    std::getline(csv, comment);
    EXPECT_EQ(0u, comment.rfind("# memlab ", 0)) << comment;
    EXPECT_NE(std::string::npos, comment.find("; command: memlab simulate negresistor --points 50 --out " + dir + "/run.csv"))
        << comment;
    EXPECT_NE(std::string::npos, comment.find("units: time[s] p_v[V] n_v[V] i[A] v[V];")) << comment;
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
    EXPECT_EQ("index,drive_amp,R,peak_current,loop_area,pinch_current,events,mode_changes,steps,status,message", line);
    const double expected[4][3] = {{1, -1000, 1.0 / 1000}, {1, -500, 1.0 / 1500}, {2, -1000, 2.0 / 1000}, {2, -500, 2.0 / 1500}};
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(std::getline(csv, line)) << k;
        const std::vector<std::string> f = fields_of(line);
        ASSERT_GE(f.size(), 10u) << line;
        EXPECT_EQ(std::to_string(k), f[0]);
        EXPECT_EQ(expected[k][0], std::stod(f[1])) << line;
        EXPECT_EQ(expected[k][1], std::stod(f[2])) << line;
        EXPECT_NEAR(expected[k][2], std::stod(f[3]), 1e-2 * expected[k][2]) << line; // the peak over the solver's steps
        EXPECT_EQ("ok", f[9]) << line;
        std::ifstream wave(dir + "/w/run_" + std::to_string(k) + ".csv");
        std::string header, comment;
        std::getline(wave, header);
        std::getline(wave, comment);
        EXPECT_EQ("time,p_v,n_v,i,v,event", header) << k;
        EXPECT_EQ(0u, comment.rfind("# memlab ", 0)) << comment;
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
// A deck sweep over r of a 1 V step into R and 1 uF from 0 V: the peak
// source current 1/r; r = 0 is no resistor, a failed row between good ones.
TEST(MemlabCli, SweepOfADeckTabulatesThePeaksOfItsVectors)
{
    const std::string dir = simtest::temp_dir() + "/deck_sweep";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/rc.cir") << "rc\n.param r=1k\nV1 a 0 DC 1\nR1 a b {r}\nC1 b 0 1u\n.ic v(b)=0\n.tran 1u 1m\n.end\n";
    const Result r = memlab({"sweep", dir + "/rc.cir", "--grid", "r=0:2k:3", "--save", "I(V1)", "--jobs", "2", "--out", dir + "/t.csv"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(r.out.find("3 runs, 1 failed"), std::string::npos) << r.out;
    std::ifstream csv(dir + "/t.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ("index,r,peak_i_v1_,steps,events,status,message", line);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(std::getline(csv, line)) << k;
        const std::vector<std::string> f = fields_of(line);
        ASSERT_GE(f.size(), 6u) << line;
        EXPECT_EQ(1000.0 * k, std::stod(f[1])) << line;
        if (k == 0) {
            EXPECT_EQ("failed", f[5]) << line;
            ASSERT_EQ(7u, f.size()) << line;
            EXPECT_NE(f[6].find("rc.cir:4"), std::string::npos) << line;
        } else {
            EXPECT_EQ("ok", f[5]) << line;
            EXPECT_NEAR(1.0 / (1000.0 * k), std::stod(f[2]), 1e-9) << line;
        }
    }
    EXPECT_FALSE(std::getline(csv, line)) << line;
    // Told from a plug-in by its content when the name has no deck extension.
    std::filesystem::copy_file(dir + "/rc.cir", dir + "/rc.deck", std::filesystem::copy_options::overwrite_existing);
    const Result d = memlab({"sweep", dir + "/rc.deck", "--grid", "r=1k:2k:2", "--save", "i(v1)"});
    ASSERT_EQ(0, d.status) << d.err;
    EXPECT_EQ(0u, d.out.rfind("index,r,peak_i_v1_,", 0)) << d.out;
}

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

TEST(MemlabCli, ProgressOnlyWhereAsked)
{
    SIM_REQUIRE(plugin, "negresistor");
    // stderr is a file here: auto stays silent, always shows a line per
    // update ending with the end time reached.
    const Result quiet = memlab({"simulate", "negresistor", "--points", "20"});
    ASSERT_EQ(0, quiet.status) << quiet.err;
    EXPECT_EQ("", quiet.err);
    const Result shown = memlab({"simulate", "negresistor", "--points", "20", "--t-end", "3", "--progress", "always"});
    ASSERT_EQ(0, shown.status) << shown.err;
    EXPECT_NE(std::string::npos, shown.err.find("memlab: t = 3 s of 3 s (100%), ")) << shown.err;
    EXPECT_NE(std::string::npos, shown.err.find(" steps/s\n")) << shown.err;
    EXPECT_EQ(1, memlab({"simulate", "negresistor", "--progress", "sometimes"}).status);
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
        EXPECT_NE(page.find("<section class=\"card\" id=\"" + name + "\">"), std::string::npos) << name;
        EXPECT_NE(page.find("href=\"" + name + ".csv\""), std::string::npos) << name;
        EXPECT_TRUE(std::filesystem::exists(dir + "/presets/" + name + ".json")) << name;
        EXPECT_NE(slurp(dir + "/" + name + ".svg").find("<svg"), std::string::npos) << name;
    }
    EXPECT_NE(r.out.find(dir + "/index.html"), std::string::npos) << r.out;

    // The frequency runs of a linear-drift device: the same number of periods
    // at 3f and 10f, and a state excursion that shrinks with the frequency
    // (the charge of a half period, which moves the state, falls as 1/f).
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    auto excursion = [&](const std::string& file, double& t_last) {
        std::ifstream in(dir + "/" + file);
        std::string line;
        std::getline(in, line);
        std::vector<std::string> columns;
        std::istringstream header(line);
        for (std::string col; std::getline(header, col, ',');) columns.push_back(col);
        const size_t w = std::find(columns.begin(), columns.end(), "w") - columns.begin();
        double lo = 1e300, hi = -1e300;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream row(line);
            std::vector<double> v;
            for (std::string cell; std::getline(row, cell, ',');) v.push_back(std::stod(cell));
            lo = std::min(lo, v.at(w));
            hi = std::max(hi, v.at(w));
            t_last = v.at(0);
        }
        return hi - lo;
    };
    double t1 = 0, t3 = 0, t10 = 0;
    const double d1 = excursion("HPmemristor_Joglekar.csv", t1), d3 = excursion("HPmemristor_Joglekar-3f.csv", t3),
                 d10 = excursion("HPmemristor_Joglekar-10f.csv", t10);
    EXPECT_DOUBLE_EQ(t1 / 3, t3);
    EXPECT_DOUBLE_EQ(t1 / 10, t10);
    // At a fixed drift rate the excursion goes as 1/f (the charge of a half
    // period). From w0 = 0.2 D upwards the window and the current both grow,
    // so a slower drive, which moves the state further, drifts faster still:
    // the excursion falls at least as 1/f, and the 10f one is not the same.
    EXPECT_GE(d1 / d3, 3.0 * 0.99) << d1 << " " << d3;
    EXPECT_GE(d3 / d10, 10.0 / 3.0 * 0.99) << d3 << " " << d10;
    EXPECT_LT(d10, 0.1 * d1);
}

// memlab starts with what every command needs: the host libraries and the
// C and C++ runtimes (the latter linked statically where it can be). The
// libraries of single commands live in its modules (lib/memlab/), loaded by
// those commands alone. A sanitizer build adds its runtimes and links the
// rest as it finds it, so only the libraries of the modules are checked
// there.
TEST(MemlabCli, StartsWithTheHostLibrariesAndTheRuntimeAlone)
{
    // The host libraries by their place beside memlab (the loader opens
    // them without a search), the others by their plain names.
    const char* host_libs[] = {"$ORIGIN/../lib/libne_mli.so", "$ORIGIN/../lib/libphysmod_foundation_util.so"};
    const std::set<std::string> allowed = {host_libs[0], host_libs[1], "libstdc++.so.6", "libm.so.6",
                                           "libgcc_s.so.1", "libc.so.6", "ld-linux-x86-64.so.2"};
    const char* module_libs[] = {"libmuparser", "libgomp", "libceres", "libglog", "libgflags", "libcholmod", "liblapack", "libgfortran"};
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    auto needed = [](const std::string& file) {
        memhost::BinaryInfo info;
        std::string error;
        EXPECT_TRUE(memhost::read_binary_info(file, info, error)) << error;
        return info.needed;
    };
    const std::vector<std::string> of_memlab = needed(ML_MEMLAB);
    for (const std::string& lib : of_memlab) {
        if (!sanitized) {
            EXPECT_TRUE(allowed.count(lib)) << "memlab needs " << lib;
        }
        for (const char* m : module_libs) EXPECT_NE(0u, lib.rfind(m, 0)) << "memlab needs " << lib;
    }
    for (const char* lib : host_libs) EXPECT_NE(std::find(of_memlab.begin(), of_memlab.end(), lib), of_memlab.end()) << "memlab does not name " << lib;
    // The module that evaluates a deck's {expressions} carries muParser.
    const std::string expr = std::filesystem::path(ML_MEMLAB).parent_path().string() + "/../lib/memlab/memlab_expr.so";
    const std::vector<std::string> of_module = needed(expr);
    EXPECT_NE(std::find(of_module.begin(), of_module.end(), "libmuparser.so.2"), of_module.end()) << expr;
}

} // namespace
