// Every plug-in this build made passes the shared conformance checks.
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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

// The bytes of a file.
std::string file_bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A module carries its own component's tables only: no other deliverable's
// component path is among its strings (a path followed by its NUL, so that a
// path that begins another one does not count).
TEST(Conformance, EveryModuleHoldsOnlyItsOwnComponentPath)
{
    std::set<std::string> paths;
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) paths.insert(mltest::load(p)->registration().path);
    ASSERT_GT(paths.size(), 1u);
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) {
        SCOPED_TRACE(p.file);
        const std::string own = mltest::load(p)->registration().path;
        const std::string bytes = file_bytes(p.file);
        EXPECT_NE(std::string::npos, bytes.find(own + '\0'));
        for (const std::string& other : paths)
            if (other != own) {
                EXPECT_EQ(std::string::npos, bytes.find(other + '\0')) << "holds the component path " << other;
            }
    }
}

TEST(Conformance, BuildMadePlugins) { EXPECT_FALSE(mltest::built_plugins().empty()); }

} // namespace
