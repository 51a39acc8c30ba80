// Every plug-in this build made passes the shared conformance checks.
#include <fstream>
#include <iterator>
#include <set>

#include "test_support.h"

namespace {

class Conformance : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(Conformance, PassesEveryCheck)
{
    const mltest::BuiltPlugin& p = GetParam();
    memhost::ConformanceReport report = memhost::check_conformance(p.file, memhost::conformance_profile(p.name));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_GE(report.checks.size(), 6u) << report.text();
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Conformance, testing::ValuesIn(mltest::built_plugins()),
                         mltest::plugin_test_name);

// The printable runs of a file that end in a NUL byte, as C strings in its data.
std::set<std::string> c_strings(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> found;
    std::string run;
    for (char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            run += c;
            continue;
        }
        if (c == '\0' && !run.empty()) found.insert(run);
        run.clear();
    }
    return found;
}

// A module carries its own component's tables only: no other deliverable's
// component path is among its strings.
TEST(Conformance, EveryModuleHoldsOnlyItsOwnComponentPath)
{
    std::set<std::string> paths;
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) paths.insert(mltest::load(p)->registration().path);
    ASSERT_GT(paths.size(), 1u);
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) {
        SCOPED_TRACE(p.file);
        const std::string own = mltest::load(p)->registration().path;
        const std::set<std::string> strings = c_strings(p.file);
        EXPECT_EQ(1u, strings.count(own));
        for (const std::string& other : paths)
            if (other != own) EXPECT_EQ(0u, strings.count(other)) << "holds the component path " << other;
    }
}

TEST(Conformance, BuildMadePlugins) { EXPECT_FALSE(mltest::built_plugins().empty()); }

} // namespace
