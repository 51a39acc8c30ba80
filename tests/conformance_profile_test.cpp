// The conformance options read from the "conformance" entry of a preset file.
#include <filesystem>

#include "preset_files.h"
#include "test_support.h"

namespace {

using memhost::conformance_options;
using memhost::ConformanceOptions;

TEST(ConformanceProfile, ReadsParametersAndDerivativeExceptions)
{
    // The text and the file name are separate arguments: the entry is parsed from the text, and
    // "f.json" only labels error messages.
    const ConformanceOptions o = conformance_options(R"({"component": "x", "conformance": {
        "about": "why",
        "parameters": {"pp": 1.5, "D": 1e-8},
        "derivative_exceptions": [{"equation": 0, "input": 4, "reason": "r0"},
                                  {"equation": 2, "input": 1, "reason": "r1"}]}})",
                                                     "f.json");
    // Compares the whole map, so an extra name fails as much as a missing one; "about" must not
    // turn up among the parameters.
    EXPECT_EQ((memhost::ParamMap{{"pp", 1.5}, {"D", 1e-8}}), o.params);
    // Stops the test here on a wrong count, since the lines below index both elements.
    ASSERT_EQ(2u, o.derivative_exceptions.size());
    // List order is kept, and the pairs 0/4 and 2/1 differ, so swapped fields or swapped entries
    // would show.
    EXPECT_EQ(0, o.derivative_exceptions[0].equation);
    EXPECT_EQ(4, o.derivative_exceptions[0].input);
    EXPECT_EQ("r0", o.derivative_exceptions[0].reason);
    EXPECT_EQ(2, o.derivative_exceptions[1].equation);
    EXPECT_EQ(1, o.derivative_exceptions[1].input);
    EXPECT_EQ("r1", o.derivative_exceptions[1].reason);
    // What the entry does not set keeps its default.
    const ConformanceOptions defaults;
    // Measured against a default-constructed object rather than literals, so changing a default
    // does not break this test.
    EXPECT_EQ(defaults.samples, o.samples);
    EXPECT_EQ(defaults.seed, o.seed);
    EXPECT_TRUE(o.ranges.empty());
}

TEST(ConformanceProfile, NoEntryOrNoFileGivesTheDefaults)
{
    // An absent entry, an empty one and a top-level array all count as "nothing set"; valid JSON
    // that is not an object is no error here.
    for (const char* text : {R"({"component": "x", "presets": {}})", R"({"conformance": {}})", "[1, 2]"}) {
        SCOPED_TRACE(text);
        const ConformanceOptions o = conformance_options(text, "f.json");
        EXPECT_TRUE(o.params.empty());
        EXPECT_TRUE(o.derivative_exceptions.empty());
    }
    // This call takes a deliverable name instead of text; a name without a preset file yields the
    // defaults and does not throw.
    const ConformanceOptions o = memhost::conformance_profile("no_such_deliverable");
    EXPECT_TRUE(o.params.empty());
    EXPECT_TRUE(o.derivative_exceptions.empty());
}

TEST(ConformanceProfile, MalformedEntryIsAnErrorNamingTheFileAndTheFault)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // The faults run from the whole text inwards to single fields. The number in a message is the
    // zero-based position in the list: with a good first element and equation -1 in the second,
    // the error names "derivative exception 1".
    const Case cases[] = {
        {R"({"conformance": )", "f.json: not valid JSON"},
        {R"({"conformance": 3})", "f.json: \"conformance\" is not an object"},
        {R"({"conformance": {"params": {"pp": 1.5}}})", "f.json: \"conformance\" has an unknown key \"params\""},
        {R"({"conformance": {"about": 1}})", "f.json: \"conformance\" \"about\" is not a text"},
        {R"({"conformance": {"parameters": [1.5]}})", "\"parameters\" is not an object of name: value"},
        {R"({"conformance": {"parameters": {"pp": "1.5"}}})", "parameter \"pp\" is not a number"},
        {R"({"conformance": {"derivative_exceptions": {"equation": 0}}})", "\"derivative_exceptions\" is not a list"},
        {R"({"conformance": {"derivative_exceptions": [3]}})", "derivative exception 0 is not an object"},
        {R"({"conformance": {"derivative_exceptions": [{"equation": 0, "input": 4}]}})",
         "derivative exception 0 gives no \"reason\""},
        {R"({"conformance": {"derivative_exceptions": [{"equation": 0, "input": 4, "reason": ""}]}})",
         "derivative exception 0 gives no \"reason\""},
        {R"({"conformance": {"derivative_exceptions": [{"input": 4, "reason": "r"}]}})",
         "derivative exception 0 has no \"equation\""},
        {R"({"conformance": {"derivative_exceptions": [{"equation": 0, "input": 4, "reason": "r"},
                                                       {"equation": -1, "input": 4, "reason": "r"}]}})",
         "derivative exception 1 \"equation\" is not an index"},
        {R"({"conformance": {"derivative_exceptions": [{"equation": 0, "input": 1.5, "reason": "r"}]}})",
         "derivative exception 0 \"input\" is not an index"},
        {R"({"conformance": {"derivative_exceptions": [{"equation": 0, "input": 4, "reason": "r", "eq": 1}]}})",
         "derivative exception 0 has an unknown key \"eq\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            conformance_options(c.text, "f.json");
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The expected message may stand anywhere in the error, so the table can leave out the
            // file prefix.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
            // rfind with position 0 can match only at the start, which makes this a prefix check
            // for every case.
            EXPECT_EQ(0u, std::string(e.what()).rfind("f.json: ", 0)) << e.what();
        }
    }
}

// Every preset file's entry reads, whether or not the deliverable is built here.
TEST(ConformanceProfile, EveryPresetFileReads)
{
    // Counted so that an empty directory, where the loop checks nothing, fails at the end.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(memhost::preset_dir())) {
        if (entry.path().extension() != ".json") continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        // The stem turns "x.json" into the deliverable name "x". Names come from files found here
        // because an unknown name would quietly give defaults and prove nothing.
        EXPECT_NO_THROW(memhost::conformance_profile(entry.path().stem().string()));
    }
    EXPECT_GT(files, 0);
}

} // namespace
