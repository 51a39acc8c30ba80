// memlab's modules: code that only some commands need, with the libraries
// it brings, built as lib/memlab/<name>.so and loaded from memlab's own
// folder on first use, so that no other command maps them.
//
//   memlab_fit.so    memlab fit: the fitter and Ceres Solver
//   memlab_expr.so   a deck's {expressions}: muParser (and OpenMP with it)
#ifndef ML_TOOLS_MODULES_H
#define ML_TOOLS_MODULES_H

#include <string>

namespace memlab {
struct FitCommand;
} // namespace memlab

// Every module exports its version, which must equal the loading memlab's.
#define ML_MODULE_VERSION_SYMBOL "memlab_module_version"
using MlModuleVersion = const char* (*)();

// memlab_fit.so: runs the command and returns its exit status, or returns
// -1 with the message of the error that stopped it in `message`. No
// exception crosses: memlab and a module each have their own C++ runtime.
#define ML_FIT_MODULE_RUN_SYMBOL "memlab_fit_module_run"
using MlFitModuleRun = int (*)(const memlab::FitCommand& command, char* message, unsigned long message_size);

// memlab_expr.so: evaluates `text` over `count` names and values. Returns 0
// and sets *result, or returns 1 with the evaluator's message in `message`.
#define ML_EXPR_MODULE_EVAL_SYMBOL "memlab_expr_module_eval"
using MlExprModuleEval = int (*)(const char* text, unsigned long count, const char* const* names, const double* values,
                                 double* result, char* message, unsigned long message_size);

namespace memlab {

// The export `symbol` of lib/memlab/<file> beside memlab, loaded once (and
// never unloaded: handlers and objects it made may point into it until exit)
// by that path alone, never a search path. `purpose` names it in messages:
// "fit: the fitter module ... is missing".
void* module_export(const std::string& file, const std::string& purpose, const char* symbol);

} // namespace memlab

#endif
