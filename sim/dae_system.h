// A DAE system F(t, y, y', modes) = 0 as the integrator sees it.
//
// To implement one: number the unknowns 0..size()-1 and name them; say which
// are differential (their y' appears in some row) and list the algebraic rows
// (rows that read no y') so that the algebraic unknowns can be solved from
// them with the states held. residual() fills every row; jacobian() fills
// dF/dy + cj*dF/dy' at the nonzeros of jacobian_pattern(), a CSC pattern fixed
// at set-up (a dense system reports every entry). derivatives() gives the
// states' y' at a consistent point, initial_values() their start values.
// Zero-crossing signals and mode flags are optional: modes() recomputes every
// flag, modes_at_event() only those the crossed signals concern. verify()
// runs the checked calls of every method at a point and throws SimError with
// the fault. Nothing here may allocate per call on the hot paths (residual,
// jacobian, zero_crossings).
#ifndef ML_SIM_DAE_SYSTEM_H
#define ML_SIM_DAE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace memsim {

// The system cannot be formed or solved; the message says why.
class SimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compressed sparse columns: the nonzeros of column c are rows
// row_index[col_start[c] .. col_start[c+1]).
struct SparsityPattern {
    size_t n = 0;
    std::vector<int64_t> col_start, row_index;

    size_t nonzeros() const { return row_index.size(); }
    static SparsityPattern full(size_t n);
    bool is_full() const { return nonzeros() == n * n; }
    // The block of the rows `rows` (block row k is rows[k]) and the columns
    // `cols`; entries[j] is where the block's j-th nonzero sits in this one.
    SparsityPattern block(const std::vector<size_t>& rows, const std::vector<size_t>& cols, std::vector<size_t>& entries) const;
};

// A state's physical range; either end may be infinite.
struct StateBound {
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
};

class DaeSystem {
public:
    virtual ~DaeSystem() = default;

    // ---- structure ----
    virtual size_t size() const = 0;
    virtual const std::vector<std::string>& unknown_names() const = 0; // size() names
    virtual const std::vector<size_t>& differential_unknowns() const = 0;
    virtual const std::vector<size_t>& algebraic_unknowns() const = 0;
    virtual const std::vector<size_t>& algebraic_rows() const = 0; // as many as algebraic unknowns
    // Whether an unknown is differential: a search of differential_unknowns()
    // unless the system answers from a table of its own (a large system
    // must: the integrator asks for every unknown at each restart).
    virtual bool differential(size_t unknown) const;
    // An unknown's own absolute tolerance, in its units (a circuit's node
    // voltages and branch currents have theirs): a state's atol, an
    // algebraic unknown's least atol. 0: the run's atol for a state, for an
    // algebraic unknown rtol times the largest magnitude it reaches.
    virtual double absolute_tolerance(size_t) const { return 0.0; }
    // Which device or element an unknown belongs to, for messages ("" if none).
    virtual std::string owner(size_t) const { return ""; }

    // ---- equations ----
    virtual void residual(double t, const double* y, const double* yp, const int32_t* modes, double* res) const = 0;
    virtual const SparsityPattern& jacobian_pattern() const = 0;
    // values[k] belongs to the k-th nonzero of the pattern.
    virtual void jacobian(double t, const double* y, double cj, const int32_t* modes, double* values) const = 0;

    // ---- consistent initialisation ----
    // Start values of the differential unknowns (other entries of y are left
    // alone); from[k] names where the k-th state's value came from.
    virtual void initial_values(std::vector<double>& y, std::vector<std::string>* from) const = 0;
    // y' of every differential unknown at a consistent point (other entries
    // left alone). Throws SimError when it is undetermined.
    virtual void derivatives(double t, const double* y, const int32_t* modes, double* yp) const = 0;

    // ---- zero crossings and mode flags ----
    virtual size_t n_zc() const { return 0; }
    virtual void zero_crossings(double, const double*, const int32_t*, double*) const { }
    virtual std::string signal_name(size_t k) const { return "signal " + std::to_string(k); }
    virtual size_t n_modes() const { return 0; }
    virtual void modes(double, const double*, const int32_t*, int32_t*) const { }
    // Flags after an event at which the signals with crossed[k] != 0 crossed;
    // by default every flag is recomputed.
    virtual void modes_at_event(double t, const double* y, const int32_t* held, const int* crossed, int32_t* out) const
    {
        (void)crossed;
        modes(t, y, held, out);
    }

    // ---- sources ----
    // Times in (0, t_end] where a source has a kink or a jump.
    virtual std::vector<double> breakpoints(double) const { return {}; }
    // Shortest time scale of the sources (a period, a rise time), 0 if none.
    virtual double time_scale() const { return 0.0; }

    // ---- checks ----
    // Calls every method through the checked calls at this point; throws
    // SimError naming the method when one writes past its output or leaves
    // part of it unwritten.
    virtual void verify(double, const double*, const int32_t*) const { }
    // Physical range of each differential unknown (in the order of
    // differential_unknowns()); empty when none is known.
    virtual std::vector<StateBound> state_bounds() const { return {}; }
};

// The side of zero each zero-crossing signal was last seen on (+1 or -1; 0
// before it was seen away from zero), for a DAE solver's root function.
// remember_signal_sides takes the sides of the signals g (one at exactly
// zero keeps its side); hold_zero_signals puts a signal at exactly zero a
// hair on its side. So a signal that touches zero and turns back (a drive
// whose peak equals a threshold) or rests at zero (a state held on a
// bound) crosses nothing, one that leaves zero for the other side crosses
// where it leaves, and the solver never meets a root at the start of a
// step or several roots at and near one time. The stand-in for zero is the
// square root of the least normal double, not that number itself: the
// solver looks for a sign change by the sign of a product of two values,
// which for the least normal double and a signal at the resolution of a
// bound (1e-24 for a state of 1e-8) underflows to zero and hides the change.
void remember_signal_sides(const double* g, std::vector<double>& sides);
void hold_zero_signals(double* g, const std::vector<double>& sides);

} // namespace memsim

#endif
