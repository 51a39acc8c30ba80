// memlab describe: what a plug-in declares, read from its registration.
#include <nlohmann/json.hpp>

#include <iomanip>
#include <iostream>
#include <map>
#include <optional>

#include "commands.h"
#include "plugin.h"
#include "preset.h"
#include "run.h"

namespace memlab {

namespace {

std::vector<int32_t> pattern(const memhost::Instance& in, int eq, int32_t slot)
{
    std::vector<int32_t> l = in.list(eq, slot);
    l.pop_back(); // the closing -1
    return l;
}

std::string list_text(const std::vector<int32_t>& l)
{
    std::string s;
    for (size_t k = 0; k < l.size(); ++k) s += (k ? "," : "") + std::to_string(l[k]);
    return "[" + s + "]";
}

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
    memhost::Instance inst(plugin, {});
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
            q["eqn_dm_p"] = pattern(inst, e.index, NE_SLOT_DM_P);
            q["eqn_df_p"] = pattern(inst, e.index, NE_SLOT_DF_P);
            q["eqn_tdf_p"] = pattern(inst, e.index, NE_SLOT_TDF_P);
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
              << "component  " << reg.path << "\n\ninputs\n";
    for (size_t k = 0; k < reg.inputs.size(); ++k) {
        const nlohmann::ordered_json unit = notes.unit(reg.inputs[k]), what = notes.input_description(reg.inputs[k]);
        std::cout << "  " << std::setw(3) << k << "  " << std::left << std::setw(14) << reg.inputs[k] << std::setw(6)
                  << (unit.is_string() ? unit.get<std::string>() : "") << (what.is_string() ? what.get<std::string>() : "")
                  << std::right << "\n";
    }
    std::cout << "\nparameters (ParamRecord slots, in the order setup_eqn asks for them; default value from "
              << (notes.preset ? "preset " + notes.preset->name + " of " + notes.preset->file : std::string("no preset")) << ")\n";
    for (size_t k = 0; k < inst.parameter_names().size(); ++k) {
        const memsim::ParameterValue* p = notes.parameter(inst.parameter_names()[k]);
        std::cout << "  " << std::setw(3) << k << "  " << std::left << std::setw(14) << inst.parameter_names()[k];
        if (p) std::cout << std::setw(12) << exact(p->value) << std::setw(6) << p->unit << p->description;
        std::cout << std::right << "\n";
    }
    std::cout << "\nequations\n  " << std::left << std::setw(3) << "#" << std::setw(15) << "range" << std::setw(42) << "shape"
              << std::setw(12) << "diff" << std::setw(10) << "eqn_dm_p" << std::setw(18) << "eqn_df_p"
              << "eqn_tdf_p\n";
    for (const memhost::EquationInfo& e : reg.equations) {
        const std::string diff = e.differential >= 0 ? std::to_string(e.differential) + " (" + reg.inputs[e.differential] + ")" : "-";
        std::cout << "  " << std::setw(3) << e.index << std::setw(15) << e.range.text() << std::setw(42)
                  << memhost::shape_name(e.shape) << std::setw(12) << diff << std::setw(10)
                  << list_text(pattern(inst, e.index, NE_SLOT_DM_P)) << std::setw(18)
                  << list_text(pattern(inst, e.index, NE_SLOT_DF_P)) << list_text(pattern(inst, e.index, NE_SLOT_TDF_P)) << "\n";
    }
    std::cout << std::right << "\nzero-crossing signals: " << reg.zero_crossings.size() << "\n";
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << reg.zero_crossings[k].range.text() << "\n";
    std::cout << "mode flags: " << reg.n_modes << "\n";
}

} // namespace memlab
