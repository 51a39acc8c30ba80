// memlab eval: every registered method's output at one point.
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "commands.h"
#include "describe.h"
#include "evaluation.h"
#include "numbers.h"
#include "plugin.h"
#include "run.h"

namespace memlab {

std::string exact(double v) { return memsim::exact_text(v); }

std::pair<std::string, double> key_value(const std::string& text, const std::string& option)
{
    // The name ends at the first '=' and must not be empty: "=3" is refused here, while "R=" goes
    // on to parse_number with an empty value.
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

} // namespace

void evaluate(const std::string& file, const EvalRequest& rq)
{
    auto plugin = memhost::Plugin::load(file);
    const memhost::Registration& reg = plugin->registration();
    const memsim::PresetParameters preset = memsim::preset_parameters(file, rq.preset, rq.no_preset);
    // Everything is computed before the first line is printed, so an exception up to this point
    // leaves standard output empty.
    const memhost::PointValues p = memhost::evaluate_point(plugin, preset.values, rq.params, rq.inputs, rq.modes);

    std::cout << "component  " << reg.path << "\nfile       " << file << "\npreset     " << preset.from << "\n\ninputs\n";
    // setw holds for one field only, but left stays in force, so each row switches back to right
    // for the next row's index.
    for (size_t k = 0; k < p.inputs.size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << std::left << std::setw(14) << reg.inputs[k] << std::right << exact(p.inputs[k]) << "\n";
    std::cout << "\nparameter record\n";
    for (size_t k = 0; k < p.parameter_names.size(); ++k)
        std::cout << "  " << std::setw(3) << k << "  " << std::left << std::setw(14) << p.parameter_names[k] << std::right << exact(p.record[k]) << "\n";
    // eqn_zc is printed along with the flags, so it appears only for a component that has mode
    // flags. The flags come out as a row of digits, the form rq.modes takes.
    if (reg.n_modes > 0) {
        std::cout << "\nmode flags (" << p.modes_from << ")  ";
        for (int32_t m : p.modes) std::cout << m;
        std::cout << "\neqn_zc  " << values(p.zc) << "\n";
    }
    for (const memhost::EquationValues& q : p.equations) {
        const memhost::EquationInfo& e = *q.info;
        std::cout << "\nequation " << e.index << "  " << memhost::shape_name(e.shape) << ", range " << e.range.text();
        // The index is tested before it is used on reg.inputs, because a negative one stands for
        // no differential variable.
        if (e.differential >= 0) std::cout << ", differential input " << e.differential << " (" << reg.inputs[e.differential] << ")";
        std::cout << "\n";
        // These tests ask whether a result is present, not whether it is nonzero: an eqn_f of 0 is
        // still printed, and an absent one gets no line.
        if (q.c1) std::cout << "  eqn_c1     " << values(*q.c1) << "\n";
        if (q.m) std::cout << "  eqn_m      " << exact(*q.m) << "\n";
        if (q.f) std::cout << "  eqn_f      " << exact(*q.f) << "\n";
        if (q.df) {
            std::cout << "  eqn_df    ";
            // The derivatives are packed, so entry k belongs to input df_inputs[k] and not to
            // input k: with df_inputs {1, 3}, the second value is labelled with reg.inputs[3].
            for (size_t k = 0; k < q.df->size(); ++k)
                std::cout << " d/d" << reg.inputs[q.df_inputs[k]] << " = " << exact((*q.df)[k]) << (k + 1 < q.df->size() ? "," : "");
            std::cout << "\n";
        }
        // The three index lists are printed for every equation without a presence test.
        std::cout << "  eqn_dm_p   " << memhost::list_text(q.dm_p) << "\n"
                  << "  eqn_df_p   " << memhost::list_text(q.df_p) << "\n"
                  << "  eqn_tdf_p  " << memhost::list_text(q.tdf_p) << "\n";
        if (q.vmf) std::cout << "  eqn_vmf    " << *q.vmf << "\n";
        if (q.vmm) std::cout << "  eqn_vmm    " << *q.vmm << "\n";
    }
}

} // namespace memlab
