// Preset files: one per deliverable, each checked against the registration
// of the built plug-in (names are never retyped in code, so the data must
// match what setup_eqn asks for).
#include <algorithm>
#include <fstream>

#include "circuit.h"
#include "preset.h"
#include "sim_support.h"
#include "waveform.h"

namespace {

// Tests preset files and their reader in two ways. The parameterised suite takes names from
// preset_deliverables, loads the preset with find_preset and compares its names with those the
// built plug-in registers. The other tests look for built plug-ins without a preset, or write
// small JSON files into the temporary folder and read them back through the same find_preset,
// checking fault messages, numbers given as text and the choice of a preset by name.
class PresetFile : public testing::TestWithParam<std::string> { };

TEST_P(PresetFile, MatchesTheRegistration)
{
    const std::string name = GetParam();
    const memsim::Preset preset = memsim::find_preset(name, "");
    EXPECT_EQ(name, preset.component);
    EXPECT_FALSE(preset.about.empty());
    for (const memsim::ParameterValue& p : preset.parameters) {
        EXPECT_FALSE(p.source.empty()) << p.name << " has no source";
        EXPECT_FALSE(p.description.empty()) << p.name << " has no description";
    }
    // Parsing is the whole check here; the resulting waveform is dropped.
    EXPECT_NO_THROW(memsim::Waveform::parse(preset.drive)) << preset.drive;

    // The checks above need only the preset file; those below compare it with the plug-in bound
    // here.
    SIM_REQUIRE(plugin, name);
    const std::vector<std::string> asked = memhost::Instance(plugin, {}).parameter_names();
    for (const std::string& param : asked) {
        // rfind with position 0 can match only at the start, so this is a prefix test: "p.x"
        // counts, "cap.x" does not.
        const bool node_parameter = param.rfind("p.", 0) == 0 || param.rfind("n.", 0) == 0;
        // Comparing two booleans checks both cases at once: an ordinary parameter must be in the
        // preset, and a node parameter must be absent from it.
        EXPECT_EQ(!node_parameter, preset.parameter(param) != nullptr)
            << param << (node_parameter ? " is a node parameter, not set by presets" : " is missing from the preset");
    }
    // The reverse direction: a misspelt or leftover preset entry that the plug-in never asks for
    // fails here, though the loop above would not notice it.
    for (const memsim::ParameterValue& p : preset.parameters)
        EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), p.name)) << p.name << " is not a parameter of " << name;

    const std::vector<std::string>& inputs = plugin->registration().inputs;
    for (const auto& [var, unit] : preset.units)
        EXPECT_NE(inputs.end(), std::find(inputs.begin(), inputs.end(), var)) << "unit for unknown input " << var;
    // The differential field is an index into inputs, and a negative value marks an equation
    // without one, so the sign test must come before the lookup.
    for (const memhost::EquationInfo& eq : plugin->registration().equations)
        if (eq.differential >= 0) {
            EXPECT_TRUE(preset.units.count(inputs[eq.differential])) << "no unit for the state " << inputs[eq.differential];
        }
    for (int k : memsim::control_inputs_of(plugin->registration())) EXPECT_TRUE(preset.controls.count(inputs[k]));
    // Together with the next loop this makes the described names and the inputs the same set:
    // nothing undescribed, nothing described that does not exist.
    for (const std::string& input : inputs) EXPECT_TRUE(preset.descriptions.count(input)) << "no description of the input " << input;
    for (const auto& [var, text] : preset.descriptions)
        EXPECT_NE(inputs.end(), std::find(inputs.begin(), inputs.end(), var)) << "description of unknown input " << var;
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetFile, testing::ValuesIn(simtest::preset_deliverables()),
                         [](const testing::TestParamInfo<std::string>& param_info) { return param_info.param; });

TEST(PresetFiles, OneForEveryBuiltDeliverable)
{
    const std::vector<std::string> presets = simtest::preset_deliverables();
    // binary_search needs the list in ascending order; on an unsorted list it could miss a preset
    // that is there. The check runs one way only, so a preset whose plug-in is not built passes.
    for (const mltest::BuiltPlugin& p : mltest::built_plugins())
        EXPECT_TRUE(std::binary_search(presets.begin(), presets.end(), p.name)) << "no preset file for " << p.name;
}

