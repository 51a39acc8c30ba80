/*
 * Merges what a plug-in registers with its preset's notes into one JSON text. PresetNotes looks
 * the preset up once and then answers by name; describe_json() walks the registration and asks it
 * about each input and parameter, writing null where nothing is known. The JSON type keeps keys in
 * insertion order, so the order of the assignments is the order of the output.
 */
#include "description.h"

#include <nlohmann/json.hpp>

#include "describe.h"
#include "run.h"

namespace memsim {

namespace {

using Json = nlohmann::ordered_json;

Json range_json(const memhost::Range& r)
{
    return {{"begin_line", r.begin_line}, {"begin_column", r.begin_column}, {"end_line", r.end_line}, {"end_column", r.end_column}, {"text", r.text()}};
}

// A known but empty string stays "" here, while the overload below turns an empty string into
// null. An input whose unit is listed as empty therefore differs from one with no unit listed.
Json text_or_null(const std::string* s) { return s ? Json(*s) : Json(nullptr); }
Json text_or_null(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

} // namespace

PresetNotes::PresetNotes(const std::string& plugin_file)
{
    // A PresetError leaves preset empty and units without entries; any other exception leaves the
    // constructor.
    try {
        preset = find_preset(deliverable_of(plugin_file), "");
        units = preset->units;
    } catch (const PresetError&) {
        // A plug-in without a preset file is described from its registration alone.
    }
    // emplace() does not replace an existing key, so the preset's unit wins where both name the
    // same input.
    for (const auto& [name, unit] : circuit_units()) units.emplace(name, unit);
}

// The pointer looks into this object's own map, so it must not outlive the notes.
const std::string* PresetNotes::unit(const std::string& input) const
{
    auto it = units.find(input);
    return it == units.end() ? nullptr : &it->second;
}

const std::string* PresetNotes::input_description(const std::string& input) const
{
    if (!preset) return nullptr;
    auto it = preset->descriptions.find(input);
    return it == preset->descriptions.end() ? nullptr : &it->second;
}

std::string describe_json(const std::shared_ptr<const memhost::Plugin>& plugin, int indent)
{
    const std::string& file = plugin->file();
    const memhost::Registration& reg = plugin->registration();
    // Built without parameter values: the parameter names and the index lists below are asked of
    // an instance, not of the registration.
    const memhost::Instance inst(plugin, {});
    const PresetNotes notes(file);
    Json j;
    j["file"] = file;
    j["component"] = reg.path;
    j["preset"] = notes.preset ? Json{{"file", notes.preset->file}, {"name", notes.preset->name}} : Json(nullptr);
    for (size_t k = 0; k < reg.inputs.size(); ++k)
        j["inputs"].push_back({{"index", k},
                               {"name", reg.inputs[k]},
                               {"unit", text_or_null(notes.unit(reg.inputs[k]))},
                               {"description", text_or_null(notes.input_description(reg.inputs[k]))}});
    for (size_t k = 0; k < inst.parameter_names().size(); ++k) {
        const std::string& name = inst.parameter_names()[k];
        const ParameterValue* p = notes.parameter(name);
        j["parameters"].push_back({{"slot", k},
                                   {"name", name},
                                   {"unit", p ? Json(p->unit) : Json(nullptr)},
                                   {"default", p ? Json(p->value) : Json(nullptr)},
                                   {"description", p ? text_or_null(p->description) : Json(nullptr)},
                                   {"source", p ? text_or_null(p->source) : Json(nullptr)}});
    }
    for (const memhost::EquationInfo& e : reg.equations) {
        Json q;
        q["index"] = e.index;
        q["range"] = range_json(e.range);
        q["shape"] = memhost::shape_name(e.shape);
        // A negative index marks an equation with no differential input; it must be tested before
        // it is used to look up the name.
        q["differential"] = e.differential >= 0 ? Json{{"index", e.differential}, {"name", reg.inputs[e.differential]}} : Json(nullptr);
        q["slots"] = e.slot_order;
        q["linear_row"] = e.c1 != nullptr;
        q["eqn_dm_p"] = memhost::index_list(inst, e.index, NE_SLOT_DM_P);
        q["eqn_df_p"] = memhost::index_list(inst, e.index, NE_SLOT_DF_P);
        q["eqn_tdf_p"] = memhost::index_list(inst, e.index, NE_SLOT_TDF_P);
        j["equations"].push_back(q);
    }
    // Made an array up front, so a plug-in without signals shows [] rather than lacking the key.
    j["zero_crossings"] = Json::array();
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
        j["zero_crossings"].push_back({{"index", k}, {"range", range_json(reg.zero_crossings[k].range)}});
    j["modes"] = reg.n_modes;
    // A negative indent gives a single line. dump() throws when a string is not valid UTF-8.
    return j.dump(indent);
}

} // namespace memsim
