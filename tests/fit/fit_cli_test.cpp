// memlab fit as a user runs it: bad data refused with one line and nothing
// written, an unconverged fit reported and written as such, the result file
// used as a preset, the plot, and --compare.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "binary_info.h"
#include "preset.h"
#include "sim_support.h"

namespace {

namespace fs = std::filesystem;

using Result = simtest::MemlabResult;
using simtest::slurp;

// Keeps the exit status, the standard output and the error output apart, because the tests below
// check which of them carries each message.
Result memlab(const std::vector<std::string>& args) { return simtest::run_memlab(args); }

// A small record of Novel_Memristor_2 at its preset (x0 = 10k, M = 30k):
// i = v / (x0 + M phi) with v = sin(2 pi t) at the samples and phi the flux
// of the piecewise-linear voltage through them (the trapezoid rule), which
// is what the fit drives the device with.
std::string good_record(int samples = 200)
{
    std::ostringstream s;
    s << "time,voltage,current\n";
    // 17 significant digits bring every double back unchanged from text. The default of six would
    // round the record, which is meant to be free of noise.
    s.precision(17);
    double phi = 0, t_prev = 0, v_prev = 0;
    for (int k = 0; k < samples; ++k) {
        // Both ends of 0 to 2 are sampled, so the record covers two periods in samples - 1 steps;
        // 200 samples give a step of 2/199, about 0.01005. At least two samples are needed, since
        // one would divide zero by zero.
        const double t = 2.0 * k / (samples - 1), v = std::sin(2 * M_PI * t);
        // The flux is brought up to sample k before its current is written, and the first sample
        // has no interval behind it. phi rises to about 1/pi = 0.318 at half a period and returns
        // to about 0 at a whole one, so the divisor below runs from 10000 to about 19550 and stays
        // well away from zero.
        if (k) phi += 0.5 * (v + v_prev) * (t - t_prev);
        s << t << "," << v << "," << v / (10000 + 30000 * phi) << "\n";
        t_prev = t;
        v_prev = v;
    }
    return s.str();
}

// Each case runs the program on its own data and options and must end with status 1, a single
// error line and no output files.
TEST(FitCli, BadDataGetsOneLineAndNothingWritten)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const std::string dir = simtest::temp_dir();
    const std::vector<std::string> both = {"--free", "M", "--free", "x0"};
    // Puts the two usual free parameters in front of a case's own options. The argument is taken
    // by value, so the insertion changes only this copy. Adding --free p.Temperature this way
    // makes three free parameters against two samples.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), both.begin(), both.end());
        return extra;
    };
    const struct {
        const char* what;
        std::string data;
        std::vector<std::string> args; // after --data
        const char* message;
    } cases[] = {
        {"time not increasing", "t,v,i\n0,0,0\n0.1,0.5,1e-5\n0.1,0.6,2e-5\n", both, "line 4: time 0.1 does not increase"},
        {"time going back", "t,v,i\n0,0,0\n0.2,0.5,1e-5\n0.1,0.6,2e-5\n", both, "does not increase"},
        {"NaN", "t,v,i\n0,0,0\n0.1,nan,1e-5\n0.2,0.6,2e-5\n", both, "line 3: voltage is nan (NaN or infinite)"},
        {"inf", "t,v,i\n0,0,0\n0.1,0.5,inf\n0.2,0.6,2e-5\n", both, "line 3: current is inf (NaN or infinite)"},
        {"overflow", "t,v,i\n0,0,0\n0.1,0.5,1e999\n0.2,0.6,2e-5\n", both, "line 3 current"},
        {"not a number", "t,v,i\n0,0,0\n0.1,abc,1e-5\n", both, "\"abc\" is not a number"},
        {"column missing", "t,v\n0,0\n0.1,0.5\n", both, "no current column (i or current"},
        {"named column missing", good_record(), with({"--columns", "time,voltage,amps"}), "no current column (amps"},
        {"short row", "t,v,i\n0,0,0\n0.1,0.5\n", both, "line 3: 2 fields, the columns need 3"},
        {"one sample", "t,v,i\n0,0,0\n", both, "fewer than two samples"},
        {"constant current", "t,v,i\n0,0,1\n0.1,0.5,1\n", both, "the current never changes"},
        {"fewer points than free", "t,v,i\n0,0,0\n0.1,0.5,1e-5\n", with({"--free", "p.Temperature"}),
         "2 samples, fewer than the 3 free parameters"},
        {"unknown parameter", good_record(), with({"--free", "Q"}), "--free Q: not a parameter of Novel_Memristor_2"},
        {"unknown fixed", good_record(), with({"--fix", "Q=1"}), "--fix Q: not a parameter"},
        {"fixed and free", good_record(), with({"--fix", "M=1"}), "M: both fixed (--fix) and free (--free)"},
        {"start outside bounds", good_record(), {"--free", "M", "--free", "x0=5k:6k:20k"}, "start 5000 is outside its bounds"},
        {"bad weights", good_record(), with({"--weights", "sqrt"}), "--weights \"sqrt\": use i or log-i"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = dir + "/bad.csv", out = dir + "/bad_fit.json", plot = dir + "/bad_fit.svg";
        // The temporary stream is destroyed at the end of this statement, so the data is flushed
        // and closed before the program reads it. Opening it also discards the previous case's
        // data.
        std::ofstream(data) << c.data;
        // The cases share these file names, so a file left by one case would otherwise be blamed
        // on the next.
        fs::remove(out);
        fs::remove(plot);
        std::vector<std::string> args = {"fit", "Novel_Memristor_2", "--data", data, "--out", out, "--plot", plot};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = memlab(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one newline means one complete line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(plot));
    }
    // No stray temporary files either.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".memlab"), std::string::npos) << entry.path();
}

