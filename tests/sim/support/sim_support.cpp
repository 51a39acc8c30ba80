#include "sim_support.h"

#include <algorithm>
#include <cstdlib>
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

std::vector<std::string> preset_deliverables()
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(memsim::preset_dir()))
        if (entry.path().extension() == ".json") out.push_back(entry.path().stem().string());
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
    return c < 0 ? 0 : static_cast<size_t>(c);
}

std::string slurp(const std::string& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args)
{
    const std::string dir = temp_dir();
    std::string cmd = program;
    for (const std::string& a : args) {
        std::string q = "'";
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " " + q + "'";
    }
    const int raw = std::system((cmd + " >" + dir + "/program.out 2>" + dir + "/program.err").c_str());
    ProgramResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir + "/program.out");
    r.err = slurp(dir + "/program.err");
    return r;
}

} // namespace simtest
