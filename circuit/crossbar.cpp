/*
 * Turns one array layout into deck text for two simulators. Both deck builders first validate the
 * layout, then gather the device parameters and derive from them the state range that the start
 * fractions are scaled to. The wiring comes from one shared writer and the node names from small
 * helpers, so both decks describe the same circuit and the cells meet the wires at the same nodes.
 * They differ in how a cell is written and in the solver settings. No state is kept between calls,
 * and a layout that cannot be built is reported as std::invalid_argument.
 */
#include "crossbar.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "preset.h"

namespace memcircuit {

namespace {

std::string num(double v)
{
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // 32 always suffice and the error code needs no check. to_chars writes no terminating zero,
    // hence the string is cut at r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest text that reads back exactly
    return std::string(buf, r.ptr);
}

void validate(const CrossbarLayout& s)
{
    if (s.rows < 1 || s.cols < 1) throw std::invalid_argument("crossbar: ROWS and COLS must be at least 1");
    if (s.device.empty()) throw std::invalid_argument("crossbar: --device names the deliverable of the cells");
    // The tests are written as !(x > 0) instead of x <= 0 so that a NaN, which fails every
    // comparison, is refused too.
    if (!(s.r_wire > 0) || !(s.r_sense > 0)) throw std::invalid_argument("crossbar: --r-wire and --r-sense must be positive");
    if (!(s.freq > 0) || !(s.periods > 0)) throw std::invalid_argument("crossbar: --freq and the number of periods must be positive");
    if (!(s.rtol > 0) || !(s.ngspice_rtol > 0)) throw std::invalid_argument("crossbar: --rtol must be positive");
    for (double f : {s.spread_lo, s.spread_hi})
        if (!(f >= 0 && f <= 1)) throw std::invalid_argument("crossbar: --state-spread fractions must lie in [0, 1]");
}

// Nodes: row r at cell c, column c at row r, source of row r, column end.
std::string rn(int r, int c) { return "r" + std::to_string(r) + "_" + std::to_string(c); }
std::string cn(int r, int c) { return "c" + std::to_string(r) + "_" + std::to_string(c); }
std::string cell(int r, int c) { return std::to_string(r) + "_" + std::to_string(c); }

// The wires, sources and sense path shared by both decks.
void write_array(std::ostringstream& d, const CrossbarLayout& s)
{
    d << "* row drives: sines of " << num(s.freq) << " Hz, one wire segment to the first cell\n";
    for (int r = 0; r < s.rows; ++r) {
        // The source drives node s<r>, which has no underscore, so it cannot collide with the
        // state nodes s<r>_<c> of the ngspice deck.
        d << "vrow" << r << " s" << r << " 0 SIN(0 " << num(row_amplitude(s, r)) << " " << num(s.freq) << ")\n";
        d << "rwin" << r << " s" << r << " " << rn(r, 0) << " " << num(s.r_wire) << "\n";
    }
    d << "* wire segments between neighbouring cells\n";
    // A row of n cells has n - 1 segments, so a single column writes none here, and a single row
    // writes none in the column loop below.
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c + 1 < s.cols; ++c) d << "rwr" << cell(r, c) << " " << rn(r, c) << " " << rn(r, c + 1) << " " << num(s.r_wire) << "\n";
    for (int c = 0; c < s.cols; ++c)
        for (int r = 0; r + 1 < s.rows; ++r) d << "rwc" << cell(r, c) << " " << cn(r, c) << " " << cn(r + 1, c) << " " << num(s.r_wire) << "\n";
    d << "* columns to ground: ammeter source and sense resistor\n";
    for (int c = 0; c < s.cols; ++c) {
        // The trailing 0 is the source's DC value. Its positive end is on the column, so current
        // flowing from the column to ground counts as positive in i(vsense<c>).
        d << sense_source(c) << " " << cn(s.rows - 1, c) << " m" << c << " 0\n";
        d << "rsense" << c << " m" << c << " 0 " << num(s.r_sense) << "\n";
    }
}

double param(const std::vector<std::pair<std::string, double>>& p, const std::string& name)
{
    // The match is exact, including case. A missing name throws, since a guessed default would
    // give a deck that runs with the wrong device.
    for (const auto& [k, v] : p)
        if (k == name) return v;
    throw std::invalid_argument("crossbar: the device has no parameter " + name + " (give it with --param)");
}

} // namespace

