// memlab fit: hands the command to the fitter's module.
#include "commands.h"
#include "modules.h"

namespace memlab {

int fit(const FitCommand& command)
{
    const auto run = reinterpret_cast<MlFitModuleRun>(module_export("memlab_fit.so", "fit", ML_FIT_MODULE_RUN_SYMBOL));
    return run(command);
}

} // namespace memlab
