// memlab describe: what a plug-in declares, read from its registration.
#include <iostream>

#include "commands.h"
#include "describe.h"
#include "description.h"
#include "plugin.h"

namespace memlab {

void describe(const std::string& file, bool json)
{
    auto plugin = memhost::Plugin::load(file);
    if (json)
        std::cout << memsim::describe_json(plugin) << "\n";
    else
        std::cout << "file       " << file << "\n"
                  << memhost::registration_text(plugin);
}

} // namespace memlab
