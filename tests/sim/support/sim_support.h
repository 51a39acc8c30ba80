// Helpers of the simulator tests: a deliverable's plug-in or a skip, a
// prepared run, and reading a trajectory at a given time.
#ifndef ML_TESTS_SIM_SUPPORT_H
#define ML_TESTS_SIM_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run.h"
#include "simulator.h"
#include "test_support.h"

namespace simtest {

// The first variant of a deliverable built in this tree, or null.
std::shared_ptr<memhost::Plugin> plugin(const std::string& deliverable);

// Skips the current test when the deliverable is not built (its subsystem
// is not in ML_SUBSYSTEMS yet).
// NOLINTBEGIN(bugprone-macro-parentheses): var is the name it declares.
#define SIM_REQUIRE(var, deliverable)        \
    auto var = simtest::plugin(deliverable); \
    if (!var) GTEST_SKIP() << (deliverable) << " is not built in this tree (its subsystem is not in ML_SUBSYSTEMS)"
// NOLINTEND(bugprone-macro-parentheses)

// A folder of this test process's own (tests run in parallel, and other
// build folders may run the same tests at the same time).
std::string temp_dir();

// Every deliverable named by a preset file, in name order.
std::vector<std::string> preset_deliverables();

// Linear interpolation of a column at time t over the output rows (event
// rows skipped, so a jump does not smear into its neighbours).
double at_time(const memsim::Trajectory& tr, size_t column, double t);

// Column index of an input by name; fails the test when it is missing.
size_t column(const memsim::Trajectory& tr, const std::string& name);

// The whole content of a file ("" when it cannot be read).
std::string slurp(const std::string& file);

// memlab run as a user runs it, through the shell with every argument quoted.
struct MemlabResult {
    int status = -1; // exit status; -1 when ended by a signal
    int signal = 0;  // the signal that ended it, if any
    std::string out, err;
};
// `cwd`: folder to run in ("" for this process's); `env`: assignments put
// before the command ("PATH=/nowhere"); `program`: another memlab file (""
// for the build's).
MemlabResult run_memlab(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& env = "",
                        const std::string& program = "");

// A copy of the build's memlab in a tree of its own, with its host libraries
// but none of its modules (no lib/memlab/), made once per test process: for
// what a command that needs a module says without it. Returns its path.
std::string memlab_without_modules();

} // namespace simtest

#endif
