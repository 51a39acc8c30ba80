// memlab's files as a careless or hostile user meets them: outputs never
// overwrite an input and appear whole or not at all, no character of a path
// reaches gnuplot as something it expands, a missing or failing plotter is
// one message, and inputs that are not regular files are refused.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "preset.h"
#include "sim_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::MemlabResult;
using simtest::run_memlab;
using simtest::slurp;

// A fresh folder for one test case.
std::string fresh_dir(const std::string& name)
{
    const std::string dir = simtest::temp_dir() + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::set<std::string> listing(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

void expect_one_message(const MemlabResult& r, const std::string& message, const std::string& context)
{
    EXPECT_EQ(1, r.status) << context << "\n"
                           << r.err;
    EXPECT_EQ(0, r.signal) << context;
    EXPECT_EQ(0u, r.err.rfind("memlab: ", 0)) << context << "\n"
                                              << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << context << "\n"
                                                               << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << context << "\n"
                                                      << r.err;
}

// negresistor's default preset: R = -1000 ohm behind 2000 ohm, driven by
// sin(2 pi t), so i = sin(2 pi t) / 1000 exactly. Counts the rows of a CSV
// and fails on any row that is malformed or off that line.
int checked_negresistor_rows(const std::string& csv)
{
    std::istringstream in(slurp(csv));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("time,p_v,n_v,i,v,event", line);
    int rows = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue; // the comment line: command, version, units
        std::vector<double> v;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');) v.push_back(std::stod(f));
        if (v.size() != 6) {
            ADD_FAILURE() << "malformed row " << rows + 1 << ": " << line;
            return -1;
        }
        const double expected = std::sin(2 * M_PI * v[0]) / 1000;
        if (std::fabs(v[3] - expected) > 1e-5 * 1e-3) {
            ADD_FAILURE() << "row " << rows + 1 << ": i = " << v[3] << ", the circuit gives " << expected;
            return -1;
        }
        ++rows;
    }
    return rows;
}

TEST(MemlabFiles, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("inputs");
    const std::string so = dir + "/negresistor.so", preset = dir + "/mine.json", pwl = dir + "/drive.txt";
    fs::copy_file(plugin->file(), so);
    fs::copy_file(memsim::preset_dir() + "/negresistor.json", preset);
    std::ofstream(pwl) << "0 0\n0.5 1\n1 0\n";
    fs::create_hard_link(so, dir + "/hard.csv");
    fs::create_hard_link(so, dir + "/hard.svg");
    fs::create_symlink(pwl, dir + "/soft.csv");
    const std::vector<std::string> run = {"simulate", so, "--preset", preset, "--drive", "pwl:" + pwl};
    const struct {
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {{"--out", so}, "is the plug-in"},
        {{"--out", dir + "/x.csv", "--plot", dir + "/hard.svg"}, "is the plug-in"},
        {{"--out", dir + "/hard.csv"}, "is the plug-in"}, // another name of the same file
        {{"--out", pwl}, "is the pwl file"},
        {{"--out", dir + "/soft.csv"}, "is the pwl file"}, // a link to it
        {{"--out", preset}, "is the preset file"},
        {{"--out", dir + "/x.csv", "--plot", preset + ".svg"}, ""}, // a new file is fine (checked below)
        {{"--out", dir + "/x.svg", "--plot", dir + "/x.svg"}, "name the same file"},
        {{"--out", dir + "/y.svg", "--plot", dir + "/../inputs/./y.svg"}, "name the same file"}, // neither exists yet
    };
    const std::string so_bytes = slurp(so), preset_bytes = slurp(preset), pwl_bytes = slurp(pwl);
    for (const auto& c : cases) {
        std::vector<std::string> args = run;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const MemlabResult r = run_memlab(args);
        if (c.message.empty()) {
            EXPECT_EQ(0, r.status) << r.err;
        } else {
            expect_one_message(r, c.message, c.extra.back());
            if (c.message.rfind("is the ", 0) == 0) {
                EXPECT_NE(r.err.find("refusing to overwrite an input"), std::string::npos) << r.err;
            }
        }
        EXPECT_EQ(so_bytes, slurp(so)) << c.extra.back();
        EXPECT_EQ(preset_bytes, slurp(preset)) << c.extra.back();
        EXPECT_EQ(pwl_bytes, slurp(pwl)) << c.extra.back();
    }
    EXPECT_TRUE(fs::exists(preset + ".svg"));
    for (const std::string& name : listing(dir)) EXPECT_EQ(std::string::npos, name.find(".memlab-")) << name << " left behind";
}

TEST(MemlabFiles, OutputsAppearWholeOrNotAtAll)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("whole");
    const std::string csv = dir + "/same.csv";

    // Two runs writing one file at the same time: each writes its own
    // temporary file and renames it, so the result is one whole run.
    auto run = [&] { return run_memlab({"simulate", "negresistor", "--points", "20000", "--out", csv}); };
    for (int trial = 0; trial < 3; ++trial) {
        auto a = std::async(std::launch::async, run), b = std::async(std::launch::async, run);
        const MemlabResult ra = a.get(), rb = b.get();
        EXPECT_EQ(0, ra.status) << ra.err;
        EXPECT_EQ(0, rb.status) << rb.err;
        EXPECT_EQ(20001, checked_negresistor_rows(csv)) << "trial " << trial;
    }

    // A run that fails leaves the earlier file as it was, and no temporary file.
    const std::string before = slurp(csv);
    expect_one_message(run_memlab({"simulate", "negresistor", "--no-preset", "--out", csv}), "singular", "--no-preset");
    EXPECT_EQ(before, slurp(csv));
    EXPECT_EQ((std::set<std::string>{"same.csv"}), listing(dir));

    // Replacing an output replaces that name alone, as a rename does: a
    // symbolic link there becomes the new file (the file it named keeps
    // its text), another hard link keeps the old file.
    const std::string kept = dir + "/kept.csv", link = dir + "/link.csv", hard = dir + "/hard.csv";
    std::ofstream(kept) << "kept\n";
    fs::create_symlink("kept.csv", link);
    fs::create_hard_link(csv, hard);
    for (const std::string& target : {link, csv}) {
        const MemlabResult r = run_memlab({"simulate", "negresistor", "--points", "7", "--out", target});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_FALSE(fs::is_symlink(target)) << target;
        EXPECT_EQ(8, checked_negresistor_rows(target)) << target;
    }
    EXPECT_EQ("kept\n", slurp(kept));
    EXPECT_EQ(before, slurp(hard));
    EXPECT_EQ((std::set<std::string>{"same.csv", "kept.csv", "link.csv", "hard.csv"}), listing(dir));

    // "-" is standard output; the summary then goes to stderr.
    const MemlabResult out = run_memlab({"simulate", "negresistor", "--points", "10", "--out", "-"});
    EXPECT_EQ(0, out.status) << out.err;
    EXPECT_EQ(0u, out.out.rfind("time,p_v,n_v,i,v,event\n# memlab ", 0)) << out.out;
    EXPECT_EQ(13, std::count(out.out.begin(), out.out.end(), '\n')); // header, comment, 11 rows
    EXPECT_NE(out.err.find("peak current"), std::string::npos) << out.err;
    const MemlabResult svg = run_memlab({"simulate", "negresistor", "--plot", "-"});
    EXPECT_EQ(0, svg.status) << svg.err;
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
}

