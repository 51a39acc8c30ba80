// memlab fit runs in a module of its own, memlab_fit.so, which memlab loads
// only for that command: the least-squares solver and the many libraries it
// needs are then mapped by no other command. Both sides include this header.
#ifndef ML_TOOLS_FIT_MODULE_H
#define ML_TOOLS_FIT_MODULE_H

namespace memlab {
struct FitCommand;
} // namespace memlab

// The module's two exports. The version string must equal the loading
// memlab's, since the command record is passed as a C++ object.
#define ML_FIT_MODULE_VERSION_SYMBOL "memlab_fit_module_version"
#define ML_FIT_MODULE_RUN_SYMBOL "memlab_fit_module_run"
// The module's file, from memlab's folder, in a build tree and an installed one alike.
#define ML_FIT_MODULE_PATH "../lib/memlab/memlab_fit.so"

using MlFitModuleVersion = const char* (*)();
using MlFitModuleRun = int (*)(const memlab::FitCommand& command);

#endif
