#include "preset.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

namespace memsim {

using Json = nlohmann::ordered_json;

const ParameterValue* Preset::parameter(const std::string& name) const
{
    for (const ParameterValue& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

std::string preset_dir()
{
    const char* env = std::getenv("MEMLAB_PRESETS");
    return env && *env ? env : ML_PRESET_DIR;
}

namespace {

void only_keys(const Json& j, const std::set<std::string>& allowed, const std::string& where)
{
    for (const auto& item : j.items())
        if (!allowed.count(item.key())) {
            std::string keys;
            for (const std::string& k : allowed) keys += (keys.empty() ? "" : ", ") + k;
            throw PresetError(where + ": unknown key \"" + item.key() + "\" (known: " + keys + ")");
        }
}

const Json& member(const Json& j, const char* key, Json::value_t type, const std::string& where)
{
    if (!j.contains(key)) throw PresetError(where + ": \"" + key + "\" is missing");
    const Json& v = j.at(key);
    const bool ok = type == Json::value_t::number_float ? v.is_number() : v.type() == type;
    if (!ok) throw PresetError(where + ": \"" + key + "\" has the wrong type");
    return v;
}

double finite(const Json& j, const char* key, const std::string& where)
{
    const double v = member(j, key, Json::value_t::number_float, where).get<double>();
    if (!std::isfinite(v)) throw PresetError(where + ": \"" + key + "\" is not finite");
    return v;
}

Preset read_preset(const Json& j, const std::string& file, const std::string& component, const std::string& name,
                   const std::map<std::string, std::string>& units)
{
    const std::string where = file + ": preset \"" + name + "\"";
    if (!j.is_object()) throw PresetError(where + " is not an object");
    only_keys(j, {"about", "parameters", "drive", "control", "series_resistance", "t_end", "rtol", "atol", "points"}, where);
    Preset p;
    p.file = file;
    p.component = component;
    p.name = name;
    p.units = units;
    if (j.contains("about")) p.about = member(j, "about", Json::value_t::string, where).get<std::string>();
    for (const auto& item : member(j, "parameters", Json::value_t::object, where).items()) {
        const std::string pw = where + " parameter \"" + item.key() + "\"";
        const Json& v = item.value();
        if (!v.is_object()) throw PresetError(pw + " is not an object {value, unit, source}");
        only_keys(v, {"value", "unit", "source"}, pw);
        ParameterValue pv;
        pv.name = item.key();
        pv.value = finite(v, "value", pw);
        pv.unit = member(v, "unit", Json::value_t::string, pw).get<std::string>();
        pv.source = member(v, "source", Json::value_t::string, pw).get<std::string>();
        p.parameters.push_back(pv);
    }
    p.drive = member(j, "drive", Json::value_t::string, where).get<std::string>();
    if (j.contains("control"))
        for (const auto& item : member(j, "control", Json::value_t::object, where).items()) {
            if (!item.value().is_string()) throw PresetError(where + ": control \"" + item.key() + "\" is not a waveform text");
            p.controls[item.key()] = item.value().get<std::string>();
        }
    if (j.contains("series_resistance")) p.series_resistance = finite(j, "series_resistance", where);
    if (p.series_resistance < 0) throw PresetError(where + ": series_resistance is negative");
    p.t_end = finite(j, "t_end", where);
    if (!(p.t_end > 0)) throw PresetError(where + ": t_end must be positive");
    if (j.contains("rtol")) p.rtol = finite(j, "rtol", where);
    if (j.contains("atol")) p.atol = finite(j, "atol", where);
    if ((p.rtol && !(*p.rtol > 0)) || (p.atol && !(*p.atol > 0))) throw PresetError(where + ": tolerances must be positive");
    if (j.contains("points")) {
        const Json& v = member(j, "points", Json::value_t::number_unsigned, where);
        p.points = v.get<int>();
        if (*p.points < 1) throw PresetError(where + ": points must be at least 1");
    }
    return p;
}

} // namespace

std::vector<Preset> load_presets(const std::string& file)
{
    std::ifstream in(file);
    if (!in) throw PresetError("cannot read the preset file " + file);
    Json j;
    try {
        j = Json::parse(in);
    } catch (const Json::parse_error& e) {
        throw PresetError(file + ": not valid JSON (" + e.what() + ")");
    }
    if (!j.is_object()) throw PresetError(file + ": the top level is not an object");
    only_keys(j, {"component", "about", "units", "presets", "fit"}, file); // "fit": statistics of a fit result
    const std::string component = member(j, "component", Json::value_t::string, file).get<std::string>();
    std::map<std::string, std::string> units;
    if (j.contains("units"))
        for (const auto& item : member(j, "units", Json::value_t::object, file).items()) {
            if (!item.value().is_string()) throw PresetError(file + ": unit of \"" + item.key() + "\" is not a string");
            units[item.key()] = item.value().get<std::string>();
        }
    std::vector<Preset> out;
    for (const auto& item : member(j, "presets", Json::value_t::object, file).items()) {
        out.push_back(read_preset(item.value(), file, component, item.key(), units));
        if (j.contains("about") && out.back().about.empty()) out.back().about = j["about"].get<std::string>();
    }
    if (out.empty()) throw PresetError(file + ": no preset");
    return out;
}

Preset find_preset(const std::string& component, const std::string& which)
{
    std::string file = preset_dir() + "/" + component + ".json";
    std::string name = which.empty() ? "default" : which;
    const size_t json = which.find(".json");
    if (json != std::string::npos) {
        file = which.substr(0, json + 5);
        name = json + 5 < which.size() && which[json + 5] == ':' ? which.substr(json + 6) : "";
    }
    if (json == std::string::npos && !std::ifstream(file))
        throw PresetError("no preset file " + file + " for " + component + " (give --preset FILE.json, or --no-preset)");
    std::vector<Preset> all = load_presets(file);
    if (all.front().component != component)
        throw PresetError(file + " holds presets of " + all.front().component + ", not of " + component);
    if (name.empty()) return all.front();
    std::string names;
    for (const Preset& p : all) {
        if (p.name == name) return p;
        names += (names.empty() ? "" : ", ") + p.name;
    }
    throw PresetError(file + " has no preset \"" + name + "\" (it has: " + names + ")");
}

} // namespace memsim
