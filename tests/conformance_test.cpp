// Every plug-in this build made passes the shared conformance checks.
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

TEST(Conformance, BuildMadePlugins) { EXPECT_FALSE(mltest::built_plugins().empty()); }

} // namespace
