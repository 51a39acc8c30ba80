// What a plug-in declares, read from its registration, as JSON: the
// content of `memlab describe --json` and of the Python module's describe().
#ifndef ML_SIM_DESCRIPTION_H
#define ML_SIM_DESCRIPTION_H

#include <memory>
#include <string>

#include "plugin.h"

namespace memsim {

// File, component path, inputs by index, parameters in the order setup_eqn
// asks for them, equations (range, shape, differential input, slots,
// patterns), zero-crossing signals and the number of mode flags.
std::string describe_json(const std::shared_ptr<const memhost::Plugin>& plugin, int indent = 2);

} // namespace memsim

#endif
