// Registration snapshots: what every deliverable registers for each target
// (the text memlab describe prints, from the component path on) is recorded
// in tests/snapshots/<Name>.<target>.txt, so that a change in any of its
// tables shows as a readable diff. The snapshots record what is; the
// component tests hold the values worked out independently.
//
// After a deliberate change, record the snapshots again and review the diff:
//     ML_UPDATE_SNAPSHOTS=1 build/default/bin/ml_tests --gtest_filter='*Snapshots*'
//     git diff tests/snapshots
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "describe.h"
#include "test_support.h"

namespace {

const char* const kRecord = "ML_UPDATE_SNAPSHOTS=1 build/default/bin/ml_tests --gtest_filter='*Snapshots*'";

std::string snapshot_file(const mltest::BuiltPlugin& p)
{
    return std::string(ML_SNAPSHOT_DIR) + "/" + p.name + "." + p.target() + ".txt";
}

class Snapshots : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(Snapshots, RegistrationMatchesItsSnapshot)
{
    const mltest::BuiltPlugin& p = GetParam();
    const std::string file = snapshot_file(p);
    const std::string actual = memhost::registration_text(mltest::load(p));
    const char* update = std::getenv("ML_UPDATE_SNAPSHOTS");
    if (update && std::string(update) == "1") {
        std::ofstream(file, std::ios::binary) << actual;
        GTEST_SKIP() << "recorded " << file;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "no snapshot " << file << "; record it with " << kRecord;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_TRUE(expected.str() == actual) << file << " differs from the registration (- snapshot, + now):\n"
                                          << mltest::line_diff(expected.str(), actual)
                                          << "after a deliberate change record it with " << kRecord;
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Snapshots, testing::ValuesIn(mltest::built_plugins()), mltest::plugin_test_name);

TEST(LineDiff, ShowsOnlyTheLinesThatDiffer)
{
    struct Case {
        const char* before;
        const char* after;
        const char* diff;
    };
    const Case cases[] = {
        {"a\nb\nc\n", "a\nb\nc\n", ""},
        {"a\nb\nc\n", "a\nB\nc\n", "@@ line 2\n-b\n+B\n"},
        {"a\nc\n", "a\nb\nc\n", "@@ line 2\n+b\n"},
        {"a\nb\nc\n", "a\nc\n", "@@ line 2\n-b\n"},
        {"a\nb\nc\nd\n", "x\nb\nc\ny\n", "@@ line 1\n-a\n+x\n@@ line 4\n-d\n+y\n"},
        {"a\nb", "a\nb\n", "@@ line 2\n-b (no newline at the end)\n+b\n"},
        {"", "a\n", "@@ line 1\n+a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + "|" + c.after);
        EXPECT_EQ(c.diff, mltest::line_diff(c.before, c.after));
    }
}

} // namespace