TEST(FitCli, ResultIsAPresetThatSimulateRuns)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const std::string dir = simtest::temp_dir();
    const std::string data = dir + "/good.csv", out = dir + "/fit.json", plot = dir + "/fit.svg";
    std::ofstream(data) << good_record();
    // x0 starts 50% above its true value and M 50% below, so the fit has to move both, in opposite
    // directions.
    const Result r = memlab({"fit", "Novel_Memristor_2", "--data", data, "--free", "x0=15k", "--free", "M=15k", "--out", out, "--plot", plot});
    // Stops here on failure, since the rest reads the files that the run should have written.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("converged"), std::string::npos) << r.out;

    // The noise-free record is matched to the solver's tolerance.
    const memsim::Preset p = memsim::find_preset("Novel_Memristor_2", out + ":fit");
    // Both pointers must be set before the checks below dereference them.
    ASSERT_TRUE(p.parameter("x0") && p.parameter("M"));
    // 1 in 10000 here and 3 in 30000 for M are the same relative tolerance, 1e-4.
    EXPECT_NEAR(p.parameter("x0")->value, 10000.0, 1.0);
    EXPECT_NEAR(p.parameter("M")->value, 30000.0, 3.0);
    EXPECT_EQ(p.parameter("x0")->unit, "Ω");
    const nlohmann::json j = nlohmann::json::parse(slurp(out));
    EXPECT_EQ(j["fit"]["converged"], true);
    EXPECT_EQ(j["fit"]["samples"], 200);
    EXPECT_EQ(j["fit"]["free"].size(), 2u);
    // A flat two by two matrix would hold four entries; two means one entry per free parameter.
    EXPECT_EQ(j["fit"]["correlation"].size(), 2u);

    // Closes the loop: the file written by fit is given back to simulate, with the preset's name
    // after the colon.
    const Result sim = memlab({"simulate", "Novel_Memristor_2", "--preset", out + ":fit"});
    EXPECT_EQ(sim.status, 0) << sim.err;
    EXPECT_NE(sim.out.find("preset fit"), std::string::npos) << sim.out;

    const std::string svg = slurp(plot);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("measured"), std::string::npos);
    EXPECT_NE(svg.find("fitted"), std::string::npos);
}

