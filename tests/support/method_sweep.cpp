/*
 * Turns one evaluation point into a flat, ordered list of labelled outputs, and compares two such
 * lists. call_every_method walks the registration and turns each result into a vector of doubles,
 * so differences needs a single comparison for numbers, flags and index lists alike. Both lists
 * must come from the same registration, or their positions do not line up. The parameter helpers
 * build a short-lived Instance just to learn the names.
 */
#include "method_sweep.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace mlsweep {
namespace {

std::string on_equation(const char* stem, int eq) { return std::string(stem) + " of equation " + std::to_string(eq); }

template <typename T>
std::vector<double> widened(const std::vector<T>& values)
{
    return std::vector<double>(values.begin(), values.end());
}

bool same(double a, double b)
{
    // NaNs are matched first because two of them may differ in sign or payload. The memcmp then
    // separates 0.0 from -0.0, which == would call equal.
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string values_text(const std::vector<double>& values)
{
    std::ostringstream out;
    // Seventeen significant digits tell any two different finite doubles apart, so even a last-bit
    // mismatch shows in the message.
    out.precision(17);
    out << "[";
    for (size_t k = 0; k < values.size(); ++k) out << (k ? ", " : "") << values[k];
    out << "]";
    return out.str();
}

} // namespace

std::vector<MethodOutput> call_every_method(const memhost::Instance& in, const Point& p)
{
    const memhost::Registration& reg = in.reg();
    std::vector<MethodOutput> out;
    for (const memhost::EquationInfo& e : reg.equations) {
        if (e.c1) out.push_back({on_equation("eqn_c1", e.index), Reads::Params, in.c1(e.index)});
        for (int32_t slot = 0; slot < NE_EQN_SLOTS; ++slot) {
            if (!e.has(slot)) continue;
            const std::string name = on_equation(standin::slot_stem(slot), e.index);
            switch (slot) {
            case NE_SLOT_M:
                out.push_back({name, Reads::Modes, {in.m(e.index, p.inputs, p.modes)}});
                break;
            case NE_SLOT_F:
                out.push_back({name, Reads::Inputs, {in.f(e.index, p.inputs, p.modes)}});
                break;
            case NE_SLOT_DF:
                out.push_back({name, Reads::Inputs, in.df(e.index, p.inputs, p.modes)});
                break;
            case NE_SLOT_VMF:
            case NE_SLOT_VMM:
                out.push_back({name, Reads::Nothing, {double(in.flag(e.index, slot, &p.inputs, &p.modes))}});
                break;
            // Any slot without a case above is read as an index list, so a slot with another kind
            // of output needs its own case.
            default:
                out.push_back({name, Reads::Nothing, widened(in.list(e.index, slot, &p.inputs, &p.modes))});
                break;
            }
        }
    }
    if (reg.zc) out.push_back({"eqn_zc", Reads::Inputs, in.zc(p.inputs, p.modes)});
    if (reg.mode) out.push_back({"eqn_mode", Reads::Inputs, widened(in.modes(p.inputs, &p.modes))});
    return out;
}

std::vector<std::string> differences(const std::vector<MethodOutput>& expected, const std::vector<MethodOutput>& actual)
{
    std::vector<std::string> out;
    // Pairing by position means nothing once the counts differ, so only the counts are reported.
    if (expected.size() != actual.size()) {
        out.push_back("expected " + std::to_string(expected.size()) + " method outputs, got " + std::to_string(actual.size()));
        return out;
    }
    for (size_t k = 0; k < expected.size(); ++k) {
        const MethodOutput& e = expected[k];
        const MethodOutput& a = actual[k];
        bool equal = e.method == a.method && e.values.size() == a.values.size();
        // Testing `equal` in the condition also keeps j inside a.values when the sizes differ.
        for (size_t j = 0; equal && j < e.values.size(); ++j) equal = same(e.values[j], a.values[j]);
        if (!equal) out.push_back(a.method + " wrote " + values_text(a.values) + ", expected " + values_text(e.values));
    }
    return out;
}

std::vector<std::string> parameter_names(const std::shared_ptr<const memhost::Plugin>& plugin)
{
    // No values are needed to learn the names, so the map is empty.
    return memhost::Instance(plugin, {}).parameter_names();
}

memhost::ParamMap every_parameter(const std::shared_ptr<const memhost::Plugin>& plugin, double value)
{
    memhost::ParamMap params;
    for (const std::string& name : parameter_names(plugin)) params[name] = value;
    return params;
}

std::string point_text(const Point& p)
{
    std::string text = "inputs " + values_text(p.inputs);
    // Flags are written without separators: 1, 0, 1 reads "modes 101".
    if (!p.modes.empty()) {
        text += " modes ";
        for (int32_t m : p.modes) text += std::to_string(m);
    }
    return text;
}

} // namespace mlsweep