TEST(MemlabFiles, AClosedOrFullStandardOutputIsAnErrorNotASignal)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("stdout");
    // Far more rows than a pipe holds, to a reader that stops after 10 bytes.
    const std::string memlab = std::string("'") + ML_MEMLAB + "' simulate negresistor --points 20000";
    const struct {
        std::string command, message;
    } cases[] = {
        {"(" + memlab + " --out - 2>" + dir + "/err; echo $? >" + dir + "/status) | head -c 10 >/dev/null", "Broken pipe"},
        {"(" + memlab + " --plot - 2>" + dir + "/err; echo $? >" + dir + "/status) | head -c 10 >/dev/null", "Broken pipe"},
        {memlab + " --out - >/dev/full 2>" + dir + "/err; echo $? >" + dir + "/status", "No space left"},
        {memlab + " >/dev/full 2>" + dir + "/err; echo $? >" + dir + "/status", "No space left"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, std::system(c.command.c_str())) << c.command;
        EXPECT_EQ("1\n", slurp(dir + "/status")) << c.command; // 141 when SIGPIPE ends it
        const std::string err = slurp(dir + "/err");
        EXPECT_EQ(0u, err.rfind("memlab: cannot write to standard output", 0)) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
}

// Names that a shell or gnuplot would expand if they reached it as text.
// Each payload tries to create a file in the folder it runs in (memlab's or
// gnuplot's); the tests list every folder involved.
const std::vector<std::string> kHostileNames = {
    "y`touch pwned1`",
    "$(touch pwned2)",
    "q'`touch pwned3`'",
    "d\"`touch pwned4`\"",
    "back\\slash `touch pwned5`",
    "new\nline `touch pwned6`",
    "at@x sp ace",
};

