// memlab: describes the plug-ins this build made.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "plugin.h"
#include "standin.h"

namespace {

struct Entry {
    std::string name, variant, file;
};

// A list file that cannot be opened yields an empty vector, not an error, so a later lookup by
// name ends in the exception from resolve.
std::vector<Entry> built()
{
    std::vector<Entry> out;
    std::ifstream in(ML_PLUGIN_LIST);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Entry e;
        // The third getline has no delimiter and takes the rest of the line, tabs included. A line
        // with fewer than three fields fails the chain and is skipped.
        if (std::getline(f, e.name, '\t') && std::getline(f, e.variant, '\t') && std::getline(f, e.file)) out.push_back(e);
    }
    return out;
}

// A deliverable name (first variant built, or the one named by --target) or a file path.
std::string resolve(const std::string& what, const std::string& target)
{
    if (what.find('/') != std::string::npos || what.size() > 3 && what.substr(what.size() - 3) == ".so") return what;
    for (const Entry& e : built())
        if (e.name == what && (target.empty() || e.variant.rfind(target, 0) == 0)) return e.file;
    throw std::runtime_error("no built plug-in named \"" + what + "\"" + (target.empty() ? "" : " for target " + target) +
                             " (memlab list shows them)");
}

std::string list_text(const memhost::Instance& in, int eq, int32_t slot)
{
    // The last element is the list's closing value and is not printed: {2,5,-1} gives "[2,5]" and
    // {-1} gives "[]". Testing k + 1 < size also avoids the unsigned wrap that size - 1 would have
    // on an empty list.
    std::vector<int32_t> l = in.list(eq, slot);
    std::string s;
    for (size_t k = 0; k + 1 < l.size(); ++k) s += (k ? "," : "") + std::to_string(l[k]);
    return "[" + s + "]";
}

void describe(const std::string& file)
{
    auto plugin = memhost::Plugin::load(file);
    // A reference into the plug-in object, so plugin has to stay alive until the printing is done.
    const memhost::Registration& reg = plugin->registration();
    memhost::Instance inst(plugin, {});
    std::cout << "file       " << file << "\n"
              << "component  " << reg.path << "\n\ninputs\n";
    for (size_t k = 0; k < reg.inputs.size(); ++k) std::cout << "  " << std::setw(3) << k << "  " << reg.inputs[k] << "\n";
    std::cout << "\nparameters (ParamRecord slots, in the order setup_eqn asks for them)\n";
    for (size_t k = 0; k < inst.parameter_names().size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << inst.parameter_names()[k] << "\n";
    std::cout << "\nequations\n"
              << "  #  range          shape                                     diff  eqn_df_p       eqn_tdf_p\n";
    // std::left stays in force once set while setw lasts for one field, so each row ends with
    // std::right to keep the numbers in the zero-crossing table right-aligned.
    for (const memhost::EquationInfo& e : reg.equations) {
        std::cout << "  " << std::left << std::setw(3) << e.index << std::setw(15) << e.range.text() << std::setw(42)
                  << memhost::shape_name(e.shape) << std::setw(6)
                  << (e.differential >= 0 ? std::to_string(e.differential) : "-") << std::setw(15)
                  << list_text(inst, e.index, NE_SLOT_DF_P) << list_text(inst, e.index, NE_SLOT_TDF_P) << std::right << "\n";
    }
    std::cout << "\nzero-crossing signals: " << reg.zero_crossings.size() << "\n";
    for (size_t k = 0; k < reg.zero_crossings.size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << reg.zero_crossings[k].range.text() << "\n";
    std::cout << "mode flags: " << reg.n_modes << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"memlab: describe, check and simulate memristor plug-ins"};
    app.require_subcommand(1);

    auto* list = app.add_subcommand("list", "The deliverables this build made, with their targets and files");
    auto* desc = app.add_subcommand("describe", "Inputs, parameters, equations, zero-crossings and modes of a plug-in");
    std::string what, target;
    desc->add_option("plugin", what, "Deliverable name or plug-in file")->required();
    desc->add_option("--target", target, "Target variant of a deliverable name (win32, win64, maci64)");

    // On --help or a usage error this macro returns from main with CLI11's exit code, so the code
    // below runs only with exactly one parsed subcommand.
    CLI11_PARSE(app, argc, argv);
    try {
        if (*list) {
            for (const Entry& e : built()) std::cout << std::left << std::setw(32) << e.name << std::setw(16) << e.variant << e.file << "\n";
        } else if (*desc) {
            describe(resolve(what, target));
        }
    } catch (const std::exception& e) {
        // Load and lookup failures arrive here as exceptions and become one line on stderr and
        // exit code 1.
        std::cerr << "memlab: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
