/*
 * Gives the tests plug-ins to run on, names for their parameterized cases, and expected texts to
 * compare with. The plug-in list and the loaded plug-ins live in function-local statics, so they
 * are made on first use and shared by the whole process. Entries from built_plugins or variants_of
 * are handed to load, which caches by file path. expected_registration_calls and line_diff keep no
 * state and work on their arguments alone.
 */
#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace mltest {

const std::vector<BuiltPlugin>& built_plugins()
{
    // An unreadable list leaves the suite empty; Conformance.BuildMadePlugins then fails.
    static const std::vector<BuiltPlugin> list = [] {
        // Suites ask for the list while their cases are being generated, outside any test body,
        // where an exception would end the program instead of failing one test.
        try {
            return memhost::built_plugin_list();
        } catch (const std::exception&) {
            return std::vector<BuiltPlugin>{};
        }
    }();
    return list;
}

std::vector<BuiltPlugin> variants_of(const std::string& name)
{
    std::vector<BuiltPlugin> out;
    for (const BuiltPlugin& p : built_plugins())
        if (p.name == name) out.push_back(p);
    return out;
}

std::string plugin_test_name(const testing::TestParamInfo<BuiltPlugin>& info)
{
    std::string name = info.param.name + "_" + info.param.variant;
    // GoogleTest takes only letters, digits and underscores here, so "win32-i386" ends as
    // "win32_i386". The cast is needed because isalnum is undefined for negative char values.
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::string fixture(const std::string& name) { return std::string(ML_FIXTURE_DIR) + "/" + name + ".so"; }

std::shared_ptr<memhost::Plugin> load(const BuiltPlugin& plugin)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<memhost::Plugin>> cache;
    // The lock is held during loading as well, so two threads asking for the same file load it
    // once; requests for other files wait meanwhile.
    std::lock_guard<std::mutex> lock(mutex);
    // A first request creates a null entry. If loading throws, the entry stays null and the next
    // call tries again.
    auto& slot = cache[plugin.file];
    if (!slot) slot = memhost::Plugin::load(plugin.file);
    return slot;
}

uint64_t bits(double value)
{
    uint64_t b;
    // Copying the bytes is well defined, whereas reading the double through an integer pointer
    // would break the aliasing rules.
    std::memcpy(&b, &value, sizeof b);
    return b;
}

std::string variant_name(const testing::TestParamInfo<BuiltPlugin>& info)
{
    std::string name = info.param.variant;
    // Only hyphens are replaced, so a variant must hold no other character that GoogleTest
    // refuses.
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

std::vector<std::string> expected_registration_calls(const std::vector<std::string>& variables, int n_zc, int n_modes,
                                                     const std::vector<ExpectedEquation>& equations)
{
    std::vector<std::string> calls = {
        "ne_builder_add_group(builder) -> group",
        "ne_builder_get_time(builder) -> var0",
        "ne_eqn_group_add_input(group, var0)",
    };
    // The time already holds var0, so variable k is var k + 1: for {"v", "i"}, v is var1 and i is
    // var2. Each one is added to the group before the next is fetched.
    for (size_t k = 0; k < variables.size(); ++k) {
        const std::string var = "var" + std::to_string(k + 1);
        calls.push_back("ne_builder_get_element_variable(builder, \"" + variables[k] + "\", 0) -> " + var);
        calls.push_back("ne_eqn_group_add_input(group, " + var + ")");
    }
    const std::string nzc = std::to_string(n_zc);
    calls.push_back(n_zc == 0 ? "ne_eqn_group_set_zc_ranges(group, null, 0, null, 0)"
                              : "ne_eqn_group_set_zc_ranges(group, zc_range, " + nzc + ", zc_data, " + nzc + ")");
    for (size_t k = 0; k < equations.size(); ++k) {
        const ExpectedEquation& e = equations[k];
        const std::string eq = "eq" + std::to_string(k);
        calls.push_back("ne_eqn_group_add_equation(group) -> " + eq);
        calls.push_back("ne_eqn_add_range(" + eq + ", eq_range, " + std::to_string(k) + ")");
        // Input 0 is a valid index, so only a negative value means there is no differential
        // variable.
        if (e.differential >= 0) calls.push_back("ne_eqn_set_differential(" + eq + ", " + std::to_string(e.differential) + ")");
        if (e.linear) calls.push_back("ne_eqn_set_param_method(" + eq + ", 0, fn)");
        for (int32_t slot : e.slots) calls.push_back("ne_eqn_set_method(" + eq + ", " + std::to_string(slot) + ", fn)");
    }
    // Both group methods hang on n_zc alone: with n_zc 2 and n_modes 0, method 1 is still
    // expected, with size 0.
    if (n_zc > 0) {
        calls.push_back("ne_eqn_group_set_method_size(group, 0, " + nzc + ")");
        calls.push_back("ne_eqn_group_set_method(group, 0, fn)");
        calls.push_back("ne_eqn_group_set_method_size(group, 1, " + std::to_string(n_modes) + ")");
        calls.push_back("ne_eqn_group_set_method(group, 1, fn)");
    }
    calls.push_back("ne_eqn_group_set_setup_cleanup_fcn(group, fn, fn)");
    return calls;
}

namespace {

// Lines of a text; a last line without its newline is marked as such.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // getline drops the newline, so without this mark "a" and "a\n" would give equal lists and an
    // empty diff.
    if (!text.empty() && text.back() != '\n') lines.back() += " (no newline at the end)";
    return lines;
}

} // namespace

std::string line_diff(const std::string& before, const std::string& after)
{
    const std::vector<std::string> a = lines_of(before), b = lines_of(after);
    // Longest common subsequence of lines, from the ends.
    std::vector<std::vector<size_t>> common(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    // common[i][j] is the length for the tails starting at a[i] and b[j]. The extra last row and
    // column stay 0 as the base case, and filling backwards lets the walk below run forwards.
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::string out;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i;
            ++j;
            continue;
        }
        out += "@@ line " + std::to_string(j + 1) + "\n";
        std::string removed, added;
        while (i < a.size() || j < b.size()) {
            if (i < a.size() && j < b.size() && a[i] == b[j]) break;
            // Skips the line whose loss keeps the longer common tail; a tie takes the line of b.
            // The end tests come first so that no index leaves the table. For {x, y} against {x,
            // z}, "+z" is collected before "-y", and the separate buffers still print "-y" first.
            if (j < b.size() && (i == a.size() || common[i][j + 1] >= common[i + 1][j])) {
                added += "+" + b[j++] + "\n";
            } else {
                removed += "-" + a[i++] + "\n";
            }
        }
        out += removed + added;
    }
    return out;
}

} // namespace mltest