TEST(MemlabFiles, HostilePathsAreDataToGnuplot)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string top = fresh_dir("hostile");
    const std::string work = top + "/work", out = work + "/out";
    fs::create_directories(out);
    std::set<std::string> expected;
    for (const std::string& name : kHostileNames) {
        // The pwl path shows in the plot's title as well.
        const std::string pwl = out + "/" + name + ".txt";
        std::ofstream(pwl) << "time value\n0 0\n0.5 1\n1 0\n";
        const MemlabResult r =
            run_memlab({"simulate", "negresistor", "--drive", "pwl:" + pwl, "--out", "out/" + name + ".csv", "--plot", "out/" + name + ".svg"},
                       work);
        EXPECT_EQ(0, r.status) << name << ": " << r.err;
        EXPECT_NE(slurp(out + "/" + name + ".svg").find("<svg"), std::string::npos) << name;
        EXPECT_EQ(0u, slurp(out + "/" + name + ".csv").rfind("time,", 0)) << name;
        expected.insert({name + ".txt", name + ".csv", name + ".svg"});
    }
    EXPECT_EQ(expected, listing(out));
    EXPECT_EQ((std::set<std::string>{"out"}), listing(work));
    EXPECT_EQ((std::set<std::string>{"work"}), listing(top));
}

TEST(MemlabFiles, GalleryWritesOnlyItsOwnFilesAndSaysWhichItReplaced)
{
    const std::vector<mltest::BuiltPlugin> built = mltest::built_plugins();
    if (built.empty()) GTEST_SKIP() << "no plug-in built";
    const std::string top = fresh_dir("gallery");
    const std::string name = "g`touch pwned` $(touch pwned2) 'q'";
    const std::string dir = top + "/work/" + name;
    fs::create_directories(dir);
    std::ofstream(dir + "/notes.txt") << "mine";
    const MemlabResult first = run_memlab({"gallery", "--out", name}, top + "/work");
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_EQ(std::string::npos, first.out.find("replaced")) << first.out;
    const MemlabResult second = run_memlab({"gallery", "--out", name}, top + "/work");
    ASSERT_EQ(0, second.status) << second.err;

    // Per deliverable a CSV and a plot, two more CSVs (3f, 10f) for a
    // periodic drive, a CSV and a plot of a "switching" preset, and a copy of
    // the preset file in presets/.
    std::set<std::string> own = {"index.html"}, copies;
    for (const mltest::BuiltPlugin& p : built) {
        own.insert({p.name + ".csv", p.name + ".svg"});
        const memsim::Preset preset = memsim::find_preset(p.name, "");
        const std::string kind = preset.drive.substr(0, preset.drive.find(':'));
        if (kind == "sine" || kind == "triangle" || kind == "square") own.insert({p.name + "-3f.csv", p.name + "-10f.csv"});
        for (const memsim::Preset& other : memsim::load_presets(preset.file))
            if (other.name == "switching") own.insert({p.name + "-switching.csv", p.name + "-switching.svg"});
        copies.insert(p.name + ".json");
    }
    std::set<std::string> all = own;
    all.insert({"notes.txt", "presets"});
    EXPECT_EQ(all, listing(dir));
    EXPECT_EQ(copies, listing(dir + "/presets"));
    EXPECT_EQ("mine", slurp(dir + "/notes.txt"));
    EXPECT_NE(second.out.find("replaced " + std::to_string(own.size() + copies.size()) + " files"), std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find(" index.html"), std::string::npos) << second.out;
    EXPECT_EQ(std::string::npos, second.out.find("notes.txt")) << second.out;
    EXPECT_EQ((std::set<std::string>{name}), listing(top + "/work"));
    EXPECT_EQ((std::set<std::string>{"work"}), listing(top));
}

// A stand-in plotter on PATH: a shell script doing `body`.
std::string fake_plotter(const std::string& dir, const std::string& body)
{
    fs::create_directories(dir);
    std::ofstream(dir + "/gnuplot") << "#!/bin/sh\n"
                                    << body << "\n";
    fs::permissions(dir + "/gnuplot", fs::perms::owner_all);
    return "PATH='" + dir + ":/usr/bin:/bin'";
}

