// memlab describe: what a plug-in declares, read from its registration.
#include <iomanip>
#include <iostream>

#include "commands.h"
#include "description.h"
#include "evaluation.h"
#include "plugin.h"

namespace memlab {

void describe(const std::string& file, bool json)
{
    auto plugin = memhost::Plugin::load(file);
    const memhost::Registration& reg = plugin->registration();
    memhost::Instance inst(plugin, {});
    if (json) {
        std::cout << memsim::describe_json(plugin) << "\n";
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
                  << index_list(memhost::declared_pattern(inst, e.index, NE_SLOT_DM_P)) << std::setw(18)
                  << index_list(memhost::declared_pattern(inst, e.index, NE_SLOT_DF_P)) << index_list(memhost::declared_pattern(inst, e.index, NE_SLOT_TDF_P)) << "\n";
    }
    std::cout << std::right << "\nzero-crossing signals: " << reg.zero_crossings.size() << "\n";
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << reg.zero_crossings[k].range.text() << "\n";
    std::cout << "mode flags: " << reg.n_modes << "\n";
}

} // namespace memlab
