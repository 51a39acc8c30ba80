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
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin.h"
#include "waveform.h"

namespace memsim {

// The circuit cannot be formed or solved; the message says why.
class SimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CircuitSetup {
    memhost::ParamMap params;
    Waveform drive = Waveform::dc(0.0);       // source voltage between p and ground
    std::map<std::string, Waveform> controls; // by control input name
    double series_resistance = 0.0;
};

// Inputs registered before "p.v" (the time aside) are control inputs,
// driven from outside the device.
std::vector<int> control_inputs_of(const memhost::Registration& reg);

class TestCircuit {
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
    size_t size() const { return n_; }
    int input(const std::string& name) const; // input index, -1 when absent
    const std::vector<int>& control_inputs() const { return control_inputs_; }
    bool differential(size_t unknown) const { return differential_[unknown]; }
    const std::vector<size_t>& differential_unknowns() const { return diff_unknowns_; }
    const std::vector<size_t>& algebraic_unknowns() const { return alg_unknowns_; }
    const std::vector<size_t>& algebraic_rows() const { return alg_rows_; }
    size_t n_modes() const { return static_cast<size_t>(reg().n_modes); }
    size_t n_zc() const { return reg().zero_crossings.size(); }

    // Start values of the differential unknowns: the parameter named after
    // the variable with "0" or "_0" appended, 0 when there is none. `from`
    // receives the parameter used for each ("" when none).
    std::vector<double> initial_state(std::vector<std::string>* from = nullptr) const;

    // Residual of every row; jac is the n-by-n column-major matrix
    // d(res)/dy + cj * d(res)/dy'.
    void residual(double t, const double* y, const double* yp, const int32_t* modes, double* res) const;
    void jacobian(double t, const double* y, double cj, const int32_t* modes, double* jac) const;
    // The same for the algebraic rows and unknowns only, in the order of
    // algebraic_rows() and algebraic_unknowns(): out has as many entries as
    // there are algebraic rows, jac is square of that size.
    void algebraic_residual(double t, const double* y, const int32_t* modes, double* out) const;
    void algebraic_jacobian(double t, const double* y, const int32_t* modes, double* jac) const;
    // dx/dt = F/M (or row/M) for every differential unknown; other entries
    // are left alone. Throws SimError on a zero mass coefficient.
    void derivatives(double t, const double* y, const int32_t* modes, double* yp) const;
    void zero_crossings(double t, const double* y, const int32_t* modes, double* g) const;
    void modes(double t, const double* y, const int32_t* held, int32_t* out) const;

private:
    struct DeviceRow {
        const memhost::EquationInfo* eq;
        int diff_unknown;          // -1: algebraic
        std::vector<double> c1;    // linear row, when linear
        std::vector<int32_t> df_p; // inputs of eqn_df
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
    void fill_jacobian(double t, const double* y, double cj, const int32_t* modes, bool algebraic_only, double* jac) const;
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
    mutable std::vector<double> u_, df_, full_jac_;
};

} // namespace memsim

#endif
