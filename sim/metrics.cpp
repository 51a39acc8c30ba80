/*
 * Reduces a finished trajectory to summary figures and turns departures from declared state ranges
 * into warning lines. summarize pulls whole columns through series, takes the extremes of each
 * differential state, then walks the voltage and current columns one interval at a time.
 * range_warnings needs only the finished summary, the solver tolerances and the units.
 */
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace memsim {

namespace {
// Column col of the samples, or of the output rows when there are none.
std::vector<double> series(const Trajectory& tr, size_t col)
{
    if (tr.sample_rows() == 0) return tr.column_values(col);
    std::vector<double> out(tr.sample_rows());
    for (size_t r = 0; r < out.size(); ++r) out[r] = tr.sample(r, col);
    return out;
}

std::string text(double v)
{
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}
} // namespace

Summary summarize(const TestCircuit& circuit, const Trajectory& tr)
{
    Summary s;
    for (size_t k : circuit.differential_unknowns()) {
        // Unknown k lies in column k + 1, and the same offset finds its name among the circuit's
        // inputs.
        StateRange range;
        range.name = circuit.inputs()[k + 1];
        const std::vector<double> x = series(tr, k + 1);
        range.min = *std::min_element(x.begin(), x.end());
        range.max = *std::max_element(x.begin(), x.end());
        auto declared = circuit.setup().ranges.find(range.name);
        if (declared != circuit.setup().ranges.end()) {
            range.bounded = true;
            range.lower = declared->second.lower;
            range.upper = declared->second.upper;
        }
        s.states.push_back(range);
    }
    const std::vector<double> v = series(tr, static_cast<size_t>(circuit.input("v")));
    const std::vector<double> i = series(tr, static_cast<size_t>(circuit.input("i")));
    double lobe = 0.0;
    // The sign is dropped only when a lobe ends, so two lobes traced in opposite directions add up
    // instead of cancelling.
    auto close_lobe = [&] {
        s.loop_area += std::fabs(lobe);
        lobe = 0.0;
    };
    for (size_t r = 0; r < v.size(); ++r) {
        s.peak_current = std::max(s.peak_current, std::fabs(i[r]));
        s.peak_voltage = std::max(s.peak_voltage, std::fabs(v[r]));
        if (r == 0) continue;
        const double v0 = v[r - 1], v1 = v[r], i0 = i[r - 1], i1 = i[r];
        if ((v0 < 0 && v1 > 0) || (v0 > 0 && v1 < 0)) {
            // Splits the interval at v = 0 by linear interpolation. From v = -1, i = -2 to v = 3,
            // i = 2 the current there is -1; the old lobe gets -1.5 and the new one starts with
            // 1.5.
            const double ic = i0 + (i1 - i0) * (-v0) / (v1 - v0);
            s.pinch_current = std::max(s.pinch_current, std::fabs(ic));
            ++s.v_crossings;
            lobe += 0.5 * (i0 + ic) * (0.0 - v0);
            close_lobe();
            lobe += 0.5 * (ic + i1) * v1;
        } else {
            lobe += 0.5 * (i0 + i1) * (v1 - v0);
            // A sample exactly on zero ends the lobe here. The next interval then starts at v0 ==
            // 0 and fails both strict sign tests, so the crossing is counted once.
            if (v1 == 0.0 && v0 != 0.0) {
                s.pinch_current = std::max(s.pinch_current, std::fabs(i1));
                ++s.v_crossings;
                close_lobe();
            }
        }
    }
    // The excursion still open at the last sample counts too.
    close_lobe();
    return s;
}

std::vector<std::string> range_warnings(const Summary& summary, const SolverOptions& options,
                                        const std::map<std::string, std::string>& units)
{
    std::vector<std::string> out;
    for (const StateRange& r : summary.states) {
        if (!r.bounded) continue;
        // For -1e308 to 1e308 the difference overflows and the larger magnitude stands in. With an
        // open end that is infinite as well, and the tolerance falls back to atol alone.
        const double span = std::isfinite(r.upper - r.lower) ? r.upper - r.lower : std::max(std::fabs(r.lower), std::fabs(r.upper));
        const double tol = options.rtol * (std::isfinite(span) ? span : 0.0) + options.atol;
        auto unit = units.find(r.name);
        const std::string u = unit == units.end() || unit->second.empty() ? "" : " " + unit->second;
        if (r.min < r.lower - tol)
            out.push_back("state " + r.name + " went below its range [" + text(r.lower) + ", " + text(r.upper) + "]" + u +
                          " to " + text(r.min) + u + " (tolerance " + text(tol) + u + ")");
        if (r.max > r.upper + tol)
            out.push_back("state " + r.name + " went above its range [" + text(r.lower) + ", " + text(r.upper) + "]" + u +
                          " to " + text(r.max) + u + " (tolerance " + text(tol) + u + ")");
    }
    return out;
}

} // namespace memsim
