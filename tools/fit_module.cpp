// Entry points of memlab_fit.so (see fit_module.h).
#include "fit_module.h"
#include "commands.h"

extern "C" __attribute__((visibility("default"))) const char* memlab_fit_module_version() { return ML_VERSION; }

// Exceptions pass to memlab, which reports them as for any other command.
extern "C" __attribute__((visibility("default"))) int memlab_fit_module_run(const memlab::FitCommand& command)
{
    return memlab::fit(command);
}
