#include "run.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "file_cache.h"
#include "input_file.h"
#include "layout.h"
#include "plugin_list.h"

namespace memsim {

namespace {

// The build's plug-in list, parsed again only when its text changes.
std::shared_ptr<const std::vector<memhost::ListedPlugin>> built_plugins()
{
    static TextCache<std::vector<memhost::ListedPlugin>>& cache = *new TextCache<std::vector<memhost::ListedPlugin>>;
    const std::string path = memhost::plugin_list_path();
    return cache.get(path, memhost::read_plugin_list_text, [&](const std::string& text) {
        return std::make_shared<const std::vector<memhost::ListedPlugin>>(memhost::parse_plugin_list(text, path));
    });
}

// A waveform's text parsed once: a preset's drive is the same text on
// every call. A pwl waveform reads a file, so it is parsed every time.
Waveform parsed_waveform(const std::string& text)
{
    static std::mutex& mutex = *new std::mutex;
    static std::map<std::string, Waveform>& parsed = *new std::map<std::string, Waveform>;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = parsed.find(text);
        if (it != parsed.end()) return it->second;
    }
    Waveform w = Waveform::parse(text);
    if (w.kind() == Waveform::Kind::Pwl) return w;
    std::lock_guard<std::mutex> lock(mutex);
    if (parsed.size() >= 64) parsed.clear(); // a script's many drives: keep the latest few
    parsed.emplace(text, w);
    return w;
}

} // namespace

std::string resolve_plugin(const std::string& what, const std::string& target)
{
    if (what.find('/') != std::string::npos || (what.size() > 3 && what.compare(what.size() - 3, 3, ".so") == 0)) {
        // A FIFO or a device would hang or stream the loader; a missing file
        // is left to the loader's own message.
        struct stat st { };
        if (::stat(what.c_str(), &st) == 0) require_regular_file(what, "plug-in");
        return what;
    }
    for (const memhost::ListedPlugin& e : *built_plugins())
        if (e.name == what && (target.empty() || e.variant.rfind(target + "-", 0) == 0)) return e.file;
    throw std::runtime_error("no built plug-in named \"" + what + "\"" + (target.empty() ? "" : " for target " + target) +
                             " (memlab list shows them)");
}

PresetParameters preset_parameters(const std::string& plugin_file, const std::string& which, bool no_preset)
{
    PresetParameters p;
    p.from = "none (every parameter 0 unless given)";
    if (no_preset) return p;
    const Preset preset = find_preset(deliverable_of(plugin_file), which);
    for (const ParameterValue& v : preset.parameters) p.values[v.name] = v.value;
    p.from = preset.name + " (" + preset.file + ")";
    return p;
}

std::shared_ptr<const memhost::Plugin> load_plugin_cached(const std::string& file)
{
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const memhost::Plugin> plugin;
    };
    // Never destroyed: unloading plug-ins while the program's other static
    // objects are torn down at exit would run their code in no known order.
    static std::mutex& mutex = *new std::mutex;
    static std::map<std::string, Entry>& loaded = *new std::map<std::string, Entry>;
    FileStamp stamp;
    if (!file_stamp(file, stamp)) return memhost::Plugin::load(file); // its message names the fault
    {
        // The old library goes first (after the lock): the dynamic loader
        // gives a path that is still open its old library.
        std::shared_ptr<const memhost::Plugin> stale;
        std::lock_guard<std::mutex> lock(mutex);
        auto it = loaded.find(file);
        if (it != loaded.end()) {
            if (it->second.stamp == stamp) return it->second.plugin;
            stale = std::move(it->second.plugin);
            loaded.erase(it);
        }
    }
    // Loaded outside the lock: registration runs plug-in code.
    std::shared_ptr<const memhost::Plugin> plugin = memhost::Plugin::load(file);
    std::lock_guard<std::mutex> lock(mutex);
    loaded[file] = Entry{stamp, plugin};
    return plugin;
}

void keep_freed_memory()
{
#if defined(__GLIBC__)
    // Once per process (a function-local static: std::call_once would make
    // the program need the dynamic loader's thread-local storage calls).
    static const bool set = [] {
        // Blocks up to this size come from the arenas (the largest the C
        // library allows on 32-bit targets), and up to 32 MiB free at the
        // top of an arena stays there.
        constexpr int mmap_threshold = sizeof(void*) >= 8 ? 16 << 20 : 512 << 10;
        mallopt(M_MMAP_THRESHOLD, mmap_threshold);
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
        return true;
    }();
    static_cast<void>(set);
#endif
}

std::string deliverable_of(const std::string& file)
{
    std::string base = file.substr(file.find_last_of('/') + 1);
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
    return base;
}

const std::map<std::string, std::string>& circuit_units()
{
    static const std::map<std::string, std::string> units{{"time", "s"}, {"p.v", "V"}, {"n.v", "V"}, {"v", "V"}, {"i", "A"}};
    return units;
}

