#include "description.h"

#include <nlohmann/json.hpp>

#include "describe.h"

namespace memsim {

namespace {

nlohmann::ordered_json range_json(const memhost::Range& r)
{
    return {{"begin_line", r.begin_line}, {"begin_column", r.begin_column}, {"end_line", r.end_line}, {"end_column", r.end_column}, {"text", r.text()}};
}

} // namespace

std::string describe_json(const std::shared_ptr<const memhost::Plugin>& plugin, int indent)
{
    const memhost::Registration& reg = plugin->registration();
    memhost::Instance inst(plugin, {});
    nlohmann::ordered_json j;
    j["file"] = plugin->file();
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
        q["eqn_dm_p"] = memhost::index_list(inst, e.index, NE_SLOT_DM_P);
        q["eqn_df_p"] = memhost::index_list(inst, e.index, NE_SLOT_DF_P);
        q["eqn_tdf_p"] = memhost::index_list(inst, e.index, NE_SLOT_TDF_P);
        j["equations"].push_back(q);
    }
    j["zero_crossings"] = nlohmann::ordered_json::array();
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
        j["zero_crossings"].push_back({{"index", k}, {"range", range_json(reg.zero_crossings[k].range)}});
    j["modes"] = reg.n_modes;
    return j.dump(indent);
}

} // namespace memsim
