// memlab describe: what a plug-in declares, read from its registration,
// and what its default preset says about the inputs and parameters.
#include <iomanip>
#include <iostream>

#include "commands.h"
#include "describe.h"
#include "description.h"
#include "plugin.h"

namespace memlab {

void describe(const std::string& file, bool json)
{
    auto plugin = memhost::Plugin::load(file);
    if (json) {
        std::cout << memsim::describe_json(plugin) << "\n";
        return;
    }
    const memhost::Registration& reg = plugin->registration();
    const memhost::Instance inst(plugin, {});
    const memsim::PresetNotes notes(file);
    std::cout << "file       " << file << "\n"
              << memhost::registration_text(plugin);
    // What the default preset says: units, default values, descriptions.
    std::cout << "\n"
              << (notes.preset ? "from preset " + notes.preset->name + " of " + notes.preset->file : std::string("no preset file"))
              << "\n  inputs\n";
    for (const std::string& name : reg.inputs) {
        const std::string *unit = notes.unit(name), *what = notes.input_description(name);
        std::cout << "    " << std::left << std::setw(14) << name << std::setw(8) << (unit ? *unit : "") << (what ? *what : "")
                  << std::right << "\n";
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
