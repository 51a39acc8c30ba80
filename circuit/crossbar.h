// Crossbar decks: ROWS x COLS devices, cell (r, c) from row node to column
// node, wire segments between neighbouring cells along rows and columns,
// row r driven at its left end through one wire segment by a sine whose
// amplitude runs linearly from the first row to the last, each column's far
// end to ground through a 0 V ammeter source (its current is the sense
// current) and the sense resistor. Start states are fractions of each
// device's state range, spaced linearly over the cells in row-major order.
// The same array is also written for ngspice, each device as behavioural
// sources (Joglekar and Biolek devices).
#ifndef ML_CIRCUIT_CROSSBAR_H
#define ML_CIRCUIT_CROSSBAR_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace memcircuit {

struct CrossbarLayout {
    int rows = 2, cols = 2;
    std::string device;                                 // deliverable name
    std::vector<std::pair<std::string, double>> params; // over the device's default preset
    double r_wire = 5.0, r_sense = 100.0, freq = 1.0;
    double amp_lo = 1.0, amp_hi = 1.0;                    // sine amplitude of the first and last row [V]
    double spread_lo = 0.5, spread_hi = 0.5;              // start state as a fraction of its range
    std::optional<std::pair<double, double>> state_range; // default: [0, D] for a state w with a parameter D
    double periods = 2.0;
    double rtol = 1e-8;         // of the memlab deck; the states' atol is 1e-9 of their range
    double ngspice_rtol = 1e-7; // of the ngspice deck (looser settings stop with "timestep too small")
    int points_per_period = 200;
    double ngspice_max_step = 0.5e-3; // TMAX of the ngspice deck [s] (0: its default)
};

// The state whose start value the spread sets: its name and range. Throws
// std::invalid_argument when the device gives no way to tell.
struct StateRange {
    std::string state, start_parameter;
    double lo = 0, hi = 0;
};
StateRange state_range(const CrossbarLayout& plan, const std::vector<std::pair<std::string, double>>& parameters);

// The parameters of the array's devices: the default preset's, then the plan's.
std::vector<std::pair<std::string, double>> crossbar_parameters(const CrossbarLayout& plan);

// Throws std::invalid_argument for an impossible plan.
std::string crossbar_deck(const CrossbarLayout& plan);
// For ngspice; `data_file` receives wrdata of every sense current.
std::string crossbar_ngspice_deck(const CrossbarLayout& plan, const std::string& data_file);

// Names used by both decks.
std::string sense_source(int col); // "vsense<c>"
double row_amplitude(const CrossbarLayout& plan, int row);
double start_fraction(const CrossbarLayout& plan, int row, int col);

} // namespace memcircuit

#endif
