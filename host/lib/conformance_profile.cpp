// A deliverable's conformance options, kept beside it as the "conformance"
// entry of its preset file:
//
//   "conformance": {
//     "about": "why the options differ from the defaults",
//     "parameters": {"pp": 1.5},
//     "derivative_exceptions": [{"equation": 0, "input": 4, "reason": "..."}]
//   }
//
// "parameters" fixes sampled parameter values; each derivative exception names
// a Jacobian entry that differs from the finite difference on purpose. Every
// member is optional; a deliverable without the entry or without a preset file
// runs with the defaults. The test suite and memlab check both read it here.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "conformance.h"
#include "preset_files.h"

namespace memhost {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": \"conformance\" " + what);
}

void only_keys(const Json& j, const std::set<std::string>& allowed, const std::string& where, const std::string& in)
{
    for (const auto& item : j.items())
        if (!allowed.count(item.key())) fail(where, in + "has an unknown key \"" + item.key() + "\"");
}

int index_of(const Json& e, const char* key, const std::string& where, const std::string& in)
{
    if (!e.contains(key)) fail(where, in + "has no \"" + key + "\"");
    const Json& v = e[key];
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 1000000)
        fail(where, in + "\"" + key + "\" is not an index (a whole number from 0)");
    return v.get<int>();
}

} // namespace

std::string preset_file(const std::string& deliverable) { return preset_dir() + "/" + deliverable + ".json"; }

ConformanceOptions conformance_options(const std::string& json_text, const std::string& where)
{
    Json file;
    try {
        file = Json::parse(json_text);
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(where + ": not valid JSON (" + e.what() + ")");
    }
    ConformanceOptions options;
    if (!file.is_object() || !file.contains("conformance")) return options;
    const Json& c = file["conformance"];
    if (!c.is_object()) fail(where, "is not an object");
    only_keys(c, {"about", "parameters", "derivative_exceptions"}, where, "");
    if (c.contains("about") && !c["about"].is_string()) fail(where, "\"about\" is not a text");
    if (c.contains("parameters")) {
        if (!c["parameters"].is_object()) fail(where, "\"parameters\" is not an object of name: value");
        for (const auto& item : c["parameters"].items()) {
            if (!item.value().is_number()) fail(where, "parameter \"" + item.key() + "\" is not a number");
            options.params[item.key()] = item.value().get<double>();
        }
    }
    if (c.contains("derivative_exceptions")) {
        const Json& list = c["derivative_exceptions"];
        if (!list.is_array()) fail(where, "\"derivative_exceptions\" is not a list");
        for (size_t k = 0; k < list.size(); ++k) {
            const Json& e = list[k];
            const std::string in = "derivative exception " + std::to_string(k) + " ";
            if (!e.is_object()) fail(where, in + "is not an object");
            only_keys(e, {"equation", "input", "reason"}, where, in);
            if (!e.contains("reason") || !e["reason"].is_string() || e["reason"].get<std::string>().empty())
                fail(where, in + "gives no \"reason\"");
            options.derivative_exceptions.push_back(
                {index_of(e, "equation", where, in), index_of(e, "input", where, in), e["reason"].get<std::string>()});
        }
    }
    return options;
}

ConformanceOptions conformance_profile(const std::string& deliverable)
{
    const std::string file = preset_file(deliverable);
    std::ifstream in(file);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return conformance_options(text.str(), file);
}

ConformanceOptions conformance_profile_of_file(const std::string& file)
{
    std::string stem = file.substr(file.find_last_of("/\\") + 1);
    return conformance_profile(stem.substr(0, stem.find('.')));
}

} // namespace memhost
