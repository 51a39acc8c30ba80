// memlab describe: what a plug-in declares, read from its registration.
#include <nlohmann/json.hpp>

#include <iomanip>
#include <iostream>

#include "commands.h"
#include "plugin.h"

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

} // namespace

void describe(const std::string& file, bool json)
{
    auto plugin = memhost::Plugin::load(file);
    const memhost::Registration& reg = plugin->registration();
    memhost::Instance inst(plugin, {});
    if (json) {
        nlohmann::ordered_json j;
        j["file"] = file;
        j["component"] = reg.path;
        for (size_t k = 0; k < reg.inputs.size(); ++k) j["inputs"].push_back({{"index", k}, {"name", reg.inputs[k]}});
        for (size_t k = 0; k < inst.parameter_names().size(); ++k)
            j["parameters"].push_back({{"slot", k}, {"name", inst.parameter_names()[k]}});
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
    for (size_t k = 0; k < reg.inputs.size(); ++k) std::cout << "  " << std::setw(3) << k << "  " << reg.inputs[k] << "\n";
    std::cout << "\nparameters (ParamRecord slots, in the order setup_eqn asks for them)\n";
    for (size_t k = 0; k < inst.parameter_names().size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << inst.parameter_names()[k] << "\n";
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
