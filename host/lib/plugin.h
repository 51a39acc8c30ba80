// The host's side of the plug-in lifecycle: load a module, call mexFunction,
// run and check the registration, create instances and call their methods
// with checked output buffers.
#ifndef ML_HOST_PLUGIN_H
#define ML_HOST_PLUGIN_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dynlib.h"
#include "ne_records.h"
#include "standin.h"

namespace memhost {

// A plug-in that cannot be used: the message names the file and the fault.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A method that wrote past its output or left part of it unwritten.
class OutputFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Shape {
    DifferentialNonlinear,
    DifferentialConstantF, // differential nonlinear whose F reads no input
    DifferentialLinear,
    AlgebraicNonlinear,
    AlgebraicLinear,
    Invalid,
};
const char* shape_name(Shape shape);

struct Range {
    std::string path;
    int32_t begin_line = 0, begin_column = 0, end_line = 0, end_column = 0;
    uint64_t reserved = 0;
    std::string text() const; // "21:4-21:12"
};

struct EquationInfo {
    int index = 0;
    Range range;
    int32_t differential = -1; // -1: algebraic
    NeRowFn c1 = nullptr;
    std::array<NeAnyFn, NE_EQN_SLOTS> slots{};
    std::vector<int32_t> slot_order; // slots in registration order
    Shape shape = Shape::Invalid;

    bool has(int32_t slot) const { return slot >= 0 && slot < NE_EQN_SLOTS && slots[slot] != nullptr; }
    NeValueFn value_fn(int32_t slot) const { return reinterpret_cast<NeValueFn>(slots[slot]); }
    NeListFn list_fn(int32_t slot) const { return reinterpret_cast<NeListFn>(slots[slot]); }
    NeFlagFn flag_fn(int32_t slot) const { return reinterpret_cast<NeFlagFn>(slots[slot]); }
};

struct ZcInfo {
    Range range;
    std::string name, text0, text1;
    uint64_t one = 0, index = 0;
    bool strings_present = true; // none of the three string pointers was null
};

// Everything the registration declared, as the host saw it.
struct Registration {
    std::string path;                // component path of the first source range
    std::vector<std::string> inputs; // index 0 is "time"
    std::vector<EquationInfo> equations;
    std::vector<ZcInfo> zero_crossings;
    int32_t n_modes = 0;
    NeValueFn zc = nullptr;
    NeListFn mode = nullptr;
    NeSetupFn setup = nullptr;
    NeCleanupFn cleanup = nullptr;
    std::vector<std::string> calls; // the exact call sequence, readable
};

// Rules of the registration protocol that the recorded calls break; empty
// when the registration is sound. Fills reg from the calls as far as it can.
std::vector<std::string> check_registration(standin::Builder& builder, NeGroup result, Registration& reg);

class Plugin {
public:
    // Loads the file and runs mexFunction and the registration. Throws
    // LoadError with a message naming the file and the fault.
    static std::shared_ptr<Plugin> load(const std::string& path);

    const std::string& file() const { return file_; }
    const Registration& registration() const { return reg_; }
    size_t input_count() const { return reg_.inputs.size(); }

    // Runs the registration function again with a fresh builder.
    Registration register_again(std::vector<std::string>* violations = nullptr) const;

private:
    Plugin() = default;
    std::string file_;
    DynamicLibrary lib_;
    NeGroupSetupFn group_setup_ = nullptr;
    Registration reg_;
};

// Parameter values by name; a name absent from the map is not supplied.
using ParamMap = std::map<std::string, double>;

// One component instance: the ParamRecord from setup_eqn, freed by cleanup_eqn.
class Instance {
public:
    // Throws LoadError when setup_eqn returns null or allocates wrongly.
    Instance(std::shared_ptr<const Plugin> plugin, const ParamMap& params);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const Plugin& plugin() const { return *plugin_; }
    const Registration& reg() const { return plugin_->registration(); }
    const double* record() const { return record_; }
    const std::vector<std::string>& parameter_names() const { return asked_; }
    size_t input_count() const { return reg().inputs.size(); }

    // Method calls. Each checks the output: a method that writes past its
    // length or leaves part of it unwritten throws OutputFault.
    double m(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const;
    double f(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const;
    std::vector<double> df(int eq, const std::vector<double>& inputs, const std::vector<int32_t>& modes) const;
    std::vector<double> c1(int eq) const;
    // Pattern and flag methods read nothing; by default they get a context
    // with zero inputs and modes, or the point given.
    std::vector<int32_t> list(int eq, int32_t slot, const std::vector<double>* inputs = nullptr,
                              const std::vector<int32_t>* modes = nullptr) const;
    uint8_t flag(int eq, int32_t slot, const std::vector<double>* inputs = nullptr,
                 const std::vector<int32_t>* modes = nullptr) const;
    std::vector<double> zc(const std::vector<double>& inputs, const std::vector<int32_t>& modes) const;
    // eqn_mode gets held flags of zero unless others are given (it must not read them).
    std::vector<int32_t> modes(const std::vector<double>& inputs, const std::vector<int32_t>* held = nullptr) const;

private:
    MethodContext context(const std::vector<double>& inputs, const std::vector<int32_t>& modes) const;
    std::shared_ptr<const Plugin> plugin_;
    double* record_ = nullptr;
    std::vector<std::string> asked_;
    std::vector<double> zero_inputs_;
    std::vector<int32_t> zero_modes_;
};

} // namespace memhost

#endif
