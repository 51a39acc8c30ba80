// memlab eval: every registered method's output at one point.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "commands.h"
#include "numbers.h"
#include "plugin.h"
#include "run.h"

namespace memlab {

std::string exact(double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::pair<std::string, double> key_value(const std::string& text, const std::string& option)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw std::invalid_argument(option + " \"" + text + "\": expected NAME=VALUE");
    return {text.substr(0, eq), memsim::parse_number(text.substr(eq + 1), option + " " + text.substr(0, eq))};
}

namespace {

std::string values(const std::vector<double>& v)
{
    std::string s;
    for (size_t k = 0; k < v.size(); ++k) s += (k ? ", " : "") + exact(v[k]);
    return "[" + s + "]";
}

std::string indices(std::vector<int32_t> l)
{
    l.pop_back();
    std::string s;
    for (size_t k = 0; k < l.size(); ++k) s += (k ? "," : "") + std::to_string(l[k]);
    return "[" + s + "]";
}

} // namespace

void evaluate(const std::string& file, const EvalRequest& rq)
{
    auto plugin = memhost::Plugin::load(file);
    const memhost::Registration& reg = plugin->registration();
    std::vector<std::string> known = memhost::Instance(plugin, {}).parameter_names();
    memhost::ParamMap params;
    std::string preset_text = "none (every parameter 0 unless given)";
    if (!rq.no_preset) {
        const memsim::Preset preset = memsim::find_preset(memsim::deliverable_of(file), rq.preset);
        for (const memsim::ParameterValue& v : preset.parameters) params[v.name] = v.value;
        preset_text = preset.name + " (" + preset.file + ")";
    }
    for (const auto& [name, value] : rq.params) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw std::invalid_argument("--param: \"" + name + "\" is not a parameter of " + reg.path);
        params[name] = value;
    }
    memhost::Instance in(plugin, params);
    std::vector<double> u(reg.inputs.size(), 0.0);
    for (const auto& [name, value] : rq.inputs) {
        auto it = std::find(reg.inputs.begin(), reg.inputs.end(), name);
        if (it == reg.inputs.end()) throw std::invalid_argument("--input: \"" + name + "\" is not an input of " + reg.path);
        u[it - reg.inputs.begin()] = value;
    }
    std::vector<int32_t> modes(static_cast<size_t>(reg.n_modes), 0);
    std::string modes_from = "none";
    if (reg.n_modes > 0 && rq.modes == "auto") {
        modes = in.modes(u);
        modes_from = "eqn_mode";
    } else if (reg.n_modes > 0) {
        if (rq.modes.size() != modes.size() || rq.modes.find_first_not_of("01") != std::string::npos)
            throw std::invalid_argument("--modes \"" + rq.modes + "\": give auto or " + std::to_string(modes.size()) +
                                        " digits 0/1 (one per mode flag)");
        for (size_t k = 0; k < modes.size(); ++k) modes[k] = rq.modes[k] - '0';
        modes_from = "given";
    } else if (rq.modes != "auto" && !rq.modes.empty()) {
        throw std::invalid_argument("--modes: " + reg.path + " has no mode flags");
    }

    std::cout << "component  " << reg.path << "\nfile       " << file << "\npreset     " << preset_text << "\n\ninputs\n";
    for (size_t k = 0; k < u.size(); ++k) std::cout << "  " << std::setw(3) << k << "  " << std::left << std::setw(14) << reg.inputs[k] << std::right << exact(u[k]) << "\n";
    std::cout << "\nparameter record\n";
    for (size_t k = 0; k < in.parameter_names().size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << std::left << std::setw(14) << in.parameter_names()[k] << std::right << exact(in.record()[k]) << "\n";
    if (reg.n_modes > 0) {
        std::cout << "\nmode flags (" << modes_from << ")  ";
        for (int32_t m : modes) std::cout << m;
        std::cout << "\neqn_zc  " << values(in.zc(u, modes)) << "\n";
    }
    for (const memhost::EquationInfo& e : reg.equations) {
        std::cout << "\nequation " << e.index << "  " << memhost::shape_name(e.shape) << ", range " << e.range.text();
        if (e.differential >= 0) std::cout << ", differential input " << e.differential << " (" << reg.inputs[e.differential] << ")";
        std::cout << "\n";
        if (e.c1) std::cout << "  eqn_c1     " << values(in.c1(e.index)) << "\n";
        if (e.has(NE_SLOT_M)) std::cout << "  eqn_m      " << exact(in.m(e.index, u, modes)) << "\n";
        if (e.has(NE_SLOT_F)) std::cout << "  eqn_f      " << exact(in.f(e.index, u, modes)) << "\n";
        if (e.has(NE_SLOT_DF)) {
            std::vector<int32_t> p = in.list(e.index, NE_SLOT_DF_P);
            std::vector<double> d = in.df(e.index, u, modes);
            std::cout << "  eqn_df    ";
            for (size_t k = 0; k < d.size(); ++k) std::cout << " d/d" << reg.inputs[p[k]] << " = " << exact(d[k]) << (k + 1 < d.size() ? "," : "");
            std::cout << "\n";
        }
        std::cout << "  eqn_dm_p   " << indices(in.list(e.index, NE_SLOT_DM_P, &u, &modes)) << "\n"
                  << "  eqn_df_p   " << indices(in.list(e.index, NE_SLOT_DF_P, &u, &modes)) << "\n"
                  << "  eqn_tdf_p  " << indices(in.list(e.index, NE_SLOT_TDF_P, &u, &modes)) << "\n";
        if (e.has(NE_SLOT_VMF)) std::cout << "  eqn_vmf    " << int(in.flag(e.index, NE_SLOT_VMF, &u, &modes)) << "\n";
        if (e.has(NE_SLOT_VMM)) std::cout << "  eqn_vmm    " << int(in.flag(e.index, NE_SLOT_VMM, &u, &modes)) << "\n";
    }
}

} // namespace memlab
