// The loader rejects broken plug-ins with one clear message, and the
// conformance checks catch the faults a loadable plug-in can still have.
#if !defined(_WIN32)
#include <elf.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Returns the loader's message, or an empty string when the load succeeds, so a caller searching
// for a message also fails on a file that was accepted. Only LoadError is caught: an exception of
// another type escapes and fails the running test.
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
    // Only builds the path; the test writes the file. The process id keeps test programs running
    // at the same time apart, but within one process two live objects with the same name would
    // share a file.
    explicit ScratchFile(const std::string& name) : path((fs::temp_directory_path() / ("mltest_" + std::to_string(::getpid()) + "_" + name)).string()) { }
    // Removing a path that was never written is not an error, so a test may stop before creating
    // its file.
    ~ScratchFile() { fs::remove(path); }
    std::string path;
};

// Each fixture breaks one rule of the load sequence. The error must name the file as well as the
// fault, so that a user loading several plug-ins can tell which one was refused.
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
    // Declared before anything is written, so the files are removed on every way out of the test.
    ScratchFile text("text.so"), empty("empty.so"), truncated("truncated.so");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(text.path) << "this is not a plug-in\n";
    std::ofstream(empty.path).close();
    {
        std::ifstream in(good, std::ios::binary);
        // 200 bytes keep the file's magic number, so it still passes as a shared library and fails
        // later than the text and empty files do. In a 64-bit ELF file they hold the 64-byte
        // header, two whole 56-byte program headers (up to byte 176) and part of a third.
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
#if defined(__x86_64__) && !defined(_WIN32)
        {mltest::fixture("other_arch"), "wrong architecture: the file is 32-bit i386, this host is 64-bit x86-64"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string error = load_error(c.file);
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

// The dynamic loader maps a plug-in's segments without checking that the file
// holds them: a file cut inside them would crash the host when first touched.
TEST(Loader, RejectsAFileCutInsideItsSegments)
{
#if defined(_WIN32)
    GTEST_SKIP() << "ELF segments; the Windows loader checks section bounds itself";
#else
    const std::string good = mltest::built_plugins().at(0).file;
    std::ifstream in(good, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#if defined(__x86_64__)
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
#else
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
#endif
    Ehdr eh;
    ASSERT_GE(bytes.size(), sizeof eh);
    // Copied out rather than read through a cast pointer, since a char buffer promises neither the
    // alignment nor the type of the header.
    std::memcpy(&eh, bytes.data(), sizeof eh);
    std::vector<size_t> cuts; // the middle and the last byte of every loadable segment
    for (unsigned k = 0; k < eh.e_phnum; ++k) {
        Phdr ph;
        std::memcpy(&ph, bytes.data() + eh.e_phoff + k * sizeof ph, sizeof ph);
        // A segment without file bytes has nothing to cut, and p_filesz - 1 would wrap around for
        // it.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        // For a segment at offset 4096 with 512 file bytes the cuts are 4352 and 4607.
        cuts.push_back(ph.p_offset + ph.p_filesz / 2);
        cuts.push_back(ph.p_offset + ph.p_filesz - 1);
    }
    // Without a cut the loop below would check nothing and the test would pass.
    ASSERT_FALSE(cuts.empty());
    const size_t headers_end = eh.e_phoff + eh.e_phnum * sizeof(Phdr);
    for (size_t cut : cuts) {
        if (cut < headers_end) continue; // a cut header table is the dynamic loader's own error
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        ScratchFile part("cut.so");
        // Writes bytes 0 to cut - 1, so a cut at a segment's last byte leaves the file just one
        // byte short of that segment's end.
        std::ofstream(part.path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
        const std::string error = load_error(part.path);
        EXPECT_NE(std::string::npos, error.find("truncated: its loadable segments end at byte")) << error;
    }
#endif
}

TEST(Loader, MexFunctionTouchesOnlyTheThirdField)
{
    for (const mltest::BuiltPlugin& p : mltest::built_plugins()) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ("", load_error(p.file)); // the loader compares every other field before and after
    }
}

// Joins the failures of all checks, one per line, so a test can look for a message without knowing
// which check reports it.
std::string failures(const memhost::ConformanceReport& report)
{
    std::string all;
    for (const memhost::CheckResult& c : report.checks)
        for (const std::string& f : c.failures) all += f + "\n";
    return all;
}

// These fixtures get past the loader; their faults show only when the methods are called or the
// exports listed. The search accepts further failures beside the expected one, since one fault may
// trip several checks.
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

// The same fixture makes Plugin::load throw; here the failure must come back inside the report,
// with no later check run on a plug-in that does not exist.
TEST(Conformance, ReportsALoadFailureAsOneFailedCheck)
{
    memhost::ConformanceReport report = memhost::check_conformance(mltest::fixture("null_group"));
    ASSERT_EQ(1u, report.checks.size());
    EXPECT_FALSE(report.ok());
    EXPECT_NE(std::string::npos, report.text().find("NOT conforming"));
}

// The plug-in list: NAME<tab>VARIANT<tab>FILE lines, anything else skipped,
// relative files taken from the list's folder.
TEST(PluginList, ReadsTheThreeFieldsOfEachLine)
{
    const std::string text = "a\twin32-x86_64\t/abs/a.so\n"     // absolute
                             "b\twin64-x86_64\trel/../b.so\r\n" // relative, CRLF
                             "\n"                               // empty
                             "c\twin32-x86_64\n"                // two fields
                             "d\twin32-x86_64\t\n"              // empty file
                             "e\t\t/e\tx.so\n"                  // empty variant, a tab in the file
                             "\t\t/f.so\n"                      // empty name
                             "g\tmaci64-x86_64\tg.so";          // no newline at the end
    const std::vector<memhost::ListedPlugin> list = memhost::parse_plugin_list(text, "/lists/here/plugins.tsv");
    // Five of the eight lines survive. File b loses its carriage return and has rel/.. folded
    // away: paths compare by their text, so /lists/here/rel/../b.so would not be equal. Only the
    // first two tabs of e separate fields; the third belongs to the file name. An empty name or
    // variant is kept, an empty file is not.
    const std::vector<std::vector<std::string>> expected = {{"a", "win32-x86_64", "/abs/a.so"},
                                                            {"b", "win64-x86_64", "/lists/here/b.so"},
                                                            {"e", "", "/e\tx.so"},
                                                            {"", "", "/f.so"},
                                                            {"g", "maci64-x86_64", "/lists/here/g.so"}};
    // Stops here on a mismatch, because the loop indexes both lists with the same k.
    ASSERT_EQ(expected.size(), list.size());
    // Files compare as paths: a relative file is joined with the platform's
    // separator (a backslash under Windows).
    for (size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(expected[k][0], list[k].name) << k;
        EXPECT_EQ(expected[k][1], list[k].variant) << k;
        EXPECT_EQ(std::filesystem::path(expected[k][2]), std::filesystem::path(list[k].file)) << k << ": " << list[k].file;
    }
    EXPECT_TRUE(memhost::parse_plugin_list("", "/x/plugins.tsv").empty());
}

} // namespace