TEST(MemlabFiles, AMissingOrFailingPlotterIsOneMessage)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("plotter");
    const std::string plot = dir + "/run.svg";
    const struct {
        std::string env, message;
    } cases[] = {
        {"PATH=/nonexistent", "gnuplot is not installed"},
        {fake_plotter(dir + "/fails", "echo 'line 3: something is wrong' >&2; exit 3"), "gnuplot failed: line 3: something is wrong"},
        {fake_plotter(dir + "/crashes", "kill -SEGV $$"), "gnuplot was ended by signal 11"},
        // Reads nothing and writes nothing: the script (large enough to fill
        // the pipe) meets a closed pipe, which is an error, not a signal.
        {fake_plotter(dir + "/quits", "exit 0"), "gnuplot ended without writing the plot"},
    };
    for (const auto& c : cases) {
        const MemlabResult r = run_memlab({"simulate", "negresistor", "--points", "50000", "--plot", plot}, "", c.env);
        expect_one_message(r, c.message, c.env);
        EXPECT_FALSE(fs::exists(plot)) << c.env;
    }
    EXPECT_EQ((std::set<std::string>{"fails", "crashes", "quits"}), listing(dir));
}

TEST(MemlabFiles, AnInterruptedRunLeavesNoTemporaryFile)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("interrupted");
    fs::create_directories(dir + "/out");
    // A plotter that never finishes: memlab waits for it with the plot's
    // temporary file made (the CSV is complete and in place by then).
    std::string path = fake_plotter(dir + "/bin", "echo $$ >'" + dir + "/plotter.pid'; exec sleep 60");
    path.erase(std::remove(path.begin(), path.end(), '\''), path.end());
    char* envp[] = {path.data(), nullptr};
    std::vector<std::string> args = {ML_MEMLAB, "simulate", "negresistor", "--out", dir + "/out/run.csv", "--plot", dir + "/out/run.svg"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, ML_MEMLAB, &actions, nullptr, argv.data(), envp));
    posix_spawn_file_actions_destroy(&actions);
    std::string plotter;
    for (int k = 0; k < 2000 && (plotter.empty() || plotter.back() != '\n'); ++k) {
        ::usleep(5000);
        plotter = slurp(dir + "/plotter.pid");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!plotter.empty()) ::kill(std::stoi(plotter), SIGKILL);
    ASSERT_FALSE(plotter.empty()) << "the plotter never started";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ((std::set<std::string>{"run.csv"}), listing(dir + "/out"));
}

TEST(MemlabFiles, ThePlotFormatFollowsTheExtension)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("formats");
    const struct {
        std::string file, magic;
    } made[] = {{"a.svg", "<?xml"}, {"b.png", "\x89PNG"}, {"c.pdf", "%PDF"}, {"D.SVG", "<?xml"}};
    for (const auto& m : made) {
        const MemlabResult r = run_memlab({"simulate", "negresistor", "--plot", dir + "/" + m.file});
        EXPECT_EQ(0, r.status) << m.file << ": " << r.err;
        EXPECT_EQ(0u, slurp(dir + "/" + m.file).rfind(m.magic, 0)) << m.file;
    }
    for (const char* bad : {"e.eps", "noextension", "f.svg.txt"})
        expect_one_message(run_memlab({"simulate", "negresistor", "--plot", dir + "/" + bad}), "give a file ending in .svg, .png or .pdf",
                           bad);
    EXPECT_EQ((std::set<std::string>{"a.svg", "b.png", "c.pdf", "D.SVG"}), listing(dir));
}