std::string sense_source(int col) { return "vsense" + std::to_string(col); }

double row_amplitude(const CrossbarLayout& s, int row)
{
    // A single row would divide by zero, so it takes amp_lo. With 3 rows from 1 V to 2 V the
    // amplitudes are 1, 1.5 and 2.
    return s.rows == 1 ? s.amp_lo : s.amp_lo + (s.amp_hi - s.amp_lo) * row / (s.rows - 1);
}

double start_fraction(const CrossbarLayout& s, int row, int col)
{
    const int cells = s.rows * s.cols;
    const int k = row * s.cols + col;
    // The product is a double before the division, so nothing is truncated. For a 2x2 array spread
    // from 0.2 to 0.8, cell (1, 0) has k = 2 and starts at 0.2 + 0.6 * 2 / 3 = 0.6.
    return cells == 1 ? s.spread_lo : s.spread_lo + (s.spread_hi - s.spread_lo) * k / (cells - 1);
}

std::vector<std::pair<std::string, double>> crossbar_parameters(const CrossbarLayout& plan)
{
    std::vector<std::pair<std::string, double>> out;
    memsim::Preset preset;
    try {
        preset = memsim::find_preset(plan.device, "");
    } catch (const memsim::PresetError& e) {
        // Rethrown so that callers handle one exception type for every bad layout.
        throw std::invalid_argument("crossbar: the cells take their parameters from the default preset of --device " +
                                    plan.device + ": " + e.what());
    }
    for (const memsim::ParameterValue& p : preset.parameters) out.emplace_back(p.name, p.value);
    for (const auto& [k, v] : plan.params) {
        // A name the preset already has is overwritten in place, so it appears once in the .model
        // card; an unknown name is appended. If the plan repeats a name, the last value wins.
        bool found = false;
        for (auto& [name, value] : out)
            if (name == k) value = v, found = true;
        if (!found) out.emplace_back(k, v);
    }
    return out;
}

StateRange state_range(const CrossbarLayout& plan, const std::vector<std::pair<std::string, double>>& p)
{
    StateRange r;
    // w0 wins over x0 whichever comes first: w0 is taken unconditionally, x0 only while nothing
    // has been chosen.
    for (const auto& [k, v] : p)
        if (k == "w0")
            r.state = "w", r.start_parameter = "w0";
        else if (k == "x0" && r.state.empty())
            r.state = "x", r.start_parameter = "x0";
    if (r.state.empty()) throw std::invalid_argument("crossbar: " + plan.device + " has no start parameter w0 or x0 for --state-spread");
    if (plan.state_range) {
        r.lo = plan.state_range->first;
        r.hi = plan.state_range->second;
    } else if (r.state == "w") {
        // Only w has a natural upper bound among the parameters, the length D; an x state needs
        // its range from the plan.
        r.lo = 0.0;
        r.hi = param(p, "D");
    } else {
        throw std::invalid_argument("crossbar: give the range of " + r.state + " with --state-range LO:HI");
    }
    return r;
}

std::string crossbar_deck(const CrossbarLayout& s)
{
    validate(s);
    const auto p = crossbar_parameters(s);
    const StateRange range = state_range(s, p);
    std::ostringstream d;
    d << "crossbar " << s.rows << "x" << s.cols << " of " << s.device << "\n";
    // The start parameter is left out of the model, because each cell line below sets its own
    // value for it.
    d << ".model cell " << s.device;
    for (const auto& [k, v] : p)
        if (k != range.start_parameter) d << "\n+ " << k << "=" << num(v);
    d << "\n";
    write_array(d, s);
    d << "* cells: row node to column node, start states " << num(s.spread_lo) << " .. " << num(s.spread_hi) << " of the range\n";
    // The fraction is mapped onto the range: with a range of 0 to 10 and a fraction of 0.6 the
    // cell gets a start value of 6.
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c)
            d << "n" << cell(r, c) << " " << rn(r, c) << " " << cn(r, c) << " cell " << range.start_parameter << "="
              << num(range.lo + start_fraction(s, r, c) * (range.hi - range.lo)) << "\n";
    const double period = 1.0 / s.freq;
    d << ".options reltol=" << num(s.rtol) << " atol=" << num(1e-9 * (range.hi - range.lo)) << "\n";
    // With 1 Hz, 200 points per period and 2 periods this gives ".tran 0.005 2".
    d << ".tran " << num(period / s.points_per_period) << " " << num(s.periods * period) << "\n";
    d << ".save";
    for (int c = 0; c < s.cols; ++c) d << "\n+ i(" << sense_source(c) << ")";
    d << "\n.end\n";
    return d.str();
}

