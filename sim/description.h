// What a plug-in declares, read from its registration, with what its
// default preset says about the inputs and parameters, as JSON: the content
// of `memlab describe --json` and of the Python module's describe().
#ifndef ML_SIM_DESCRIPTION_H
#define ML_SIM_DESCRIPTION_H

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "plugin.h"
#include "preset.h"

namespace memsim {

// What the default preset says about the inputs and parameters: units,
// default values and one-line descriptions (empty without a preset file).
struct PresetNotes {
    std::optional<Preset> preset;
    std::map<std::string, std::string> units; // the preset's and the test circuit's own

    explicit PresetNotes(const std::string& plugin_file);
    const std::string* unit(const std::string& input) const;              // null when none
    const std::string* input_description(const std::string& input) const; // null when none
    const ParameterValue* parameter(const std::string& name) const { return preset ? preset->parameter(name) : nullptr; }
};

// File, component path, the preset the notes come from, inputs by index
// (with unit and description), parameters in the order setup_eqn asks for
// them (with unit, default, description and source), equations (range,
// shape, differential input, slots, patterns), zero-crossing signals and
// the number of mode flags.
std::string describe_json(const std::shared_ptr<const memhost::Plugin>& plugin, int indent = 2);

} // namespace memsim

#endif
