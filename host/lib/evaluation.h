// Every registered method's output at one point, as `memlab eval` prints it
// and the Python module returns it.
#ifndef ML_HOST_EVALUATION_H
#define ML_HOST_EVALUATION_H

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin.h"

namespace memhost {

struct EquationValues {
    const EquationInfo* info = nullptr;
    std::optional<std::vector<double>> c1; // linear row
    std::optional<double> m, f;
    std::optional<std::vector<double>> df;  // one entry per index of df_inputs
    std::vector<int32_t> df_inputs;         // eqn_df_p
    std::vector<int32_t> dm_p, df_p, tdf_p; // the patterns at the point
    std::optional<int> vmf, vmm;
};

struct PointValues {
    std::vector<double> inputs;               // by input index
    std::vector<std::string> parameter_names; // ParamRecord slots
    std::vector<double> record;               // the ParamRecord
    std::vector<int32_t> modes;
    std::string modes_from; // "none", "eqn_mode" or "given"
    std::vector<double> zc; // empty without mode flags
    std::vector<EquationValues> equations;
};

// Parameters `base` (a preset's values), then the named ones over them;
// the named inputs (the others 0); the mode flags "auto" (from eqn_mode) or
// one 0/1 digit per flag. Throws std::invalid_argument naming the option at
// fault (--param, --input, --modes).
PointValues evaluate_point(const std::shared_ptr<const Plugin>& plugin, const ParamMap& base,
                           const std::vector<std::pair<std::string, double>>& params,
                           const std::vector<std::pair<std::string, double>>& inputs, const std::string& modes);

} // namespace memhost

#endif
