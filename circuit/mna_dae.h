// A netlist circuit seen through the simulator's DAE-system interface
// (sim/dae_system.h): the flags are passed in by the integrator instead of
// held by the circuit, the algebraic rows are those that read no
// derivative, and the states' derivatives come from the derivative rows'
// block, factored sparsely. `memlab run` integrates circuits through it.
#ifndef ML_CIRCUIT_MNA_DAE_H
#define ML_CIRCUIT_MNA_DAE_H

#include <memory>

#include <sundials/sundials_context.h>
#include <sundials/sundials_nvector.h>

#include "dae_system.h"
#include "linear_solver.h"
#include "mna.h"

namespace memcircuit {

class MnaDaeSystem : public memsim::DaeSystem {
public:
    // Throws memsim::SimError when the rows that read no derivative are not
    // as many as the unknowns whose derivative no row reads.
    explicit MnaDaeSystem(MnaCircuit& circuit);
    ~MnaDaeSystem() override;
    MnaDaeSystem(const MnaDaeSystem&) = delete;
    MnaDaeSystem& operator=(const MnaDaeSystem&) = delete;

    size_t size() const override { return circuit_.size(); }
    const std::vector<std::string>& unknown_names() const override { return circuit_.unknown_names(); }
    const std::vector<size_t>& differential_unknowns() const override { return differential_; }
    const std::vector<size_t>& algebraic_unknowns() const override { return algebraic_; }
    const std::vector<size_t>& algebraic_rows() const override { return algebraic_rows_; }
    bool differential(size_t k) const override { return circuit_.differential(k); }
    double absolute_tolerance(size_t k) const override { return circuit_.atol(k); }

    void residual(double t, const double* y, const double* yp, const int32_t* modes, double* res) const override;
    const memsim::SparsityPattern& jacobian_pattern() const override { return pattern_; }
    void jacobian(double t, const double* y, double cj, const int32_t* modes, double* values) const override;

    void initial_values(std::vector<double>& y, std::vector<std::string>* from) const override;
    void derivatives(double t, const double* y, const int32_t* modes, double* yp) const override;

    size_t n_zc() const override { return circuit_.n_roots(); }
    void zero_crossings(double t, const double* y, const int32_t* modes, double* g) const override;
    size_t n_modes() const override { return n_modes_; }
    void modes(double t, const double* y, const int32_t* held, int32_t* out) const override;
    void modes_at_event(double t, const double* y, const int32_t* held, const int* crossed, int32_t* out) const override;

    std::vector<double> breakpoints(double t_end) const override { return circuit_.breakpoints(t_end); }
    double time_scale() const override { return circuit_.time_scale(); }

private:
    void hold(const int32_t* modes) const;

    MnaCircuit& circuit_;
    std::vector<size_t> differential_, algebraic_, algebraic_rows_, differential_rows_;
    memsim::SparsityPattern pattern_;
    size_t n_modes_ = 0;
    mutable std::vector<int32_t> held_;            // the flags last set on the circuit,
    mutable uint64_t held_version_ = ~uint64_t{0}; // at this version of its flags
    mutable std::vector<double> zero_, res_, mass_;
    // The derivative block dF/dy' (derivative rows, differential unknowns):
    // its pattern, where each entry sits in the circuit's pattern, its values.
    memsim::SparsityPattern block_pattern_;
    std::vector<size_t> block_entries_;
    mutable std::vector<double> block_values_;
    SUNContext ctx_ = nullptr;
    N_Vector rhs_ = nullptr;
    std::unique_ptr<memsim::LinearSolver> block_solver_;
};

} // namespace memcircuit

#endif
