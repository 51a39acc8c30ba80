/*
 * Turns a loaded plug-in's registration into a fixed-width text listing. registration_text reads
 * the declared data straight from the registration, but builds a temporary Instance for what only
 * running the plug-in's code reveals: the parameter names and the index patterns. index_list and
 * list_text form the small pipeline behind the pattern columns, one fetching and trimming a list,
 * the other formatting it.
 */
#include "describe.h"

#include <iomanip>
#include <sstream>

namespace memhost {

// The separator goes before every element but the first, so {0,2,3} gives "[0,2,3]" and an empty
// list gives "[]".
std::string list_text(const std::vector<int32_t>& l)
{
    std::string s;
    for (size_t k = 0; k < l.size(); ++k) s += (k ? "," : "") + std::to_string(l[k]);
    return "[" + s + "]";
}

std::vector<int32_t> index_list(const Instance& instance, int eq, int32_t slot, const std::vector<double>* inputs,
                                const std::vector<int32_t>* modes)
{
    // Instance::list returns the terminator as the last element even for an empty pattern, so
    // there is always an element for pop_back to remove.
    std::vector<int32_t> l = instance.list(eq, slot, inputs, modes);
    l.pop_back(); // the closing -1
    return l;
}

std::string registration_text(const std::shared_ptr<const Plugin>& plugin)
{
    const Registration& reg = plugin->registration();
    // An empty parameter map is enough here: setup_eqn still asks for each name, and the patterns
    // below are taken at zero inputs and modes.
    const Instance inst(plugin, {});
    std::ostringstream out;
    out << "component  " << reg.path << "\n\ninputs\n";
    for (size_t k = 0; k < reg.inputs.size(); ++k) out << "  " << std::setw(3) << k << "  " << reg.inputs[k] << "\n";
    out << "\nparameters (ParamRecord slots, in the order setup_eqn asks for them)\n";
    for (size_t k = 0; k < inst.parameter_names().size(); ++k)
        out << "  " << std::setw(3) << k << "  " << inst.parameter_names()[k] << "\n";
    // std::left stays in force for the table rows until std::right below, while each setw covers
    // one field only and has to be repeated.
    out << "\nequations\n  " << std::left << std::setw(3) << "#" << std::setw(15) << "range" << std::setw(42) << "shape"
        << std::setw(12) << "diff" << std::setw(10) << "eqn_dm_p" << std::setw(18) << "eqn_df_p"
        << "eqn_tdf_p\n";
    for (const EquationInfo& e : reg.equations) {
        const std::string diff = e.differential >= 0 ? std::to_string(e.differential) + " (" + reg.inputs[static_cast<size_t>(e.differential)] + ")" : "-";
        out << "  " << std::setw(3) << e.index << std::setw(15) << e.range.text() << std::setw(42) << shape_name(e.shape)
            << std::setw(12) << diff << std::setw(10) << list_text(index_list(inst, e.index, NE_SLOT_DM_P))
            << std::setw(18) << list_text(index_list(inst, e.index, NE_SLOT_DF_P))
            << list_text(index_list(inst, e.index, NE_SLOT_TDF_P)) << "\n";
    }
    out << std::right << "\nzero-crossing signals: " << reg.zero_crossings.size() << "\n";
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
        out << "  " << std::setw(3) << k << "  " << reg.zero_crossings[k].range.text() << "\n";
    out << "mode flags: " << reg.n_modes << "\n";
    return out.str();
}

} // namespace memhost