namespace {

// A preset's state ranges with parameter names replaced by the values in
// force (the preset's, then the user's).
std::map<std::string, StateBound> resolve_ranges(const Preset& p, const memhost::ParamMap& params)
{
    std::map<std::string, StateBound> out;
    for (const auto& [name, ends] : p.ranges) {
        double value[2];
        const RangeEnd* end[2] = {&ends.first, &ends.second};
        for (size_t k = 0; k < 2; ++k) {
            value[k] = end[k]->value;
            if (end[k]->parameter.empty()) continue;
            auto it = params.find(end[k]->parameter);
            if (it == params.end())
                throw PresetError(p.file + ": the range of \"" + name + "\" names \"" + end[k]->parameter +
                                  "\", which preset \"" + p.name + "\" does not give");
            value[k] = it->second;
        }
        if (!(value[0] < value[1]))
            throw PresetError(p.file + ": the range of \"" + name + "\" is empty with these parameters: [" +
                              std::to_string(value[0]) + ", " + std::to_string(value[1]) + "]");
        out[name] = StateBound{value[0], value[1]};
    }
    return out;
}

} // namespace

PreparedRun prepare_run(std::shared_ptr<const memhost::Plugin> plugin, const RunRequest& request)
{
    PreparedRun run;
    run.deliverable = deliverable_of(plugin->file());
    if (!request.no_preset) run.preset = find_preset(run.deliverable, request.preset);

    // Parameter names come from the registration: setup_eqn asks for them.
    std::vector<std::string> known = memhost::Instance(plugin, {}).parameter_names();
    auto check_name = [&](const std::string& name, const std::string& where) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string list;
            for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
            throw PresetError(where + ": \"" + name + "\" is not a parameter of " + run.deliverable + " (its parameters: " + list + ")");
        }
    };

    // A copy of a blank setup: building one formats its default drive's text.
    static const CircuitSetup blank;
    CircuitSetup setup = blank;
    std::string drive = "dc:value=0";
    std::map<std::string, std::string> controls;
    if (run.preset) {
        const Preset& p = *run.preset;
        for (const ParameterValue& v : p.parameters) {
            check_name(v.name, p.file + " preset \"" + p.name + "\"");
            setup.params[v.name] = v.value;
        }
        drive = p.drive;
        controls = p.controls;
        setup.series_resistance = p.series_resistance;
        run.options.t_end = p.t_end;
        if (p.rtol) run.options.rtol = *p.rtol;
        if (p.atol) run.options.atol = *p.atol;
        if (p.points) run.options.points = *p.points;
        run.units = p.units;
    }
    std::set<std::string> given;
    for (const auto& [name, value] : request.params) {
        check_name(name, "--param");
        setup.params[name] = value;
        given.insert(name);
    }
    if (run.preset) require_every_parameter(*run.preset, known, given);
    if (request.drive) drive = *request.drive;
    for (const auto& [name, text] : request.controls) {
        if (!name.empty()) {
            controls[name] = text;
            continue;
        }
        // An unnamed control waveform drives the device's one control input.
        const std::vector<int> inputs = control_inputs_of(plugin->registration());
        if (inputs.size() != 1)
            throw SimError(run.deliverable + " has " + std::to_string(inputs.size()) +
                           " control inputs; " + (inputs.empty() ? "--control does not apply" : "name one: --control NAME=WAVE"));
        controls[plugin->registration().inputs[inputs[0]]] = text;
    }
    setup.drive = parsed_waveform(drive);
    for (const auto& [name, text] : controls) setup.controls.emplace(name, parsed_waveform(text));
    if (request.series_resistance) setup.series_resistance = *request.series_resistance;
    if (setup.series_resistance < 0 || !std::isfinite(setup.series_resistance))
        throw SimError("the series resistance must be a finite value of at least 0");
    if (request.t_end) run.options.t_end = *request.t_end;
    if (request.rtol) run.options.rtol = *request.rtol;
    if (request.atol) run.options.atol = *request.atol;
    if (request.points) run.options.points = *request.points;
    if (request.max_step) {
        if (!(*request.max_step > 0) || !std::isfinite(*request.max_step))
            throw SimError("the largest step (--max-step) must be positive and finite");
        run.options.max_step = *request.max_step;
    }
    if (run.preset) setup.ranges = resolve_ranges(*run.preset, setup.params);

    run.circuit = std::make_unique<TestCircuit>(plugin, std::move(setup));
    for (const auto& [name, unit] : run.units)
        if (run.circuit->input(name) < 0)
            throw PresetError(run.preset->file + ": unit given for \"" + name + "\", which is not an input of " + run.deliverable);
    for (const auto& [name, range] : run.circuit->setup().ranges) {
        const int k = run.circuit->input(name);
        if (k < 0 || !run.circuit->differential(static_cast<size_t>(k - 1)))
            throw PresetError(run.preset->file + ": range given for \"" + name + "\", which is not a state of " + run.deliverable);
    }
    for (const auto& [name, unit] : circuit_units()) run.units[name] = unit;
    for (int k : run.circuit->control_inputs())
        if (!run.units.count(run.circuit->inputs()[k])) run.units[run.circuit->inputs()[k]] = "V";
    return run;
}

} // namespace memsim
