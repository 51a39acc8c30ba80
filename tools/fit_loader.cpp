// memlab fit: hands the command to the fitter's module.
#include <stdexcept>

#include "commands.h"
#include "modules.h"

namespace memlab {

int fit(const FitCommand& command)
{
    const auto run = reinterpret_cast<MlFitModuleRun>(module_export("memlab_fit.so", "fit", ML_FIT_MODULE_RUN_SYMBOL));
    char message[4096] = "";
    const int status = run(command, message, sizeof message);
    if (status < 0) throw std::runtime_error(message);
    return status;
}

} // namespace memlab
