/*
 * Loads named parameter sets from JSON files and picks the one a caller asks for. find_preset
 * turns its text into a file and a name, read_preset_file fetches the parsed file through a shared
 * cache, and read_presets builds each Preset with the file-wide units, descriptions and ranges
 * copied in. Unknown keys, wrong types and values out of bounds end in a PresetError that names
 * the place. The folder lookup and the parsed files are kept in static storage between calls.
 */
#include "preset.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "file_cache.h"
#include "input_file.h"
#include "layout.h"
#include "numbers.h"
#include "run_limits.h"

#include "preset_files.h"

namespace memsim {

using Json = nlohmann::ordered_json;

// The pointer refers into this preset's own list, so it holds only while that list is unchanged;
// null means the preset does not give the parameter.
const ParameterValue* Preset::parameter(const std::string& wanted) const
{
    for (const ParameterValue& p : parameters)
        if (p.name == wanted) return &p;
    return nullptr;
}

namespace {

// The host's lookup builds and normalises paths on every call; what it
// found is kept while the environment and the program's folder are the
// same (one candidate, so nothing can appear that would come before it),
// and, with check_folder, the folder is still there.
std::string preset_dir_of(bool check_folder)
{
    static std::mutex mutex;
    static std::string key, dir;
    const char* env = std::getenv("MEMLAB_PRESETS");
    // Both inputs of the lookup go into the key. The newline is there even when both are empty, so
    // the first call cannot match the initial empty key.
    std::string now = std::string(env ? env : "") + '\n' + memhost::program_dir();
    {
        std::lock_guard<std::mutex> lock(mutex);
        struct stat st { };
        // The stat is made only when asked for; without check_folder a remembered folder is
        // returned even if it has since gone.
        if (now == key && (!check_folder || (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) return dir;
    }
    // The lookup runs outside the lock, so two threads may both do it. key and dir are then stored
    // under one lock, which keeps them a matching pair.
    std::string found = memhost::preset_dir();
    std::lock_guard<std::mutex> lock(mutex);
    key = std::move(now);
    dir = found;
    return found;
}

} // namespace

std::string preset_dir() { return preset_dir_of(true); }

namespace {

// Declared ahead because read_preset_file calls it from its parsing step.
std::vector<Preset> read_presets(const Json& j, const std::string& file);

// Six significant digits, for messages.
std::string brief(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Refusing unknown keys catches a misspelt optional one: "rtoll" would otherwise be ignored and
// the default used without notice. The set lists the known keys in sorted order.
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
    // The JSON library stores 5 and 5.0 under different types, so number_float stands for any
    // number here; other types must match exactly.
    const bool ok = type == Json::value_t::number_float ? v.is_number() : v.type() == type;
    if (!ok) throw PresetError(where + ": \"" + key + "\" has the wrong type");
    return v;
}

// A number given as a JSON number or as text with a scale suffix ("16k").
double finite(const Json& j, const char* key, const std::string& where)
{
    if (!j.contains(key)) throw PresetError(where + ": \"" + key + "\" is missing");
    const Json& v = j.at(key);
    const std::string what = where + ": \"" + key + "\"";
    // parse_number already refuses values that are not finite. Its NumberError is rethrown as a
    // PresetError, so callers have one type to catch.
    if (v.is_string()) {
        try {
            return parse_number(v.get<std::string>(), what);
        } catch (const NumberError& e) {
            throw PresetError(e.what());
        }
    }
    if (!v.is_number()) throw PresetError(what + " is not a number");
    const double x = v.get<double>();
    if (!std::isfinite(x)) throw PresetError(what + " is not finite");
    return x;
}

// A whole number in [lo, hi].
long count(const Json& j, const char* key, long lo, long hi, const std::string& where)
{
    // Going through finite lets a count be written with a suffix too: "2k" gives 2000.
    const double v = finite(j, key, where);
    if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
        throw PresetError(where + ": \"" + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi));
    return static_cast<long>(v);
}

// "ranges": {"w": [0, "D"], "x": [0, null]}: each end a number, a
// parameter name or null (open).
std::map<std::string, std::pair<RangeEnd, RangeEnd>> read_ranges(const Json& j, const std::string& file)
{
    std::map<std::string, std::pair<RangeEnd, RangeEnd>> out;
    for (const auto& item : member(j, "ranges", Json::value_t::object, file).items()) {
        const std::string where = file + ": range of \"" + item.key() + "\"";
        const Json& v = item.value();
        if (!v.is_array() || v.size() != 2) throw PresetError(where + " is not a pair [lower, upper]");
        RangeEnd ends[2];
        for (size_t k = 0; k < 2; ++k) {
            const Json& e = v[k];
            // An open end becomes minus infinity as the lower end and plus infinity as the upper,
            // so [0, null] passes the order check below.
            if (e.is_null())
                ends[k].value = (k == 0 ? -1.0 : 1.0) * HUGE_VAL;
            else if (e.is_string() && !e.get<std::string>().empty())
                ends[k].parameter = e.get<std::string>();
            else if (e.is_number() && std::isfinite(e.get<double>()))
                ends[k].value = e.get<double>();
            else
                throw PresetError(where + ": each end is a number, a parameter name or null");
        }
        // The order can be checked only when both ends are numbers, since a parameter's value is
        // not known here. Equal ends are refused as well: [0, 0] fails.
        if (ends[0].parameter.empty() && ends[1].parameter.empty() && !(ends[0].value < ends[1].value))
            throw PresetError(where + ": the lower end is not below the upper end");
        out[item.key()] = {ends[0], ends[1]};
    }
    return out;
}

Preset read_preset(const Json& j, const std::string& file, const std::string& component, const std::string& name,
                   const std::map<std::string, std::string>& units, const std::map<std::string, std::string>& descriptions)
{
    const std::string where = file + ": preset \"" + name + "\"";
    if (!j.is_object()) throw PresetError(where + " is not an object");
    only_keys(j, {"about", "parameters", "drive", "control", "series_resistance", "t_end", "rtol", "atol", "points"}, where);
    Preset p;
    p.file = file;
    p.component = component;
    p.name = name;
    p.units = units;
    p.descriptions = descriptions;
    // Optional keys are looked up only when present; otherwise the field keeps the default of
    // Preset.
    if (j.contains("about")) p.about = member(j, "about", Json::value_t::string, where).get<std::string>();
    for (const auto& item : member(j, "parameters", Json::value_t::object, where).items()) {
        const std::string pw = where + " parameter \"" + item.key() + "\"";
        const Json& v = item.value();
        if (!v.is_object()) throw PresetError(pw + " is not an object {value, unit, source}");
        only_keys(v, {"value", "unit", "source", "description"}, pw);
        ParameterValue pv;
        pv.name = item.key();
        pv.value = finite(v, "value", pw);
        // unit and source are required for each parameter: member throws when either is absent,
        // though an empty string passes. Only description may be left out.
        pv.unit = member(v, "unit", Json::value_t::string, pw).get<std::string>();
        pv.source = member(v, "source", Json::value_t::string, pw).get<std::string>();
        if (v.contains("description")) pv.description = member(v, "description", Json::value_t::string, pw).get<std::string>();
        p.parameters.push_back(pv);
    }
    // The drive and the controls are stored as text and not parsed here, so a malformed waveform
    // passes this point.
    p.drive = member(j, "drive", Json::value_t::string, where).get<std::string>();
    if (j.contains("control"))
        for (const auto& item : member(j, "control", Json::value_t::object, where).items()) {
            if (!item.value().is_string()) throw PresetError(where + ": control \"" + item.key() + "\" is not a waveform text");
            p.controls[item.key()] = item.value().get<std::string>();
        }
    if (j.contains("series_resistance")) p.series_resistance = finite(j, "series_resistance", where);
    if (p.series_resistance < 0) throw PresetError(where + ": series_resistance is negative");
    p.t_end = finite(j, "t_end", where);
    // Written as a negated comparison, as in the tolerance checks, so that zero and NaN fail along
    // with negative values.
    if (!(p.t_end > 0)) throw PresetError(where + ": t_end must be positive");
    if (j.contains("rtol")) p.rtol = check_rtol(finite(j, "rtol", where), where + ": \"rtol\"");
    if (j.contains("atol")) p.atol = check_atol(finite(j, "atol", where), where + ": \"atol\"");
    if (j.contains("points")) p.points = static_cast<int>(count(j, "points", 1, kMaxOutputRows, where));
    return p;
}

} // namespace

double check_rtol(double rtol, const std::string& what)
{
    // Both bounds are allowed values; a NaN fails the comparisons and is refused too.
    if (!(rtol >= kMinRtol && rtol <= kMaxRtol))
        throw PresetError(what + " " + brief(rtol) + " is outside the range the solver can honour, " + brief(kMinRtol) +
                          " to " + brief(kMaxRtol));
    return rtol;
}

double check_atol(double atol, const std::string& what)
{
    // Zero is refused, and infinity needs its own test because it passes the comparison.
    if (!(atol > 0) || !std::isfinite(atol)) throw PresetError(what + " " + brief(atol) + " must be positive");
    return atol;
}

namespace {

// The presets of a file, shared by every caller that read the same content:
// many runs in a row (a sweep's, or a script's calls) read the same file.
// A file whose stamp shows no change is not read again; one that may have
// changed (even within one tick of the file system's clock) is read and
// parsed again only when its text differs.
std::shared_ptr<const std::vector<Preset>> read_preset_file(const std::string& file)
{
    // Allocated once and not deleted, so the cache stays usable while other static objects are
    // destroyed at exit.
    static TextCache<std::vector<Preset>>& cache = *new TextCache<std::vector<Preset>>;
    auto read = [](const std::string& path) {
        try {
            return read_regular_file(path, "preset file", kMaxPresetBytes);
        } catch (const InputFileError& e) {
            throw PresetError(e.what());
        }
    };
    // Only the JSON library's exceptions are reworded; a PresetError from read_presets already
    // names its place and passes through as it is.
    auto make = [](const std::string& text, const std::string& path) {
        try {
            return std::make_shared<const std::vector<Preset>>(read_presets(Json::parse(text), path));
        } catch (const Json::exception& e) {
            // nlohmann's text starts with "[json.exception.<kind>.<id>] ".
            std::string what = e.what();
            if (what.rfind("[json.exception", 0) == 0 && what.find("] ") != std::string::npos) what.erase(0, what.find("] ") + 2);
            // A line break in the library's text would split the message, so it becomes a space.
            for (char& c : what)
                if (c == '\n' || c == '\r') c = ' ';
            throw PresetError(path + ": not valid JSON (" + what + ")");
        }
    };
    return cache.get(file, read, [&](const std::string& text) { return make(text, file); });
}

} // namespace

// Returns a copy, so a caller may change its presets without touching the vector the cache shares.
std::vector<Preset> load_presets(const std::string& file) { return *read_preset_file(file); }

namespace {

std::vector<Preset> read_presets(const Json& j, const std::string& file)
{
    if (!j.is_object()) throw PresetError(file + ": the top level is not an object");
    // "conformance" holds the options of the conformance checks (read by the
    // host library); "fit" the statistics of a fit result (memlab fit --out).
    only_keys(j, {"component", "about", "descriptions", "units", "ranges", "presets", "conformance", "fit"}, file);
    // The file-wide parts are read before the presets, because each preset receives its own copy
    // of them.
    const std::string component = member(j, "component", Json::value_t::string, file).get<std::string>();
    std::map<std::string, std::string> units;
    if (j.contains("units"))
        for (const auto& item : member(j, "units", Json::value_t::object, file).items()) {
            if (!item.value().is_string()) throw PresetError(file + ": unit of \"" + item.key() + "\" is not a string");
            units[item.key()] = item.value().get<std::string>();
        }
    std::map<std::string, std::string> descriptions;
    if (j.contains("descriptions"))
        for (const auto& item : member(j, "descriptions", Json::value_t::object, file).items()) {
            if (!item.value().is_string()) throw PresetError(file + ": description of \"" + item.key() + "\" is not a string");
            descriptions[item.key()] = item.value().get<std::string>();
        }
    std::map<std::string, std::pair<RangeEnd, RangeEnd>> ranges;
    if (j.contains("ranges")) ranges = read_ranges(j, file);
    std::vector<Preset> out;
    for (const auto& item : member(j, "presets", Json::value_t::object, file).items()) {
        out.push_back(read_preset(item.value(), file, component, item.key(), units, descriptions));
        out.back().ranges = ranges;
        // The file's text serves as a fallback: a preset with its own non-empty "about" keeps it.
        if (j.contains("about") && out.back().about.empty())
            out.back().about = member(j, "about", Json::value_t::string, file).get<std::string>();
    }
    // find_preset relies on this when it takes the first element without checking for an empty
    // list.
    if (out.empty()) throw PresetError(file + ": no preset");
    return out;
}

} // namespace

Preset find_preset(const std::string& component, const std::string& which)
{
    std::string file;
    // The name "default" applies only to a lookup in the preset folder; for a path it is cleared
    // below, and an empty name selects the file's first preset.
    std::string name = which.empty() ? "default" : which;
    // A path is taken as it is: the whole text when it names a file, else
    // FILE:NAME split at the last colon.
    const bool path = which.find('/') != std::string::npos || which.find(".json") != std::string::npos;
    auto exists = [](const std::string& f) {
        struct stat st { };
        return ::stat(f.c_str(), &st) == 0;
    };
    std::shared_ptr<const std::vector<Preset>> presets;
    if (path) {
        file = which;
        name.clear();
        const size_t colon = which.rfind(':');
        // "a/b.json:fast" splits into file "a/b.json" and name "fast" when no file has the whole
        // text as its name. A file whose own name holds a colon therefore wins. If neither exists,
        // the whole text stays as the file and the read reports it.
        if (!exists(which) && colon != std::string::npos && exists(which.substr(0, colon))) {
            file = which.substr(0, colon);
            name = which.substr(colon + 1);
        }
        presets = read_preset_file(file);
    } else {
        // The folder found before, unchecked: a file read there is the
        // answer. Should the read fail, the folder is looked up again, so a
        // missing folder or file is reported as such.
        try {
            // Skips the folder check on the usual path, saving a stat for each call in a long
            // series of runs.
            file = preset_dir_of(false) + "/" + component + ".json";
            presets = read_preset_file(file);
        } catch (const PresetError&) {
            // This catches every PresetError, bad JSON included. In that case the checked lookup
            // normally leads to the same file and the second read throws the error again, now to
            // the caller.
            file = preset_dir() + "/" + component + ".json";
            if (!exists(file))
                throw PresetError("no preset file " + file + " for " + component + " (give --preset FILE.json, or --no-preset)");
            presets = read_preset_file(file);
        }
    }
    const std::vector<Preset>& all = *presets;
    // Looking at the first preset is enough, since read_presets gives all presets of a file the
    // same component.
    if (all.front().component != component)
        throw PresetError(file + " holds presets of " + all.front().component + ", not of " + component);
    // The JSON type keeps the order of the file, so this is the preset written first.
    if (name.empty()) return all.front();
    std::string names;
    // The names passed over are collected on the way, ready for the message if none matches.
    for (const Preset& p : all) {
        if (p.name == name) return p;
        names += (names.empty() ? "" : ", ") + p.name;
    }
    throw PresetError(file + " has no preset \"" + name + "\" (it has: " + names + ")");
}

void require_every_parameter(const Preset& preset, const std::vector<std::string>& parameters, const std::set<std::string>& given)
{
    // A name containing a dot is not demanded here. Any other must come from the preset or from
    // given, and the first one found in neither is reported.
    for (const std::string& name : parameters)
        if (name.find('.') == std::string::npos && !preset.parameter(name) && !given.count(name))
            throw PresetError(preset.file + ": preset \"" + preset.name + "\" does not give the parameter \"" + name + "\" of " +
                              preset.component + " (add it, or give it with --param)");
}

} // namespace memsim
