// Presets: per-component data files (presets/<Name>.json) with parameter
// values, their units and sources, the drive and the run settings.
#ifndef ML_SIM_PRESET_H
#define ML_SIM_PRESET_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace memsim {

class PresetError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct ParameterValue {
    std::string name;
    double value = 0.0;
    std::string unit;   // "" for a pure number
    std::string source; // literature or reasoning behind the value
};

// One end of a state's physical range: a number, or a parameter's value.
struct RangeEnd {
    double value = 0.0;    // when no parameter is named; +-infinity for an open end
    std::string parameter; // "" for a number
};

struct Preset {
    std::string file, component, name, about;
    std::vector<ParameterValue> parameters;                      // in file order
    std::map<std::string, std::string> units;                    // unit of a variable, by input name
    std::map<std::string, std::pair<RangeEnd, RangeEnd>> ranges; // a state's physical range, by input name
    std::string drive;                                           // waveform text
    std::map<std::string, std::string> controls;                 // waveform text by control input
    double series_resistance = 0.0;
    double t_end = 1.0;
    std::optional<double> rtol, atol;
    std::optional<int> points;

    const ParameterValue* parameter(const std::string& name) const;
};

// Folder of the preset files: $MEMLAB_PRESETS when set, else the tree's presets/.
std::string preset_dir();

// The presets of one file, in file order. Throws PresetError naming the
// file and the faulty entry.
std::vector<Preset> load_presets(const std::string& file);

// `which` is a preset name in <preset_dir>/<component>.json ("default" when
// empty), or a path to a preset file, optionally followed by ":name".
Preset find_preset(const std::string& component, const std::string& which);

} // namespace memsim

#endif
