// The loader rejects broken plug-ins with one clear message, and the
// conformance checks catch the faults a loadable plug-in can still have.
#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string load_error(const std::string& file)
{
    try {
        memhost::Plugin::load(file);
    } catch (const memhost::LoadError& e) {
        return e.what();
    }
    return "";
}

// A scratch file for damaged plug-ins, removed afterwards.
struct ScratchFile {
    explicit ScratchFile(const std::string& name) : path((fs::temp_directory_path() / ("mltest_" + std::to_string(::getpid()) + "_" + name)).string()) {}
    ~ScratchFile() { fs::remove(path); }
    std::string path;
};

TEST(Loader, RejectsBrokenPluginsWithAClearMessage)
{
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {"/nonexistent/plugin.so", "file not found"},
        {mltest::fixture("no_export"), "has no export named mexFunction"},
        {mltest::fixture("null_field"), "left the third field of the host's record unset"},
        {mltest::fixture("touches_record"), "mexFunction changed field 1"},
        {mltest::fixture("null_group"), "returned null instead of the group handle"},
        {mltest::fixture("bad_sequence"), "expected ne_eqn_group_set_zc_ranges"},
        {mltest::fixture("bad_shape"), "none of the five shapes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string error = load_error(c.file);
        EXPECT_NE(std::string::npos, error.find(c.file)) << error;
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

TEST(Loader, RejectsDamagedFiles)
{
    const std::string good = mltest::built_plugins().at(0).file;
    ScratchFile text("text.so"), empty("empty.so"), truncated("truncated.so");
    std::ofstream(text.path) << "this is not a plug-in\n";
    std::ofstream(empty.path).close();
    {
        std::ifstream in(good, std::ios::binary);
        std::vector<char> head(200);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated.path, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {text.path, "not a shared library"},
        {empty.path, "not a shared library"},
        {truncated.path, "cannot be loaded"},
#if defined(__x86_64__)
        {mltest::fixture("other_arch"), "wrong architecture: the file is 32-bit i386, this host is 64-bit x86-64"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string error = load_error(c.file);
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

TEST(Loader, MexFunctionTouchesOnlyTheThirdField)
{
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ("", load_error(p.file));  // the loader compares every other field before and after
    }
}

std::string failures(const memhost::ConformanceReport& report)
{
    std::string all;
    for (const memhost::CheckResult& c : report.checks)
        for (const std::string& f : c.failures) all += f + "\n";
    return all;
}

TEST(Conformance, CatchesFaultyMethods)
{
    struct Case {
        const char* fixture;
        const char* message;
    } cases[] = {
        {"overrun", "eqn_df of equation 0 writes past its output"},
        {"unwritten", "eqn_df of equation 0 leaves element 1 of its output unwritten"},
        {"wrong_derivative", "equation 0: d/d input 4 is 2"},
        {"hidden_input", "eqn_f reads input 1, which is not in eqn_df_p (3, 4)"},
        {"extra_export", "not only mexFunction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        memhost::ConformanceReport report = memhost::check_conformance(mltest::fixture(c.fixture));
        EXPECT_FALSE(report.ok());
        EXPECT_NE(std::string::npos, failures(report).find(c.message)) << report.text();
    }
}

TEST(Conformance, ReportsALoadFailureAsOneFailedCheck)
{
    memhost::ConformanceReport report = memhost::check_conformance(mltest::fixture("null_group"));
    ASSERT_EQ(1u, report.checks.size());
    EXPECT_FALSE(report.ok());
    EXPECT_NE(std::string::npos, report.text().find("NOT conforming"));
}

}  // namespace
