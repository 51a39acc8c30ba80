// A device plug-in in the test circuit: a voltage source drives node p
// through an optional series resistor, node n is grounded, and any control
// input the device registers before its node voltages follows a waveform of
// its own. The unknowns are every group input but the time; the equations
// are the device's (M*dx/dt = F, or the linear row, for a differential one;
// 0 = F, or the row, for an algebraic one) and the circuit's
//     n.v = 0,   v = p.v - n.v,   p.v = source(t) - R_series*i,   c = control(t).
#ifndef ML_SIM_CIRCUIT_H
#define ML_SIM_CIRCUIT_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dae_system.h"
#include "plugin.h"
#include "waveform.h"

namespace memsim {

struct CircuitSetup {
    memhost::ParamMap params;
    Waveform drive = Waveform::dc(0.0);       // source voltage between p and ground
    std::map<std::string, Waveform> controls; // by control input name
    double series_resistance = 0.0;
    std::map<std::string, StateBound> ranges; // physical range of a state, by input name
};

// Inputs registered before "p.v" (the time aside) are control inputs,
// driven from outside the device.
std::vector<int> control_inputs_of(const memhost::Registration& reg);

class TestCircuit final : public DaeSystem {
public:
    // Throws SimError when the device lacks an input the circuit needs, a
    // control waveform is missing or extra, or the equations do not make a
    // square system.
    TestCircuit(std::shared_ptr<const memhost::Plugin> plugin, CircuitSetup setup);

    const memhost::Instance& instance() const { return *instance_; }
    const memhost::Registration& reg() const { return instance_->reg(); }
    const CircuitSetup& setup() const { return setup_; }
    // Input names as registered; unknown k is input k + 1.
    const std::vector<std::string>& inputs() const { return reg().inputs; }
    size_t size() const override { return n_; }
    const std::vector<std::string>& unknown_names() const override { return unknown_names_; }
    int input(const std::string& name) const; // input index, -1 when absent
    const std::vector<int>& control_inputs() const { return control_inputs_; }
    const std::vector<size_t>& differential_unknowns() const override { return diff_unknowns_; }
    const std::vector<size_t>& algebraic_unknowns() const override { return alg_unknowns_; }
    const std::vector<size_t>& algebraic_rows() const override { return alg_rows_; }
    std::string owner(size_t unknown) const override;
    size_t n_modes() const override { return static_cast<size_t>(reg().n_modes); }
    size_t n_zc() const override { return reg().zero_crossings.size(); }
    std::string signal_name(size_t k) const override;

    // Start values of the differential unknowns: the parameter named after
    // the variable with "0" or "_0" appended, 0 when there is none. `from`
    // receives the parameter used for each ("" when none).
    std::vector<double> initial_state(std::vector<std::string>* from = nullptr) const;
    void initial_values(std::vector<double>& y, std::vector<std::string>* from) const override;

    // Residual of every row; the Jacobian d(res)/dy + cj * d(res)/dy' is
    // dense, its values the n-by-n column-major matrix.
    void residual(double t, const double* y, const double* yp, const int32_t* modes, double* res) const override;
    const SparsityPattern& jacobian_pattern() const override { return pattern_; }
    void jacobian(double t, const double* y, double cj, const int32_t* modes, double* jac) const override;
    // dx/dt = F/M (or row/M) for every differential unknown; other entries
    // are left alone. Throws SimError on a zero mass coefficient.
    void derivatives(double t, const double* y, const int32_t* modes, double* yp) const override;
    void zero_crossings(double t, const double* y, const int32_t* modes, double* g) const override;
    void modes(double t, const double* y, const int32_t* held, int32_t* out) const override;

    std::vector<double> breakpoints(double t_end) const override;
    double time_scale() const override;
    void verify(double t, const double* y, const int32_t* modes) const override;
    std::vector<StateBound> state_bounds() const override;

private:
    struct DeviceRow {
        const memhost::EquationInfo* eq;
        int diff_unknown;          // -1: algebraic
        std::vector<double> c1;    // linear row, when linear
        std::vector<int32_t> df_p; // inputs of eqn_df
        // The nonzero coefficients of c1 with their inputs: the sum from
        // these alone is the same number for finite inputs (the sum starts
        // at +0 and is never -0, so a zero term changes nothing).
        std::vector<std::pair<size_t, double>> terms;
    };
    enum class CircuitKind { Ground,
                             Branch,
                             Source,
                             Control };
    struct CircuitRow {
        CircuitKind kind;
        int control = -1; // input index of a control input
    };

    MethodContext context(double t, const double* y, const int32_t* modes) const;
    void circuit_residual(double t, double* out) const; // the circuit's rows, from u_
    void fill_jacobian(double t, const double* y, double cj, const int32_t* modes, double* jac) const;
    double row_value(const DeviceRow& row, const MethodContext& ctx) const;

    CircuitSetup setup_;
    std::unique_ptr<memhost::Instance> instance_;
    size_t n_ = 0;
    int in_p_ = -1, in_n_ = -1, in_i_ = -1, in_v_ = -1;
    std::vector<int> control_inputs_;
    std::vector<DeviceRow> device_rows_;
    std::vector<CircuitRow> circuit_rows_;
    std::vector<bool> differential_;
    std::vector<size_t> diff_unknowns_, alg_unknowns_, alg_rows_;
    std::vector<std::string> unknown_names_;
    SparsityPattern pattern_;
    mutable std::vector<double> u_, df_;
};

// Every method of an instance once through the host's checked calls
// (outputs prefilled twice and followed by a canary) at these inputs (the
// time first) and flags; throws memhost::OutputFault for a method that
// writes past its output or leaves part of it unwritten.
void check_outputs(const memhost::Instance& instance, const std::vector<double>& inputs, std::vector<int32_t> flags);

} // namespace memsim

#endif
