// A netlist as one DAE by modified nodal analysis: the unknowns are the node
// voltages, the currents of voltage sources and inductors, and every plug-in
// instance's inputs other than its pins; the rows are Kirchhoff's current
// law at every node, the branch rows of voltage sources and inductors, and
// each instance's own equations plus v = p.v - n.v, its terminal current i
// leaving node p and entering node n. Jacobian entries are written through
// slots into the compressed sparse columns worked out at set-up.
#ifndef ML_CIRCUIT_MNA_H
#define ML_CIRCUIT_MNA_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dae_system.h"
#include "deck.h"
#include "plugin.h"

namespace memcircuit {

// Finds the plug-in file of a deliverable name (and target, "" for the first built).
using PluginResolver = std::function<std::string(const std::string& deliverable, const std::string& target)>;
PluginResolver built_plugins();

struct Tolerances {
    double vntol = 1e-6;   // node voltages [V]
    double abstol = 1e-12; // source and inductor currents [A]
    double atol = 1e-9;    // device states, in their own units
};

class MnaCircuit {
public:
    // Throws DeckError naming the card at fault.
    MnaCircuit(const Netlist& netlist, const PluginResolver& resolve, const Tolerances& tolerances);
    ~MnaCircuit();

    size_t size() const { return names_.size(); }
    const std::vector<std::string>& unknown_names() const { return names_; }
    bool differential(size_t k) const { return differential_[k]; }
    void start(std::vector<double>& y) const;
    // Every device's methods once through the host's checked calls at (t, y)
    // and its flags; throws DeckError naming the device whose plug-in
    // writes past an output or leaves part of one unwritten.
    void check_outputs(double t, const std::vector<double>& y) const;
    double atol(size_t k) const { return atol_[k]; }
    const memsim::SparsityPattern& pattern() const { return pattern_; }
    bool residual(double t, const double* y, const double* yp, double* res) const;
    bool jacobian(double t, const double* y, double cj, double* values) const;
    // dF/dy' alone: the jacobian's cj coefficient, without dF/dy.
    void mass(double t, const double* y, double* values) const;
    size_t n_roots() const { return n_roots_; }
    void roots(double t, const double* y, double* g) const;
    bool update_modes(double t, const double* y, const std::vector<int>& signals);
    std::vector<int32_t> modes() const;
    void set_modes(const std::vector<int32_t>& modes);
    // Counts the calls that may have changed the devices' flags.
    uint64_t modes_version() const { return modes_version_; }
    std::vector<double> breakpoints(double t_end) const;
    double time_scale() const;

    // Unknown index of a node (-1 for ground); throws DeckError at `where` for an unknown node.
    int node(const std::string& name, const Where& where) const;
    const std::vector<std::string>& nodes() const { return node_names_; }
    // Unknown of a voltage source's or inductor's current, -1 when there is none.
    int branch_current(const std::string& element) const;
    // A value of the solution: time, an unknown, or 0 for ground.
    struct Probe {
        int unknown = -1; // -2: time, -1: zero
        double sign = 1.0;
    };
    // A saved vector as a difference of two probes; throws DeckError.
    std::pair<Probe, Probe> resolve(const SaveRequest& save) const;
    size_t devices() const { return devices_.size(); }
    // Rows that read a derivative: capacitor nodes, inductor branches,
    // the devices' differential equations.
    const std::vector<bool>& derivative_rows() const { return derivative_rows_; }

    // Instances whose state reached its terminal state: its rate is 0 (to
    // 1e-9 of the largest it had) under a non-zero current and stayed 0 after the current reversed and
    // grew to half the largest current that moved it before.
    // Each is reported once, with the time its rate first became 0.
    struct Stuck {
        std::string device, state;
        double since = 0.0;
    };
    std::vector<Stuck> newly_stuck(double t, const double* y) const;

private:
    struct Device;
    void add_entry(int row, int col);
    int slot(int row, int col) const;
    void build_pattern();

    std::vector<std::string> names_, node_names_;
    std::map<std::string, int> node_index_, branch_index_;
    std::vector<bool> differential_;
    std::vector<double> atol_, start_;
    std::vector<Element> elements_;
    struct Ends {
        int a, b, branch; // node unknowns (-1: ground), branch current (-1: none)
    };
    std::vector<Ends> ends_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::pair<int, int>> entries_; // (col, row) requested
    memsim::SparsityPattern pattern_;
    std::vector<double> constant_, capacitive_; // linear stamps: constant and cj-scaled values per slot
    std::vector<bool> derivative_rows_;
    size_t n_rows_ = 0, n_roots_ = 0;
    // The devices' rows as the residual reads them, in one array in device
    // order (device d's are [row_start_[d], row_start_[d + 1])), with the
    // linear rows' coefficients in another: a residual of a large array
    // walks each once instead of every device's row records on the heap.
    struct ResidualRow {
        NeValueFn f = nullptr, m = nullptr; // m: of a differential row
        int row = 0, diff = -1;
        uint32_t c1_begin = 0, c1_end = 0; // coefficients of a linear row
    };
    std::vector<ResidualRow> residual_rows_;
    std::vector<uint32_t> row_start_;
    std::vector<double> c1_values_;
    void build_residual_rows();
    struct Watch {
        int sign = 0; // sign of the current when the rate became 0; 0: moving
        double since = 0.0;
        double moving_peak = 0.0; // largest |current| seen while the state moved
        double peak_rate = 0.0;   // largest |rate| of its states
        bool reported = false;
    };
    mutable std::vector<Watch> watch_;
    uint64_t modes_version_ = 0;
};

} // namespace memcircuit

#endif
