// What a plug-in declares, as readable text: the component path, inputs,
// parameters, equations with their shapes and patterns, zero-crossing signals
// and mode flags (memlab describe prints it; the registration snapshots of the
// test suite record it).
#ifndef ML_HOST_DESCRIBE_H
#define ML_HOST_DESCRIBE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin.h"

namespace memhost {

// An index list method's output without the closing NE_LIST_END (at zero
// inputs and modes, or at the point given).
std::vector<int32_t> index_list(const Instance& instance, int eq, int32_t slot, const std::vector<double>* inputs = nullptr,
                                const std::vector<int32_t>* modes = nullptr);
// "[0,2,3]"
std::string list_text(const std::vector<int32_t>& list);

// The registration of a loaded plug-in as text, from "component" on.
std::string registration_text(const std::shared_ptr<const Plugin>& plugin);

} // namespace memhost

#endif