TEST(PresetFiles, FaultsNameTheFileAndTheEntry)
{
    const std::string dir = simtest::temp_dir();
    // Each body is paired with a fragment its message must contain. The order of the reader's
    // checks matters for the body with "colour": it also holds no preset, yet the unknown key must
    // be the fault reported. The "-2ms" body shows that a text value is converted first and then
    // meets the same sign check as a plain -1.
    const struct {
        std::string body, message;
    } cases[] = {
        {"{", "not valid JSON"},
        {"[]", "top level is not an object"},
        {R"({"component": "X", "presets": {}})", "no preset"},
        {R"({"component": "X", "colour": 1, "presets": {}})", "unknown key \"colour\""},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "t_end": 1}}})", "\"drive\" is missing"},
        {R"({"component": "X", "presets": {"default": {"parameters": {"a": {"value": 1, "unit": ""}}, "drive": "dc", "t_end": 1}}})",
         "\"source\" is missing"},
        {R"({"component": "X", "presets": {"default": {"parameters": {"a": {"value": "1x1", "unit": "", "source": ""}}, "drive": "dc", "t_end": 1}}})",
         "parameter \"a\": \"value\": \"1x1\" is not a number"},
        {R"({"component": "X", "presets": {"default": {"parameters": {"a": {"value": true, "unit": "", "source": ""}}, "drive": "dc", "t_end": 1}}})",
         "\"value\" is not a number"},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": "-2ms"}}})", "t_end must be positive"},
        {R"({"component": "X", "presets": {"default": {"parameters": {"a": {"value": 1, "unit": "", "source": "", "description": 3}}, "drive": "dc", "t_end": 1}}})",
         "\"description\" has the wrong type"},
        {R"({"component": "X", "descriptions": {"v": 1}, "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1}}})",
         "description of \"v\" is not a string"},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": -1}}})", "t_end must be positive"},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1, "atol": 0}}})",
         "\"atol\" 0 must be positive"},
        {R"({"component": "Y", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1}}})", "not of X"},
        // The parser's own faults come as one line with the file name.
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1, "rtol": 1e400}}})",
         "not valid JSON (number overflow"},
        {R"({"component": "X", "about": 5, "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1}}})",
         "\"about\" has the wrong type"},
        {R"({"component": "X", "presets": {"default": {"about": 5, "parameters": {}, "drive": "dc", "t_end": 1}}})",
         "\"about\" has the wrong type"},
        // 4294967697 = 2^32 + 401: once read as 401.
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1, "points": 4294967697}}})",
         "\"points\" must be a whole number from 1 to 1000000"},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1, "points": 2.5}}})",
         "\"points\" must be a whole number"},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": 1, "rtol": 1}}})",
         "\"rtol\" 1 is outside the range the solver can honour"},
        {R"({"component": "X", "presets": {"default": {"parameters": {}, "drive": "dc", "t_end": "1 fortnight"}}})",
         "\"t_end\": \"1 fortnight\" is not a number"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives every body its own path, so the file name looked for in the message
        // belongs to this case and no earlier one.
        const std::string file = dir + "/preset_fault_" + std::to_string(n++) + ".json";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before find_preset opens it. A named stream would have to be closed first.
        std::ofstream(file) << c.body;
        try {
            memsim::find_preset("X", file);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test by itself.
            ADD_FAILURE() << c.body << " was accepted";
        } catch (const memsim::PresetError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << c.body << ": " << what;
            EXPECT_NE(what.find(file), std::string::npos) << what;
            // Messages must stay on one line, and the next check keeps out the "json.exception"
            // tag that the JSON library puts into its own texts, so its faults have to be reworded
            // before they are passed on.
            EXPECT_EQ(std::string::npos, what.find('\n')) << what;
            EXPECT_EQ(std::string::npos, what.find("json.exception")) << what;
        }
    }
}

TEST(PresetFiles, ValuesAsTextTakeScaleSuffixes)
{
    const std::string file = simtest::temp_dir() + "/preset_text.json";
    // Quantities are quoted here, so they go through the suffix reader instead of the JSON number
    // parser.
    std::ofstream(file) << R"({"component": "X", "descriptions": {"w": "doped width"}, "presets": {
        "default": {"parameters": {"D": {"value": "10nm", "unit": "m", "source": "s", "description": "film thickness"},
                                   "R": {"value": "16k", "unit": "ohm", "source": "s"}},
                    "drive": "dc", "series_resistance": "1.5k", "t_end": "2ms", "rtol": "1u"}}})";
    const memsim::Preset p = memsim::find_preset("X", file);
    EXPECT_DOUBLE_EQ(1e-8, p.parameter("D")->value);
    EXPECT_DOUBLE_EQ(16000.0, p.parameter("R")->value);
    EXPECT_DOUBLE_EQ(1500.0, p.series_resistance);
    EXPECT_DOUBLE_EQ(0.002, p.t_end);
    // value_or(0) turns a missing rtol into a failed comparison with 1e-6 instead of a dereference
    // of an empty optional.
    EXPECT_DOUBLE_EQ(1e-6, p.rtol.value_or(0));
    EXPECT_EQ("film thickness", p.parameter("D")->description);
    // Leaving out "description" is allowed and reads as empty text, unlike "source", whose absence
    // is a fault in the test above.
    EXPECT_EQ("", p.parameter("R")->description);
    EXPECT_EQ("doped width", p.descriptions.at("w"));
}

TEST(PresetFiles, NamedPresetAndMissingName)
{
    const std::string file = simtest::temp_dir() + "/preset_named.json";
    // The two presets differ in t_end (1 against 0.5), so picking the wrong one shows in the
    // values as well as in the name.
    std::ofstream(file) << R"({"component": "X", "presets": {
        "default": {"parameters": {}, "drive": "dc", "t_end": 1},
        "fast": {"parameters": {"a": {"value": "2mV", "unit": "V", "source": "s"}}, "drive": "sine:freq=9", "t_end": "0.5s", "points": 10}}})";
    // A colon and a name after the path choose the preset inside the file.
    const memsim::Preset fast = memsim::find_preset("X", file + ":fast");
    EXPECT_EQ("fast", fast.name);
    EXPECT_DOUBLE_EQ(0.5, fast.t_end);
    // An assertion, because the next line dereferences the optional; the null check on parameter
    // "a" guards its use in the same way.
    ASSERT_TRUE(fast.points.has_value());
    EXPECT_EQ(10, *fast.points);
    ASSERT_NE(nullptr, fast.parameter("a"));
    EXPECT_DOUBLE_EQ(2e-3, fast.parameter("a")->value);
    // Without a suffix the same file gives "default", even with a second preset beside it.
    EXPECT_EQ("default", memsim::find_preset("X", file).name);
    // An unknown name must throw; falling back to "default" would run the wrong settings
    // unnoticed.
    EXPECT_THROW(memsim::find_preset("X", file + ":slow"), memsim::PresetError);
}

} // namespace
