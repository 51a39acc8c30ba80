/*
 * Gives the simulator tests access to what the build made: it loads plug-ins, runs the memlab
 * program as a child process and reads values out of trajectories. run_memlab() writes its logs
 * under temp_dir() and reads them back with slurp(). memlab_without_modules() builds its reduced
 * tree there too, and a test can pass the resulting path to run_memlab() as the program. Folder
 * and tree are function-local statics, so each is made once, on first use.
 */
#include "sim_support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "preset.h"

namespace simtest {

std::shared_ptr<memhost::Plugin> plugin(const std::string& deliverable)
{
    const std::vector<mltest::BuiltPlugin> variants = mltest::variants_of(deliverable);
    return variants.empty() ? nullptr : mltest::load(variants.front());
}

std::string temp_dir()
{
    static const std::string dir = [] {
        const std::string d = testing::TempDir() + "/sim_tests_" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

MemlabResult run_memlab(const std::vector<std::string>& args, const std::string& cwd, const std::string& env,
                        const std::string& program)
{
    auto quote = [](const std::string& a) {
        std::string q = "'";
        // Within single quotes the shell leaves everything alone but the quote itself, which must
        // close the string, add an escaped quote and reopen it: it's becomes 'it'\''s'.
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    static std::atomic<int> calls{0};
    const std::string log = temp_dir() + "/memlab-" + std::to_string(++calls);
    // env stays unquoted so that the shell takes it as assignments for this command; the && keeps
    // the program from running in the wrong folder when cd fails.
    std::string cmd = (cwd.empty() ? "" : "cd " + quote(cwd) + " && ") + env + " " + quote(program.empty() ? ML_MEMLAB : program);
    for (const std::string& a : args) cmd += " " + quote(a);
    const int raw = std::system((cmd + " >" + log + ".out 2>" + log + ".err").c_str());
    MemlabResult r;
    // The shell reports a child ended by signal N as status 128 + N.
    if (WIFSIGNALED(raw))
        r.signal = WTERMSIG(raw);
    else if (WEXITSTATUS(raw) > 128)
        r.signal = WEXITSTATUS(raw) - 128;
    else
        r.status = WEXITSTATUS(raw);
    r.out = slurp(log + ".out");
    r.err = slurp(log + ".err");
    return r;
}

std::string memlab_without_modules()
{
    static const std::string path = [] {
        namespace fs = std::filesystem;
        const fs::path memlab = ML_MEMLAB;
        const fs::path tree = temp_dir() + "/memlab_without_modules";
        // Leftovers of an earlier process with the same id would make copy_file and create_symlink
        // throw.
        fs::remove_all(tree);
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "lib");
        // A copy, not a link: canonical() below would follow a link back into the build's own
        // tree.
        fs::copy_file(memlab, tree / "bin/memlab");
        for (const char* lib : {"libne_mli.so", "libphysmod_foundation_util.so"})
            fs::create_symlink(fs::canonical(memlab.parent_path() / "../lib" / lib), tree / "lib" / lib);
        return fs::canonical(tree / "bin/memlab").string();
    }();
    return path;
}

std::vector<std::string> preset_deliverables()
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(memsim::preset_dir()))
        if (entry.path().extension() == ".json") out.push_back(entry.path().stem().string());
    // A directory iterator gives its entries in no specified order.
    std::sort(out.begin(), out.end());
    return out;
}

double at_time(const memsim::Trajectory& tr, size_t column, double t)
{
    size_t before = 0;
    bool found = false;
    for (size_t r = 0; r < tr.rows(); ++r) {
        if (tr.kind[r] != memsim::Trajectory::Output) continue;
        if (tr.at(r, 0) <= t) {
            before = r;
            found = true;
        } else {
            const double t0 = tr.at(before, 0), t1 = tr.at(r, 0);
            // Without an earlier output row there is nothing to interpolate from, so a time before
            // the first one gets that row's value. Otherwise rows at 1.0 and 2.0 with t = 1.25
            // give a = 0.25.
            if (!found || t1 == t0) return tr.at(r, column);
            const double a = (t - t0) / (t1 - t0);
            return tr.at(before, column) + a * (tr.at(r, column) - tr.at(before, column));
        }
    }
    return tr.at(before, column);
}

size_t column(const memsim::Trajectory& tr, const std::string& name)
{
    const int c = tr.column(name);
    EXPECT_GE(c, 0) << "no column " << name;
    // EXPECT_GE does not end the test, so a missing name falls back to column 0, the time, which
    // is a valid index for the caller's reads.
    return c < 0 ? 0 : static_cast<size_t>(c);
}

} // namespace simtest
