// memlab describe: what a plug-in declares, read from its registration.
#include <nlohmann/json.hpp>

#include <iomanip>
#include <iostream>
#include <map>
#include <optional>

#include "commands.h"
#include "describe.h"
#include "plugin.h"
#include "preset.h"
#include "run.h"

namespace memlab {

namespace {

nlohmann::ordered_json range_json(const memhost::Range& r)
{
    return {{"begin_line", r.begin_line}, {"begin_column", r.begin_column}, {"end_line", r.end_line}, {"end_column", r.end_column}, {"text", r.text()}};
}

// What the default preset says about the inputs and parameters: units,
// default values and one-line descriptions (empty without a preset file).
struct Annotations {
    std::optional<memsim::Preset> preset;
    std::map<std::string, std::string> units;

    explicit Annotations(const std::string& file)
    {
        try {
            preset = memsim::find_preset(memsim::deliverable_of(file), "");
            units = preset->units;
        } catch (const memsim::PresetError&) {
            // A plug-in without a preset file is described from its registration alone.
        }
        for (const auto& [name, unit] : memsim::circuit_units()) units.emplace(name, unit);
    }
    nlohmann::ordered_json unit(const std::string& input) const
    {
        auto it = units.find(input);
        return it == units.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(it->second);
    }
    nlohmann::ordered_json input_description(const std::string& input) const
    {
        if (!preset) return nullptr;
        auto it = preset->descriptions.find(input);
        return it == preset->descriptions.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(it->second);
    }
    const memsim::ParameterValue* parameter(const std::string& name) const { return preset ? preset->parameter(name) : nullptr; }
};

nlohmann::ordered_json text_or_null(const std::string& s) { return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s); }

} // namespace

void describe(const std::string& file, bool json)
{
    auto plugin = memhost::Plugin::load(file);
    const memhost::Registration& reg = plugin->registration();
    const memhost::Instance inst(plugin, {});
    const Annotations notes(file);
    if (json) {
        nlohmann::ordered_json j;
        j["file"] = file;
        j["component"] = reg.path;
        j["preset"] = notes.preset ? nlohmann::ordered_json{{"file", notes.preset->file}, {"name", notes.preset->name}}
                                   : nlohmann::ordered_json(nullptr);
        for (size_t k = 0; k < reg.inputs.size(); ++k)
            j["inputs"].push_back({{"index", k},
                                   {"name", reg.inputs[k]},
                                   {"unit", notes.unit(reg.inputs[k])},
                                   {"description", notes.input_description(reg.inputs[k])}});
        for (size_t k = 0; k < inst.parameter_names().size(); ++k) {
            const std::string& name = inst.parameter_names()[k];
            const memsim::ParameterValue* p = notes.parameter(name);
            j["parameters"].push_back({{"slot", k},
                                       {"name", name},
                                       {"unit", p ? nlohmann::ordered_json(p->unit) : nlohmann::ordered_json(nullptr)},
                                       {"default", p ? nlohmann::ordered_json(p->value) : nlohmann::ordered_json(nullptr)},
                                       {"description", p ? text_or_null(p->description) : nlohmann::ordered_json(nullptr)},
                                       {"source", p ? text_or_null(p->source) : nlohmann::ordered_json(nullptr)}});
        }
        for (const memhost::EquationInfo& e : reg.equations) {
            nlohmann::ordered_json q;
            q["index"] = e.index;
            q["range"] = range_json(e.range);
            q["shape"] = memhost::shape_name(e.shape);
            q["differential"] = e.differential >= 0
                ? nlohmann::ordered_json{{"index", e.differential}, {"name", reg.inputs[e.differential]}}
                : nlohmann::ordered_json(nullptr);
            q["slots"] = e.slot_order;
            q["linear_row"] = e.c1 != nullptr;
            q["eqn_dm_p"] = memhost::index_list(inst, e.index, NE_SLOT_DM_P);
            q["eqn_df_p"] = memhost::index_list(inst, e.index, NE_SLOT_DF_P);
            q["eqn_tdf_p"] = memhost::index_list(inst, e.index, NE_SLOT_TDF_P);
            j["equations"].push_back(q);
        }
        j["zero_crossings"] = nlohmann::ordered_json::array();
        for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
            j["zero_crossings"].push_back({{"index", k}, {"range", range_json(reg.zero_crossings[k].range)}});
        j["modes"] = reg.n_modes;
        std::cout << j.dump(2) << "\n";
        return;
    }
    std::cout << "file       " << file << "\n"
              << memhost::registration_text(plugin);
    // What the default preset says: units, default values, descriptions.
    std::cout << "\n"
              << (notes.preset ? "from preset " + notes.preset->name + " of " + notes.preset->file : std::string("no preset file"))
              << "\n  inputs\n";
    for (const std::string& name : reg.inputs) {
        const nlohmann::ordered_json unit = notes.unit(name), what = notes.input_description(name);
        std::cout << "    " << std::left << std::setw(14) << name << std::setw(8) << (unit.is_string() ? unit.get<std::string>() : "")
                  << (what.is_string() ? what.get<std::string>() : "") << std::right << "\n";
    }
    std::cout << "  parameters\n";
    for (const std::string& name : inst.parameter_names()) {
        const memsim::ParameterValue* p = notes.parameter(name);
        if (!p) continue;
        std::cout << "    " << std::left << std::setw(14) << name << std::setw(12) << exact(p->value) << std::setw(10) << p->unit
                  << p->description << std::right << "\n";
    }
}

} // namespace memlab