TEST(MemlabFiles, InputsThatAreNotRegularFilesAndRunsOutOfBoundsAreRefused)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("bounds");
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo.so").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((dir + "/fifo.txt").c_str(), 0600));
    fs::create_directories(dir + "/folder.json");
    {
        // A pwl file larger than the size limit, made sparse so it costs nothing.
        std::ofstream(dir + "/huge.txt");
        fs::resize_file(dir + "/huge.txt", (64u << 20) + 1);
    }
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"describe", dir + "/fifo.so"}, "is a FIFO, not a regular file"},
        {{"simulate", "negresistor", "--drive", "pwl:" + dir + "/fifo.txt"}, "is a FIFO, not a regular file"},
        {{"simulate", "negresistor", "--drive", "pwl:/dev/zero"}, "is a character device, not a regular file"},
        {{"simulate", "negresistor", "--drive", "pwl:" + dir}, "is a folder, not a regular file"},
        {{"simulate", "negresistor", "--preset", dir + "/folder.json"}, "is a folder, not a regular file"},
        {{"simulate", "negresistor", "--drive", "pwl:" + dir + "/huge.txt"}, "holds 67108865 bytes, more than the limit of 67108864"},
        // One kink per half period over 1e300 s: refused at once, not after exhausting memory.
        {{"simulate", "negresistor", "--drive", "triangle:amp=1,freq=1", "--t-end", "1e300"}, "more than the limit of 1000000 kinks"},
        {{"simulate", "negresistor", "--drive", "square:freq=1meg", "--t-end", "1"}, "more than the limit of 1000000 kinks"},
        {{"simulate", "negresistor", "--points", "2000000000"}, "--points 2000000000: give a whole number from 1 to 1000000"},
        {{"simulate", "negresistor", "--points", "1.5"}, "give a whole number"},
        {{"simulate", "negresistor", "--max-steps", "0"}, "--max-steps 0: give a whole number from 1"},
        {{"simulate", "negresistor", "--rtol", "1"}, "--rtol 1 is outside the range the solver can honour, 1e-14 to 0.1"},
        {{"simulate", "negresistor", "--rtol", "10"}, "outside the range"},
        {{"simulate", "negresistor", "--atol", "-1"}, "--atol -1 must be positive"},
        {{"simulate", "negresistor", "--t-end", "1..2"}, "--t-end: \"1..2\" is not a number"},
    };
    for (const auto& c : cases) expect_one_message(run_memlab(c.args), c.message, c.args.back());

    // The step limit ends a run that needs more steps with a message (the
    // drive's 100 periods take far more than 20 steps).
    const MemlabResult few = run_memlab({"simulate", "negresistor", "--drive", "sine:freq=100", "--max-steps", "20"});
    EXPECT_EQ(1, few.status) << few.err;
    EXPECT_EQ(0u, few.err.rfind("memlab: ", 0)) << few.err;
    EXPECT_EQ(0, run_memlab({"simulate", "negresistor", "--max-steps", "2k", "--points", "1k"}).status);
}

TEST(MemlabFiles, PresetsMissingAParameterAreRefusedAndPathsTakenLiterally)
{
    SIM_REQUIRE(plugin, "negresistor");
    const std::string dir = fresh_dir("presets");
    auto preset = [](const std::string& parameters) {
        return R"({"component": "negresistor", "presets": {"default": {"parameters": {)" + parameters +
            R"(}, "drive": "sine:amp=1,freq=1", "series_resistance": "2k", "t_end": 1}}})";
    };
    std::ofstream(dir + "/none.json") << preset("");
    const std::string r = R"("R": {"value": "-1k", "unit": "ohm", "source": "s"})";
    std::ofstream(dir + "/ok.json") << preset(r);
    std::ofstream(dir + "/ok.json.bak") << preset("");

    expect_one_message(run_memlab({"simulate", "negresistor", "--preset", dir + "/none.json"}),
                       "preset \"default\" does not give the parameter \"R\" of negresistor", "none.json");
    // Given on the command line instead, it is not missing.
    EXPECT_EQ(0, run_memlab({"simulate", "negresistor", "--preset", dir + "/none.json", "--param", "R=-1000"}).status);
    // "16k"-style texts are numbers: R = -1k behind 2k gives the 1 mA peak of the default preset.
    const MemlabResult ok = run_memlab({"simulate", "negresistor", "--preset", dir + "/ok.json", "--out", dir + "/run.csv"});
    EXPECT_EQ(0, ok.status) << ok.err;
    EXPECT_EQ(401, checked_negresistor_rows(dir + "/run.csv"));
    // ok.json.bak is that file, not ok.json: it lacks R.
    expect_one_message(run_memlab({"simulate", "negresistor", "--preset", dir + "/ok.json.bak"}), "ok.json.bak: preset", "ok.json.bak");
    expect_one_message(run_memlab({"simulate", "negresistor", "--preset", dir + "/ok.json.old"}), "ok.json.old", "ok.json.old");
    EXPECT_EQ(0, run_memlab({"simulate", "negresistor", "--preset", dir + "/ok.json:default"}).status);
}

} // namespace