TEST(FitCli, UnconvergedFitSaysSoAndStillWritesItsEstimate)
{
    SIM_REQUIRE(plugin, "Novel_Memristor_2");
    const std::string dir = simtest::temp_dir();
    const std::string data = dir + "/good2.csv", out = dir + "/unconverged.json";
    std::ofstream(data) << good_record();
    // A single iteration from x0 = 3k and M = 90k, far from 10k and 30k, is too little to
    // converge.
    const Result r = memlab({"fit", "Novel_Memristor_2", "--data", data, "--free", "x0=3k", "--free", "M=90k",
                             "--max-iterations", "1", "--out", out});
    // Status 2 sets an unconverged fit with a written result apart from success (0) and from
    // refused input (1).
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("DID NOT CONVERGE"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the fit did not converge"), std::string::npos) << r.err;
    const nlohmann::json j = nlohmann::json::parse(slurp(out));
    EXPECT_EQ(j["fit"]["converged"], false);
    // The warning is also in the preset's own description, so it stays with the file once the
    // console output is gone.
    EXPECT_NE(j["about"].get<std::string>().find("UNCONVERGED"), std::string::npos);
    // The estimate moved from the start.
    EXPECT_NE(j["fit"]["free"][0]["value"].get<double>(), 3000.0);
}

TEST(FitCli, CompareRanksTheGeneratingDeviceFirst)
{
    SIM_REQUIRE(nm2, "Novel_Memristor_2");
    SIM_REQUIRE(hp, "HPmemristor");
    const std::string dir = simtest::temp_dir();
    const std::string data = dir + "/cmp.csv";
    std::ofstream(data) << good_record(300);
    // The free list mixes parameters of both devices; a name is refused only if no compared device
    // has it. The generating device is listed second, so keeping the order of the command line
    // would not pass.
    const Result r = memlab({"fit", "--compare", "HPmemristor,Novel_Memristor_2", "--data", data, "--free", "x0",
                             "--free", "M", "--free", "R_off", "--free", "u_v"});
    // Either status will do, because the ranking is what is tested, not whether both fits
    // converged.
    ASSERT_EQ(r.status == 0 || r.status == 2, true) << r.err;
    const size_t ranking = r.out.find("ranking by AIC");
    ASSERT_NE(ranking, std::string::npos) << r.out;
    // Device names may also appear before the ranking, so the search starts at its heading.
    const std::string table = r.out.substr(ranking);
    // The smaller offset is the higher rank. If Novel_Memristor_2 were absent, find would return
    // npos, the largest value, and the check would fail.
    EXPECT_LT(table.find("Novel_Memristor_2"), table.find("HPmemristor")) << table;

    const Result none = memlab({"fit", "--compare", "HPmemristor,Novel_Memristor_2", "--data", data, "--free", "Q"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("--free Q: not a parameter of any compared deliverable"), std::string::npos) << none.err;
}

} // namespace

namespace {

// The README's worked example: the record shipped in fit/examples, made with
//   memlab simulate HPmemristor_Joglekar --points 1000 --noise 0.01 --seed 18 --rtol 1e-9 --out ...
// from the default preset (R_off 16k, u_v 1e-14, w0 2n).
TEST(FitCli, WorkedExampleRecoversThePresetValues)
{
    SIM_REQUIRE(plugin, "HPmemristor_Joglekar");
    const std::string dir = simtest::temp_dir();
    const std::string out = dir + "/example.json";
    // All three starts are 50% above the values that made the record, for example 24k against 16k.
    const Result r = memlab({"fit", "HPmemristor_Joglekar", "--data", std::string(ML_FIT_EXAMPLE_DIR) + "/joglekar_noisy.csv",
                             "--free", "R_off=24k", "--free", "u_v=1.5e-14", "--free", "w0=3n", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(slurp(out));
    const std::map<std::string, double> truth = {{"R_off", 16000}, {"u_v", 1e-14}, {"w0", 2e-9}};
    // Values are looked up by name, so the order in the file does not matter; an unexpected name
    // makes at() throw and fails the test.
    for (const auto& p : j["fit"]["free"]) {
        const std::string name = p["name"];
        const double value = p["value"], se = p["std_error"];
        // The larger of 2% and three standard errors is allowed. For R_off 2% is 320, so a
        // standard error of 150 would widen it to 450.
        EXPECT_NEAR(value, truth.at(name), std::max(0.02 * truth.at(name), 3 * se)) << name;
    }
    // rfind from position 0 yields 0 only if the text starts with this prefix. R_on was not freed,
    // so the result must say that its value was taken over, not estimated.
    EXPECT_EQ(j["presets"]["fit"]["parameters"]["R_on"]["source"].get<std::string>().rfind("not fitted: from ", 0), 0u);
}

} // namespace

// The fitter's libraries are mapped by memlab fit alone: memlab itself needs
// none of them, its module does, and a memlab without the module beside it
// says where it looked instead of failing to start or searching elsewhere.
TEST(FitCli, FitterLivesInAModuleBesideMemlab)
{
    const fs::path memlab_file = ML_MEMLAB;
    const fs::path module = memlab_file.parent_path() / "../lib/memlab/memlab_fit.so";
    // These are name prefixes, so a library matches whatever version suffix follows.
    const char* fitter_libs[] = {"libceres", "libglog", "libgflags", "libcholmod", "liblapack", "libgfortran"};
    // Returns the needed libraries of a binary that start with a listed prefix. A failed read is
    // recorded with EXPECT_TRUE, as a fatal assertion cannot be used in a function that returns a
    // value.
    auto needs = [&](const fs::path& file) {
        memhost::BinaryInfo info;
        std::string error;
        EXPECT_TRUE(memhost::read_binary_info(file.string(), info, error)) << error;
        std::vector<std::string> found;
        for (const std::string& lib : info.needed)
            for (const char* f : fitter_libs)
                if (lib.rfind(f, 0) == 0) found.push_back(lib);
        return found;
    };
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(needs(memlab_file).empty()) << "memlab needs " << needs(memlab_file).front();
    ASSERT_TRUE(fs::exists(module)) << module;
    EXPECT_FALSE(needs(module).empty()) << module << " needs no Ceres library: the check above would prove nothing";

    // A copy of memlab with its host libraries but no lib/memlab/.
    const std::string copy = simtest::memlab_without_modules();
    // The error must name the module, whatever becomes of none.csv. The last argument selects the
    // copied program instead of the built one.
    const Result r = simtest::run_memlab({"fit", "HPmemristor_Joglekar", "--data", "none.csv", "--free", "R_on"}, "", "", copy);
    EXPECT_EQ(r.status, 1);
    // The expected path keeps its ".." because the program prints it as it was joined, starting
    // from its own directory.
    const std::string dir = fs::path(copy).parent_path().string();
    EXPECT_NE(r.err.find("fit: the module " + dir + "/../lib/memlab/memlab_fit.so is missing"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