std::string crossbar_ngspice_deck(const CrossbarLayout& s, const std::string& data_file)
{
    validate(s);
    // The window expression further down exists for these two devices only, so any other name is
    // refused before text is built.
    const bool joglekar = s.device == "HPmemristor_Joglekar";
    if (!joglekar && s.device != "HPmemristor_Biolek")
        throw std::invalid_argument("crossbar --ngspice writes HPmemristor_Joglekar and HPmemristor_Biolek cells only");
    const auto p = crossbar_parameters(s);
    const StateRange range = state_range(s, p);
    const double d_len = param(p, "D");
    std::ostringstream d;
    d << "crossbar " << s.rows << "x" << s.cols << " of " << s.device << " as behavioural sources\n";
    d << "* Each cell's state is held normalised, s = w/D, as the voltage of a node\n"
         "* across a 1 F capacitor that the current s' charges.\n";
    for (const char* k : {"R_on", "R_off", "D", "u_v", "pp"}) d << ".param p_" << k << " = " << num(param(p, k)) << "\n";
    // Multiplied by the cell current, kd gives the rate of the normalised state s = w/D; the
    // second division by D comes from that normalisation.
    d << ".param kd = {p_u_v*p_R_on/(p_D*p_D)}\n";
    write_array(d, s);
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            // These are pieces of deck text, not numbers: the voltage across the cell and its
            // state, pasted into the formulas below.
            const std::string v = "V(" + rn(r, c) + "," + cn(r, c) + ")", x = "V(s" + cell(r, c) + ")";
            const std::string i = v + " / ({p_R_on}*" + x + " + {p_R_off}*(1 - " + x + "))";
            // The Joglekar window is 1 at x = 0.5 and falls to 0 at both ends. The Biolek window
            // depends on the sign of the voltage: it vanishes at x = 1 for a positive one and at x
            // = 0 otherwise, so a state at one end can still move back.
            const std::string window = joglekar ? "(1 - pow(2*" + x + " - 1, 2*{p_pp}))"
                                                : "(1 - pow(" + x + " - (" + v + " > 0 ? 0 : 1), 2*{p_pp}))";
            d << "bm" << cell(r, c) << " " << rn(r, c) << " " << cn(r, c) << " I = " << i << "\n";
            d << "cs" << cell(r, c) << " s" << cell(r, c) << " 0 1\n";
            // The source runs from ground into the state node, so a positive current raises the
            // state. If the state has overshot an end and the voltage still pushes outward, the
            // drift is replaced by a pull back: at x = 1.01 the current is -0.01.
            d << "bs" << cell(r, c) << " 0 s" << cell(r, c) << " I = (" << v << " >= 0 && " << x << " > 1) ? (1 - " << x
              << ") : ((" << v << " <= 0 && " << x << " < 0) ? (-" << x << ") :\n+ ({kd} * " << i << " * " << window << "))\n";
        }
    d << ".ic";
    // Start values are divided by D because the node holds s, not w. The uic flag on .tran makes
    // ngspice start from them instead of solving for an operating point.
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c)
            d << "\n+ V(s" << cell(r, c) << ")=" << num((range.lo + start_fraction(s, r, c) * (range.hi - range.lo)) / d_len);
    const double period = 1.0 / s.freq;
    d << "\n.options reltol=" << num(s.ngspice_rtol) << " vntol=" << num(s.ngspice_rtol) << " abstol=1e-12\n";
    d << ".tran " << num(period / s.points_per_period) << " " << num(s.periods * period);
    // TMAX is the fourth field, so a TSTART of 0 has to be written before it.
    if (s.ngspice_max_step > 0) d << " 0 " << num(s.ngspice_max_step);
    d << " uic\n";
    // The control block runs the analysis, writes the sense currents in column order and quits, so
    // that ngspice does not stay at its prompt.
    d << ".control\nrun\nwrdata " << data_file;
    for (int c = 0; c < s.cols; ++c) d << " i(" << sense_source(c) << ")";
    d << "\nquit\n.endc\n.end\n";
    return d.str();
}

} // namespace memcircuit
