// memlab fit: loads the fitter's module from beside memlab and hands it the command.
#include <stdexcept>
#include <string>

#include "commands.h"
#include "dynlib.h"
#include "fit_module.h"
#include "layout.h"

namespace memlab {

int fit(const FitCommand& command)
{
    // Only the module installed with this memlab: never a search path.
    const std::string dir = memhost::program_dir();
    const std::string path = memhost::near_program({ML_FIT_MODULE_PATH});
    if (path.empty())
        throw std::runtime_error("fit: the fitter module " + (dir.empty() ? std::string(ML_FIT_MODULE_PATH) : dir + "/" + ML_FIT_MODULE_PATH) +
                                 " is missing (it is built and installed with memlab where Ceres Solver is present)");
    // Loaded once and never closed: the exception it may throw and the
    // signal handlers its output files install point into it until exit.
    static auto* module = new memhost::DynamicLibrary;
    std::string error;
    if (!module->is_open() && !module->open(path, error)) throw std::runtime_error("fit: cannot load " + path + ": " + error);
    const auto version = reinterpret_cast<MlFitModuleVersion>(module->symbol(ML_FIT_MODULE_VERSION_SYMBOL));
    const auto run = reinterpret_cast<MlFitModuleRun>(module->symbol(ML_FIT_MODULE_RUN_SYMBOL));
    if (!version || !run) throw std::runtime_error("fit: " + path + " is not memlab's fitter module (no " ML_FIT_MODULE_RUN_SYMBOL ")");
    if (std::string(version()) != ML_VERSION)
        throw std::runtime_error("fit: " + path + " belongs to memlab " + version() + ", not to this memlab " + ML_VERSION);
    return run(command);
}

} // namespace memlab
