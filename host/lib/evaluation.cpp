/*
 * Evaluates a component at one point chosen by parameter, input and mode text, and collects the
 * results per equation. Names and digits are checked first, then an Instance is built from the
 * merged parameters and the mode flags are settled, since all later calls take the same inputs and
 * flags. A method an equation does not register leaves its optional result unset instead of
 * raising an error.
 */
#include "evaluation.h"

#include "describe.h"

#include <algorithm>
#include <stdexcept>

namespace memhost {

PointValues evaluate_point(const std::shared_ptr<const Plugin>& plugin, const ParamMap& base,
                           const std::vector<std::pair<std::string, double>>& params,
                           const std::vector<std::pair<std::string, double>>& inputs, const std::string& modes_text)
{
    const Registration& reg = plugin->registration();
    // The names come from a throwaway instance set up with no values, because setup_eqn's requests
    // are what defines them.
    std::vector<std::string> known = Instance(plugin, {}).parameter_names();
    ParamMap pm = base;
    for (const auto& [name, value] : params) {
        // Only the named overrides are checked against the component; entries of base pass through
        // as they are. A name given twice keeps its last value.
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw std::invalid_argument("--param: \"" + name + "\" is not a parameter of " + reg.path);
        pm[name] = value;
    }
    Instance in(plugin, pm);
    PointValues out;
    // u refers to the result's own field, so the inputs reported are exactly those used in the
    // calls below.
    std::vector<double>& u = out.inputs;
    u.assign(reg.inputs.size(), 0.0);
    for (const auto& [name, value] : inputs) {
        auto it = std::find(reg.inputs.begin(), reg.inputs.end(), name);
        if (it == reg.inputs.end()) throw std::invalid_argument("--input: \"" + name + "\" is not an input of " + reg.path);
        u[it - reg.inputs.begin()] = value;
    }
    std::vector<int32_t>& modes = out.modes;
    modes.assign(static_cast<size_t>(reg.n_modes), 0);
    out.modes_from = "none";
    if (reg.n_modes > 0 && modes_text == "auto") {
        // No held flags are passed, so eqn_mode sees all flags at zero while it decides.
        modes = in.modes(u);
        out.modes_from = "eqn_mode";
    } else if (reg.n_modes > 0) {
        // Exactly one digit per flag is accepted: with two flags "10" gives {1, 0}, while "1",
        // "102" and the empty text are refused.
        if (modes_text.size() != modes.size() || modes_text.find_first_not_of("01") != std::string::npos)
            throw std::invalid_argument("--modes \"" + modes_text + "\": give auto or " + std::to_string(modes.size()) +
                                        " digits 0/1 (one per mode flag)");
        for (size_t k = 0; k < modes.size(); ++k) modes[k] = modes_text[k] - '0';
        // A component without flags accepts "auto" or empty text, so callers need not know
        // beforehand whether flags exist.
        out.modes_from = "given";
    } else if (modes_text != "auto" && !modes_text.empty()) {
        throw std::invalid_argument("--modes: " + reg.path + " has no mode flags");
    }

    out.parameter_names = in.parameter_names();
    out.record.assign(in.record(), in.record() + out.parameter_names.size());
    if (reg.n_modes > 0) out.zc = in.zc(u, modes);
    for (const EquationInfo& e : reg.equations) {
        EquationValues q;
        // This points at the registration's entry instead of copying it, so the registration must
        // outlive the returned values.
        q.info = &e;
        if (e.c1) q.c1 = in.c1(e.index);
        if (e.has(NE_SLOT_M)) q.m = in.m(e.index, u, modes);
        if (e.has(NE_SLOT_F)) q.f = in.f(e.index, u, modes);
        if (e.has(NE_SLOT_DF)) {
            // Taken at zero inputs and modes, as Instance::df does when it sizes its output, so
            // entry k of df belongs to df_inputs[k]. The df_p below is taken at the point itself.
            q.df_inputs = index_list(in, e.index, NE_SLOT_DF_P);
            q.df = in.df(e.index, u, modes);
        }
        q.dm_p = index_list(in, e.index, NE_SLOT_DM_P, &u, &modes);
        q.df_p = index_list(in, e.index, NE_SLOT_DF_P, &u, &modes);
        q.tdf_p = index_list(in, e.index, NE_SLOT_TDF_P, &u, &modes);
        if (e.has(NE_SLOT_VMF)) q.vmf = in.flag(e.index, NE_SLOT_VMF, &u, &modes);
        if (e.has(NE_SLOT_VMM)) q.vmm = in.flag(e.index, NE_SLOT_VMM, &u, &modes);
        out.equations.push_back(std::move(q));
    }
    return out;
}

} // namespace memhost
