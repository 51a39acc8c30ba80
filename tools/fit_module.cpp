// Entry point of memlab_fit.so (see modules.h).
#include "commands.h"
#include "modules.h"

extern "C" __attribute__((visibility("default"))) int memlab_fit_module_run(const memlab::FitCommand& command)
{
    return memlab::fit(command);
}
