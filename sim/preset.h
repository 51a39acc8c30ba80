// Presets: per-component data files (presets/<Name>.json) with parameter
// values, their units and sources, the drive and the run settings.
#ifndef ML_SIM_PRESET_H
#define ML_SIM_PRESET_H

#include <map>
#include <optional>
#include <set>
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
    std::string unit;        // "" for a pure number
    std::string source;      // literature or reasoning behind the value
    std::string description; // one line: what the parameter is ("" when the file gives none)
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
    std::map<std::string, std::string> descriptions;             // one line per input, by input name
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

// The presets of one file, in file order. Numbers may be JSON numbers or
// texts with a scale suffix ("16k"). Only a regular file of at most
// kMaxPresetBytes (run_limits.h) is read. Throws PresetError with one line
// naming the file and the faulty entry.
std::vector<Preset> load_presets(const std::string& file);

// `which` is a preset name in <preset_dir>/<component>.json ("default" when
// empty), or a path to a preset file (it holds '/' or ".json"), taken
// literally, optionally followed by ":name".
Preset find_preset(const std::string& component, const std::string& which);

// Throws PresetError naming the first of `parameters` (the component's, in
// registration order) that the preset does not give and `given` (the
// user's overrides) does not hold either. Node parameters ("p.GMIN": a
// node name, a dot, a name) are the host's, not the component's: exempt.
void require_every_parameter(const Preset& preset, const std::vector<std::string>& parameters, const std::set<std::string>& given);

// A relative tolerance within [kMinRtol, kMaxRtol] and a positive finite
// absolute one; otherwise PresetError "<what> <value> ...".
double check_rtol(double rtol, const std::string& what);
double check_atol(double atol, const std::string& what);

} // namespace memsim

#endif
