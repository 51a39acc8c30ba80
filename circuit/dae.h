// What the integrator needs of a system F(t, y, y') = 0: unknowns and their
// names, the Jacobian pattern (compressed sparse columns) and its values
// dF/dy + cj dF/dy', zero-crossing signals, mode flags that hold between
// events, source breakpoints and tolerances. The integrator (transient.h)
// knows nothing else of circuits.
#ifndef ML_CIRCUIT_DAE_H
#define ML_CIRCUIT_DAE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memcircuit {

struct SparsePattern {
    std::vector<int64_t> colptr; // size n + 1
    std::vector<int64_t> rowind; // size nnz, rows ascending within a column
    size_t nnz() const { return rowind.size(); }
};

class DaeSystem {
public:
    virtual ~DaeSystem() = default;

    virtual size_t size() const = 0;
    virtual const std::vector<std::string>& unknown_names() const = 0;
    // True for an unknown whose derivative appears in the equations.
    virtual bool differential(size_t unknown) const = 0;
    // Start values (states by their start parameters, .ic values, 0 else).
    virtual void start(std::vector<double>& y) const = 0;
    // Absolute tolerance of an unknown; rtol scales magnitudes.
    virtual double atol(size_t unknown) const = 0;

    virtual const SparsePattern& pattern() const = 0;
    // Return false when a value is not finite (the solver retries smaller).
    virtual bool residual(double t, const double* y, const double* yp, double* res) const = 0;
    // values[k] belongs to pattern().rowind[k].
    virtual bool jacobian(double t, const double* y, double cj, double* values) const = 0;

    virtual size_t n_roots() const = 0;
    virtual void roots(double t, const double* y, double* g) const = 0;
    // Recomputes the flags of the groups owning the crossed signals at the
    // point (t, y) just after an event; `signals` empty means every group.
    // Returns true when any flag changed.
    virtual bool update_modes(double t, const double* y, const std::vector<int>& signals) = 0;
    // Snapshot and restore of every flag.
    virtual std::vector<int32_t> modes() const = 0;
    virtual void set_modes(const std::vector<int32_t>& modes) = 0;

    // Corners of the sources in (0, t_end); a time scale bounding the step (0: none).
    virtual std::vector<double> breakpoints(double t_end) const = 0;
    virtual double time_scale() const = 0;
};

} // namespace memcircuit

#endif
