#include "metrics.h"

#include <algorithm>
#include <cmath>

namespace memsim {

Summary summarize(const TestCircuit& circuit, const Trajectory& tr)
{
    Summary s;
    for (size_t k : circuit.differential_unknowns()) {
        StateRange range;
        range.name = circuit.inputs()[k + 1];
        const std::vector<double> x = tr.column_values(k + 1);
        range.min = *std::min_element(x.begin(), x.end());
        range.max = *std::max_element(x.begin(), x.end());
        s.states.push_back(range);
    }
    const std::vector<double> v = tr.column_values(static_cast<size_t>(circuit.input("v")));
    const std::vector<double> i = tr.column_values(static_cast<size_t>(circuit.input("i")));
    double lobe = 0.0;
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
            const double ic = i0 + (i1 - i0) * (-v0) / (v1 - v0);
            s.pinch_current = std::max(s.pinch_current, std::fabs(ic));
            ++s.v_crossings;
            lobe += 0.5 * (i0 + ic) * (0.0 - v0);
            close_lobe();
            lobe += 0.5 * (ic + i1) * v1;
        } else {
            lobe += 0.5 * (i0 + i1) * (v1 - v0);
            if (v1 == 0.0 && v0 != 0.0) {
                s.pinch_current = std::max(s.pinch_current, std::fabs(i1));
                ++s.v_crossings;
                close_lobe();
            }
        }
    }
    close_lobe();
    return s;
}

} // namespace memsim
