// Figures of a trajectory that a person looks at first: the range of each
// state, the peak current, the area of the current-voltage loop and how
// well the loop is pinched at the origin. They are taken from every accepted
// solver step and event (the trajectory's samples), not from the output
// rows, which may all miss a peak.
#ifndef ML_SIM_METRICS_H
#define ML_SIM_METRICS_H

#include <map>
#include <string>
#include <vector>

#include "circuit.h"
#include "simulator.h"

namespace memsim {

struct StateRange {
    std::string name;
    double min = 0.0, max = 0.0;
    bool bounded = false; // a physical range is declared
    double lower = 0.0, upper = 0.0;
};

struct Summary {
    std::vector<StateRange> states;
    double peak_current = 0.0; // max |i|
    double peak_voltage = 0.0; // max |v|
    // Sum over the excursions of v between its zeros of |integral of i dv|:
    // zero for a resistor, the lobe areas of a pinched hysteresis loop.
    double loop_area = 0.0;
    // Largest |i| where v crosses zero (interpolated in v), and the number
    // of crossings it was measured at.
    double pinch_current = 0.0;
    int v_crossings = 0;
};

Summary summarize(const TestCircuit& circuit, const Trajectory& trajectory);

// One line for each state that left its declared range by more than the
// tolerance (rtol times the range's span, plus atol).
std::vector<std::string> range_warnings(const Summary& summary, const SolverOptions& options,
                                        const std::map<std::string, std::string>& units);

} // namespace memsim

#endif
