#include "simulator.h"

#include <idas/idas.h>
#include <nvector/nvector_serial.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

#include "linear_solver.h"
#include "newton_test.h"
#include "run_limits.h"
#include "vector_ops.h"

namespace memsim {

int Trajectory::column(const std::string& name) const
{
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

std::vector<double> Trajectory::column_values(size_t col) const
{
    std::vector<double> out(rows());
    for (size_t r = 0; r < rows(); ++r) out[r] = at(r, col);
    return out;
}

namespace {

// Absolute tolerance of an algebraic unknown that has not been away from 0.
constexpr double kTinyAtol = 1e-30;

// The algebraic solve's convergence bound: the error left, in units of
// each unknown's tolerance.
constexpr double kChordConverged = 0.05;

// The error left after a chord step that moved an unknown by `worst` (in
// units of its tolerance), with the contraction rate the steps have shown:
// about rate / (1 - rate) times the step. A rate is trusted no lower than
// 0.05, so that a step is taken as the last only from a guess already near
// the tolerance; from 0.5 on the step itself is the estimate.
double chord_error_left(double worst, double rate)
{
    rate = std::max(rate, 0.05);
    return rate < 0.5 ? worst * rate / (1.0 - rate) : worst;
}

// Whether a signal of value g is on the other side of zero than the side it
// was last seen on (0: not seen yet).
bool past_zero(double g, double side) { return g != 0.0 && side != 0.0 && (g > 0) != (side > 0); }

std::string number(double v)
{
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

class Integration {
public:
    Integration(const DaeSystem& system, const SolverOptions& options);
    ~Integration();
    void release(); // frees every solver object (safe to call twice)
    Integration(const Integration&) = delete;
    Integration& operator=(const Integration&) = delete;

    Trajectory run();

private:
    // ---- callbacks: residual, Jacobian dF/dy + cj dF/dy', roots ----
    static int residual_fn(sunrealtype t, N_Vector yy, N_Vector yp, N_Vector rr, void* data)
    {
        auto* self = static_cast<Integration*>(data);
        double* r = N_VGetArrayPointer(rr);
        self->sys_.residual(t, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), self->modes_.data(), r);
        for (size_t k = 0; k < self->n_; ++k)
            if (!std::isfinite(r[k])) return 1; // recoverable: the solver retries with a smaller step
        return 0;
    }
    static int jacobian_fn(sunrealtype t, sunrealtype cj, N_Vector yy, N_Vector, N_Vector, SUNMatrix jac, void* data,
                           N_Vector, N_Vector, N_Vector)
    {
        auto* self = static_cast<Integration*>(data);
        self->newton_.fresh_jacobian();
        std::vector<double>& values = self->jac_values_;
        self->sys_.jacobian(t, N_VGetArrayPointer(yy), cj, self->modes_.data(), values.data());
        for (double v : values)
            if (!std::isfinite(v)) return 1;
        self->linear_->load(values.data(), jac);
        return 0;
    }
    // The signals are taken at a consistent point: between steps the
    // solver's interpolated algebraic values are not error-controlled, so
    // they are solved again from the interpolated states.
    static int root_fn(sunrealtype t, N_Vector yy, N_Vector, sunrealtype* g, void* data)
    {
        // A time or state gone NaN would keep the root search going for ever:
        // stop the solver instead (it reports a failed root function).
        if (!std::isfinite(t)) return -1;
        const double* values = N_VGetArrayPointer(yy);
        for (sunindextype k = 0, n = N_VGetLength(yy); k < n; ++k)
            if (!std::isfinite(values[k])) return -1;
        auto* self = static_cast<Integration*>(data);
        sunrealtype tcur = 0.0;
        IDAGetCurrentTime(self->ida_, &tcur);
        if (t == tcur) { // the solver's own solution at the end of a step: consistent
            self->sys_.zero_crossings(t, N_VGetArrayPointer(yy), self->modes_.data(), g);
            // Kept for remember_sides at the same point.
            Integration::StepEnd& end = self->step_end_;
            end.t = t;
            end.y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
            end.modes = self->modes_;
            end.g.assign(g, g + self->g_.size());
        } else {
            std::vector<double>& y = self->scratch_;
            y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
            // A large system (on the sparse solver) starts Newton's method
            // from the last such point's solution moved by the interpolant's
            // change since, when that point lies within the last step: the
            // search's points crowd together near a crossing, where this
            // guess converges in one step, and more tightly than a start from
            // the interpolant, whose algebraic values may be off by the
            // solver's Newton tolerance and put a signal on the wrong side.
            const bool sparse = self->work_.linear && self->work_.linear->sparse();
            if (sparse && std::fabs(t - self->root_prev_t_) <= self->reuse_window_)
                for (size_t c : self->sys_.algebraic_unknowns()) y[c] = self->root_prev_out_[c] + (y[c] - self->root_prev_in_[c]);
            if (sparse) self->root_prev_in_.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
            // Within a ten-millionth of the step of a point solved in this
            // very step under the same flags, the guess is the solution to
            // rounding: the correction it carries over (solved less
            // interpolated, a smooth function over the step) changes by about
            // a ten-millionth of itself there. The search's last points
            // crowd that close to a crossing, where solving them anew would
            // only add the solves' own error, larger than those changes, to
            // signals that cross together.
            const RootSolved& last = self->root_solved_;
            const bool carried = sparse && last.tn == tcur && last.modes == self->modes_ &&
                std::fabs(t - last.t) <= 1e-7 * self->reuse_window_;
            // Chord steps first, held to the full solve's bound (with the
            // contraction seen within two of its last steps when the factors are
            // older). A large system's factors serve also after an event
            // changed the flags: they then differ in the crossed devices'
            // entries at most, and the steps count by the contraction they
            // show.
            if (!carried) {
                try {
                    if (!sparse || !self->work_.factored ||
                        !self->chord(t, y, self->work_, kChordConverged, kChordConverged, true))
                        self->solve_algebraic(t, y, self->modes_);
                } catch (const SimError&) {
                    y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
                }
            }
            if (sparse) {
                self->root_prev_out_ = y;
                self->root_prev_t_ = t;
                if (!carried) self->root_solved_ = {t, tcur, self->modes_};
            }
            self->sys_.zero_crossings(t, y.data(), self->modes_.data(), g);
            // The search's last point with a signal past zero is where it
            // ends (the root it reports): kept for the event there.
            if (sparse) {
                bool crossed = false;
                for (size_t k = 0; k < self->zc_side_.size() && !crossed; ++k) crossed = past_zero(g[k], self->zc_side_[k]);
                if (crossed) {
                    self->root_crossed_t_ = t;
                    self->root_crossed_ = y;
                }
            }
        }
        hold_zero_signals(g, self->zc_side_); // see dae_system.h
        if (t == self->held_t_) self->hold_event_signals(g);
        return 0;
    }
    // Error weights 1 / (rtol |y| + atol_k), with the per-unknown atol_.
    // A state with a physical range is also held to rtol times its distance
    // from the nearer bound (not below a few units in the last place of the
    // bound), so that near a bound the solver follows the distance to it
    // relatively and does not step across a bound the state only
    // approaches, nor across zero for a state that decays towards it.
    static int weights_fn(N_Vector yy, N_Vector ewt, void* data)
    {
        auto* self = static_cast<Integration*>(data);
        const double* y = N_VGetArrayPointer(yy);
        double* w = N_VGetArrayPointer(ewt);
        const double rtol = self->options_.rtol;
        for (size_t k = 0; k < self->n_; ++k) w[k] = 1.0 / (rtol * std::fabs(y[k]) + self->atol_[k]);
        for (const Bound& b : self->bounds_) {
            if (!b.tight) continue;
            const double d = std::min(std::fabs(y[b.unknown] - b.lower), std::fabs(b.upper - y[b.unknown]));
            if (d > 0.0 && std::isfinite(d)) w[b.unknown] = std::max(w[b.unknown], 1.0 / (rtol * d + b.floor));
        }
        return 0;
    }
    // The solver's own messages are not shown: each failure is told in
    // words by fail() and check().
    static void error_fn(int, const char*, const char*, char*, void*) { }

    enum class NewtonResult { Converged,
                              Singular,
                              Failed };
    struct Workspace {
        std::vector<double> res, yp0, full, sub, trial;
        bool factored = false;      // the algebraic solver holds the factors of sub
        double factored_t = 0.0;    // the time they were computed at
        std::vector<int32_t> modes; // the flags they were computed with
        double rate = 1.0;          // contraction per chord step seen with them (1: not known)
        double rate_t = 0.0;        // where it was seen
        double last_t = 0.0;        // the last solve: time, flags, guess and solution
        std::vector<int32_t> last_modes;
        std::vector<double> last_in, last_out;
        N_Vector step = nullptr; // Newton step, solved in place
        std::unique_ptr<LinearSolver> linear;
        ~Workspace()
        {
            linear.reset();
            if (step) N_VDestroy(step);
        }
    };
    void solve_algebraic(double t, std::vector<double>& y, const std::vector<int32_t>& modes) const
    {
        solve_algebraic(t, y, modes, work_);
    }
    void solve_algebraic(double t, std::vector<double>& y, const std::vector<int32_t>& modes, Workspace& w) const;
    NewtonResult newton(double t, std::vector<double>& y, const std::vector<int32_t>& modes, std::string& problem,
                        Workspace& w) const;
    long factor_algebraic(double t, const std::vector<double>& y, const std::vector<int32_t>& modes, Workspace& w) const;
    std::vector<int32_t> probe(double t, std::vector<double>& y, std::vector<double>& yp,
                               const std::vector<int32_t>& modes, std::vector<double>* ahead = nullptr,
                               const int* crossed = nullptr) const;
    double settle(double t, std::vector<double>& y, std::vector<double>& yp, const int* crossed = nullptr);
    double verified_settle(double t, std::vector<double>& y, std::vector<double>& yp, const int* crossed = nullptr);
    void collect_breakpoints();
    double probe_step(double t) const;
    double first_step(double t, const std::vector<double>& y, const std::vector<double>& yp) const;
    double past_unresolvable(double t) const;
    void restart(double t, const std::vector<double>& y, const std::vector<double>& yp, double h0 = 0.0);
    double step_after_event(double t) const;
    double handle_event(double t, std::vector<double> y, std::vector<int> found, bool located_by_solver);
    bool continue_through(double t, const std::vector<double>& y, const std::vector<double>& yp);
    bool settle_on_interpolant(double t, std::vector<double>& y, std::vector<double>& yp, const std::vector<int>& found);
    struct ContinueWork {
        std::vector<double> ewt, gap, y, yp, sides;
    } continue_work_;
    bool interior_crossing(double t0, double& t_cross, std::vector<double>& y, std::vector<int>& found);
    void interior_points(double t0, double t1);
    // The points inside the last step; their vectors keep their room from
    // step to step.
    struct InteriorPoint {
        double t = 0.0;
        std::vector<double> y;
    };
    std::array<InteriorPoint, 3> interior_;
    size_t n_interior_ = 0;
    bool interior_solved_ = true; // else read off the interpolant (see SolverOptions::samples)
    // What solving the algebraic unknowns added to the solver's interpolant
    // at a point of the last step (per algebraic unknown; none: nothing).
    // The interpolant's algebraic values are not error-controlled, but its
    // error is a smooth function over the step: the polynomial through the
    // corrections known in the step guesses the one at another time of it.
    struct Correction {
        double t = 0.0;
        std::vector<double> delta;
    };
    std::array<Correction, 3> corrections_;    // at the interior points
    Correction step_start_, end_node_;         // at the ends of the step, when known
    std::array<const Correction*, 5> nodes_{}; // those known in the last step [nodes_from_, nodes_to_]
    size_t n_nodes_ = 0;
    double nodes_from_ = 0.0, nodes_to_ = 0.0;
    bool step_start_known_ = false;
    // Only a large system (on the sparse solver) guesses corrections: with
    // a handful of unknowns a chord step costs no more than the guess.
    bool predicting_ = false;
    // The solver's solutions up to here were computed under flags that an
    // event stepped on from has changed since (see handle_event).
    double stale_until_ = -std::numeric_limits<double>::infinity();
    void start_step_at(double t, const std::vector<double>* solved);
    void add_correction(Correction& c, double t, const std::vector<double>& interpolated, const std::vector<double>& solved);
    void predict_correction(double t, std::vector<double>& y) const;
    bool consistent_at(double t, std::vector<double>& y, std::vector<double>* interpolated = nullptr);
    bool refine(double t, std::vector<double>& y, Workspace& w, double accept);
    bool refine_row(double t, std::vector<double>& y);
    bool chord(double t, std::vector<double>& y, Workspace& w, double first, double bound, bool note_rate) const;
    // An algebraic unknown's tolerance where it has the value v: rtol
    // times the larger of |v| and the largest magnitude it has reached,
    // plus its absolute tolerance (the bound of the algebraic solves).
    double algebraic_tolerance(size_t u, double v) const { return options_.rtol * std::max(std::fabs(v), magnitude_[u]) + atol_[u]; }
    // Whether w's factors are from within twice the solver's last step of t.
    bool near_factors(double t, const Workspace& w) const
    {
        return w.factored && std::fabs(t - w.factored_t) <= 2.0 * reuse_window_;
    }
    // Whether chord steps at t may use w's factors: of the flags in force,
    // and near t unless the system is large (see refine).
    bool usable_factors(double t, const Workspace& w) const
    {
        return w.factored && w.modes == modes_ && (w.linear->sparse() || near_factors(t, w));
    }
    bool crossed_any(double t, const std::vector<double>& y, std::vector<int>* found);
    void record(double t, const double* y, Trajectory::RowKind kind, bool consistent);
    void record_in_jump(double t, const std::vector<double>& y);
    void store_row(double t, const double* y, const int32_t* modes, Trajectory::RowKind kind);
    bool near_kink(double t) const;
    void add_counters();
    void update_tolerances();
    [[noreturn]] void fail(int flag, double t, const std::string& why = "");
    std::string signals_text(const std::vector<int>& signals) const;
    void check(int flag, const char* what)
    {
        if (flag < 0)
            throw SimError(std::string("the solver could not be set up (") + what + ", error code " + std::to_string(flag) +
                           "); the run's times or tolerances may be beyond what it can resolve");
    }

    void setup_algebraic();
    void setup_bounds();
    void remember_sides(double t, const double* y);
    bool hold_bounds(double t, std::vector<double>& y);
    void note_terminal(double t, const double* y, const double* yp);
    // The signals that crossed at the last event (held_t_, where the
    // solver goes on from) are within the solves' error of zero there, on
    // either side: they count as on their new sides (held_side_, 0 for
    // the others), as a signal at zero counts as on its remembered side.
    double held_t_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> held_side_;
    void hold_event_signals(double* g) const
    {
        static const double tiny = std::sqrt(std::numeric_limits<double>::min());
        for (size_t k = 0; k < held_side_.size(); ++k)
            if (held_side_[k] != 0.0 && !(g[k] * held_side_[k] > 0.0)) g[k] = held_side_[k] * tiny;
    }
    void warn_terminal();
    void sample(double t, const double* y);
    void sample_step(double t);
    void start_solver(double t, const std::vector<double>& y, const std::vector<double>& yp);

    struct Bound {
        size_t unknown, state;
        double lower, upper;
        double floor; // smallest tolerance near a bound: a few units in its last place
        double touched_t = std::numeric_limits<double>::quiet_NaN(), touched_end = 0.0;
        bool tight = false; // near a bound its law only approaches: weights scaled to the distance
    };
    std::vector<Bound> bounds_;
    void update_tightness(double t, const double* y);
    double rate_on_bound(double t, const std::vector<double>& y, const Bound& b, double end,
                         std::vector<int32_t>* inside_flags);
    // The root search's last point inside a step (a large system's): its
    // time, the interpolated unknowns and their solution.
    double root_prev_t_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> root_prev_in_, root_prev_out_;
    double root_crossed_t_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> root_crossed_; // the last point with a signal past zero
    // The root search's solution at t, when it has one (else nullptr).
    const std::vector<double>* root_solution(double t) const
    {
        if (t == root_prev_t_ && root_prev_out_.size() == n_) return &root_prev_out_;
        if (t == root_crossed_t_ && root_crossed_.size() == n_) return &root_crossed_;
        return nullptr;
    }
    // The root search's last solved point: its time, the end of the step
    // it lies in and the flags it was solved under (see root_fn).
    struct RootSolved {
        double t = std::numeric_limits<double>::quiet_NaN(), tn = std::numeric_limits<double>::quiet_NaN();
        std::vector<int32_t> modes;
    } root_solved_;
    std::vector<double> zc_side_; // +1 or -1: the side each signal was last seen on (0: not yet)
    // The signals at the end of the last step, as the root check saw them.
    struct StepEnd {
        double t = std::numeric_limits<double>::quiet_NaN();
        std::vector<double> y, g;
        std::vector<int32_t> modes;
    } step_end_;
    std::vector<double> g_;
    double last_sample_t_ = 0.0;
    N_Vector dky_ = nullptr;

    const DaeSystem& sys_;
    const SolverOptions& options_;
    size_t n_;
    double delta_;              // probe step, where no source kink is nearer
    double min_gap_;            // kinks closer than this are one jump (see past_unresolvable)
    double reuse_window_ = 0.0; // the solver's last step: how far a factorisation is reused
    std::vector<int32_t> modes_;
    std::vector<double> scratch_;
    // Largest magnitude each unknown has reached. The user's atol is in the
    // units of the states; an algebraic unknown (a current of microamperes,
    // a voltage of volts) gets rtol times its magnitude instead, so that it
    // is neither solved to a state's atol nor left loose by it.
    // An unknown's own absolute tolerance (system.absolute_tolerance) is
    // its atol if it is a state and the floor of its atol if not.
    std::vector<double> magnitude_, atol_, atol_floor_;
    // The solver's Newton workspace; one for the points inside the steps
    // (and rows at jumps and roots); and one of the output rows' own, so
    // that where the output rows fall changes nothing the steps see.
    mutable Workspace work_, output_work_, rows_work_;
    Trajectory out_;
    std::vector<double> breakpoints_;
    bool jumped_warned_ = false;
    size_t next_bp_ = 0;
    int same_time_events_ = 0;
    double last_event_t_ = -std::numeric_limits<double>::infinity();

    SUNContext ctx_ = nullptr;
    N_Vector yy_ = nullptr, yp_ = nullptr, id_ = nullptr;
    std::unique_ptr<LinearSolver> linear_;   // the DAE solver's
    mutable std::vector<double> jac_values_; // in the system's pattern order
    // The algebraic rows and unknowns: their pattern, where each of its
    // entries sits in the full pattern, and a solver of their own.
    SparsityPattern alg_pattern_;
    std::vector<size_t> alg_entries_;
    void* ida_ = nullptr;
    NewtonTest newton_;     // the steps' Newton iteration (see newton_test.h)
    bool starting_ = false; // settling the flags at the start of the run (see probe)
};

Integration::Integration(const DaeSystem& system, const SolverOptions& options)
    : sys_(system), options_(options), n_(system.size())
{
    if (!(options.t_end > 0) || !std::isfinite(options.t_end)) throw SimError("the end time must be positive and finite");
    if (options.t_end < kMinEndTime)
        throw SimError("the end time " + number(options.t_end) + " s is shorter than the solver can resolve (at least " +
                       number(kMinEndTime) + " s); give a longer " + options.t_end_name);
    if (!(options.rtol > 0) || !(options.atol > 0)) throw SimError("rtol and atol must be positive");
    if (options.points < 1) throw SimError("at least one output point is needed");
    for (size_t k = 0; k < options.times.size(); ++k)
        if (!(options.times[k] > (k ? options.times[k - 1] : 0.0)) || options.times[k] > options.t_end)
            throw SimError("output times must ascend within (0, t_end]");
    delta_ = 1e-9 * options.t_end;
    min_gap_ = 1e-11 * options.t_end;
    modes_.assign(system.n_modes(), 0);
    magnitude_.assign(n_, 0.0);
    atol_.assign(n_, options.atol);
    atol_floor_.assign(n_, kTinyAtol);
    for (size_t k = 0; k < n_; ++k) {
        const double own = system.absolute_tolerance(k);
        if (!(own >= 0.0) || !std::isfinite(own))
            throw SimError("the absolute tolerance of \"" + system.unknown_names()[k] + "\" is " + number(own));
        if (own > 0.0) (system.differential(k) ? atol_[k] : atol_floor_[k]) = own;
    }
    for (size_t k : system.algebraic_unknowns()) atol_[k] = atol_floor_[k];
    out_.columns.push_back("time");
    out_.columns.insert(out_.columns.end(), system.unknown_names().begin(), system.unknown_names().end());
    if (SUNContext_Create(nullptr, &ctx_) != 0) throw SimError("cannot create the solver context");
    try {
        setup_algebraic();
        setup_bounds();
    } catch (...) {
        release();
        throw;
    }
    zc_side_.assign(system.n_zc(), 0.0);
    g_.assign(system.n_zc(), 0.0);
}

void Integration::setup_bounds()
{
    const std::vector<StateBound> given = sys_.state_bounds();
    const std::vector<size_t>& states = sys_.differential_unknowns();
    for (size_t s = 0; s < given.size() && s < states.size(); ++s) {
        const StateBound& b = given[s];
        if (!(b.lower <= b.upper))
            throw SimError("the range of \"" + sys_.unknown_names()[states[s]] + "\" is empty: [" + number(b.lower) + ", " +
                           number(b.upper) + "]");
        if (!std::isfinite(b.lower) && !std::isfinite(b.upper)) continue;
        double scale = 0.0;
        for (double end : {b.lower, b.upper})
            if (std::isfinite(end)) scale = std::max(scale, std::fabs(end));
        // A bound at zero has no resolution of its own: a small part of the
        // state's absolute tolerance stands for it.
        const double floor = scale > 0 ? 4.0 * (std::nextafter(scale, 2.0 * scale) - scale) : 1e-8 * options_.atol;
        bounds_.push_back({states[s], s, b.lower, b.upper, floor});
    }
}

// The side each signal is on at a consistent point, where it is not zero.
void Integration::remember_sides(double t, const double* y)
{
    if (zc_side_.empty()) return;
    const StepEnd& end = step_end_;
    if (t == end.t && end.modes == modes_ && std::equal(end.y.begin(), end.y.end(), y))
        std::copy(end.g.begin(), end.g.end(), g_.begin()); // the solver's root check took them there
    else
        sys_.zero_crossings(t, y, modes_.data(), g_.data());
    remember_signal_sides(g_.data(), zc_side_);
}

// A state found beyond a bound of its range, and carried further out by
// the flags in force, is put back on it when the bound is one its law only
// approaches: on the bound, under the mode flags that hold just inside the
// range, its rate is zero or points inwards. The exact trajectory cannot
// cross such a bound, so the crossing is the solver's error (a window that
// vanishes at the bound, a state decaying towards zero). A bound that the
// law crosses at a finite rate, and that a relaxation rule of the device
// deals with, is left alone. Returns whether a state was moved; y and the
// flags are then consistent again (the caller settles the derivatives).
bool Integration::hold_bounds(double t, std::vector<double>& y)
{
    bool moved = false;
    for (const Bound& b : bounds_) {
        const double x = y[b.unknown];
        const double end = x > b.upper ? b.upper : x < b.lower ? b.lower
                                                               : x;
        if (end == x) continue;
        std::vector<double> rate(n_, 0.0);
        std::vector<int32_t> flags;
        double outwards = 0.0;
        try {
            // Only a state that the flags in force carry further out.
            sys_.derivatives(t, y.data(), modes_.data(), rate.data());
            const double now = end == b.upper ? rate[b.unknown] : -rate[b.unknown];
            if (!(now > 0.0)) continue;
            outwards = rate_on_bound(t, y, b, end, &flags);
        } catch (const SimError&) {
            continue;
        }
        if (!(outwards <= 0.0)) continue;
        y[b.unknown] = end;
        solve_algebraic(t, y, flags);
        modes_ = flags;
        moved = true;
    }
    if (moved) ++out_.stats.projections;
    return moved;
}

// The outward rate of a state put on the bound `end`, under the mode flags
// that hold just inside the range there (returned in inside_flags).
double Integration::rate_on_bound(double t, const std::vector<double>& y, const Bound& b, double end,
                                  std::vector<int32_t>* inside_flags)
{
    const double span = std::isfinite(b.upper - b.lower) ? b.upper - b.lower : std::max(std::fabs(end), 1.0);
    std::vector<double> inside = y, on = y, rate(n_, 0.0);
    inside[b.unknown] = end == b.upper ? end - 1e-6 * span : end + 1e-6 * span;
    on[b.unknown] = end;
    std::vector<int32_t> flags = modes_;
    solve_algebraic(t, inside, modes_);
    sys_.modes(t, inside.data(), modes_.data(), flags.data());
    solve_algebraic(t, on, flags);
    sys_.derivatives(t, on.data(), flags.data(), rate.data());
    if (inside_flags) *inside_flags = flags;
    return end == b.upper ? rate[b.unknown] : -rate[b.unknown];
}

// Near a bound (within a hundredth of the range, or where the absolute
// tolerance would dominate for an open range), the error weights follow
// the distance to the bound only if the law stops the state on it: a state
// that reaches a bound at a finite rate, or leaves it, is left to the
// ordinary weights, which would otherwise shrink its steps for nothing.
void Integration::update_tightness(double t, const double* y)
{
    for (Bound& b : bounds_) {
        const double x = y[b.unknown];
        const bool upper_nearer = std::fabs(b.upper - x) < std::fabs(x - b.lower);
        const double end = upper_nearer ? b.upper : b.lower, d = std::fabs(end - x);
        const double reach = std::isfinite(b.upper - b.lower) ? 0.01 * (b.upper - b.lower) : options_.atol / options_.rtol;
        b.tight = false;
        if (!(d < reach)) continue;
        try {
            const std::vector<double> point(y, y + n_);
            if (rate_on_bound(t, point, b, end, nullptr) == 0.0) {
                b.tight = true;
                continue;
            }
            // A state that comes towards the bound and, at its present rate,
            // would not reach it within another step like the last may touch
            // it and turn back (a charge returning to zero with the current).
            std::vector<double> rate(n_, 0.0);
            sys_.derivatives(t, point.data(), modes_.data(), rate.data());
            const double towards = upper_nearer ? rate[b.unknown] : -rate[b.unknown];
            sunrealtype h = 0.0;
            if (ida_) IDAGetLastStep(ida_, &h);
            b.tight = towards > 0.0 && d > towards * h;
        } catch (const SimError&) {
        }
    }
}

// A state that comes onto a bound within the resolution of a double where
// its rate vanishes and never leaves it again: from there it stays on the
// bound, where the exact trajectory would stay a hair inside and could
// return. Noted while stepping, told once per state at the end.
void Integration::note_terminal(double t, const double* y, const double* yp)
{
    for (Bound& b : bounds_) {
        const double x = y[b.unknown];
        if (!std::isnan(b.touched_t)) {
            if (std::fabs(x - b.touched_end) > 64.0 * b.floor) b.touched_t = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        for (double end : {b.upper, b.lower}) {
            if (!std::isfinite(end) || std::fabs(x - end) > b.floor) continue;
            if (std::fabs(yp[b.unknown]) * options_.t_end > b.floor) continue;
            b.touched_t = t;
            b.touched_end = end;
            break;
        }
    }
}

void Integration::warn_terminal()
{
    for (const Bound& b : bounds_) {
        if (std::isnan(b.touched_t)) continue;
        const std::string owner = sys_.owner(b.unknown);
        out_.warnings.push_back("state " + sys_.unknown_names()[b.unknown] + (owner.empty() ? "" : " of " + owner) +
                                " reached its bound " + number(b.touched_end) + " at t = " + number(b.touched_t) +
                                " within the precision of a double, where its rate vanishes, and stays on it "
                                "(the exact state stays a hair inside the bound and may return)");
    }
}

// A summary sample: time and every unknown.
// Without samples wanted (SolverOptions::samples), only the magnitudes
// reached are noted.
void Integration::sample(double t, const double* y)
{
    for (size_t k = 0; k < n_; ++k) magnitude_[k] = std::max(magnitude_[k], std::fabs(y[k]));
    if (!options_.samples) return;
    if (options_.on_sample) {
        options_.on_sample(t, y);
        return;
    }
    std::vector<double>& s = out_.samples;
    if (s.size() + n_ + 1 > s.capacity() && t > 0.0) {
        // Room for the whole run at the rate of samples so far (within
        // 1.5 to 8 times the room there is), so that a long run moves
        // its samples once or twice rather than at every doubling.
        const double projected = 1.1 * static_cast<double>(s.size()) * options_.t_end / t;
        const double room = static_cast<double>(s.capacity());
        s.reserve(static_cast<size_t>(std::min(std::max(projected, 1.5 * room), 8.0 * room)) + n_ + 1);
    }
    s.push_back(t);
    s.insert(s.end(), y, y + n_);
}

// The points inside the step just taken (see interior_points) before t,
// and t itself.
void Integration::sample_step(double t)
{
    if (interior_solved_)
        for (size_t p = 0; p < n_interior_; ++p)
            if (interior_[p].t < t) sample(interior_[p].t, interior_[p].y.data());
    sunrealtype tcur = t;
    IDAGetCurrentTime(ida_, &tcur);
    if (t == tcur) { // the solver's own solution
        sample(t, N_VGetArrayPointer(yy_));
        start_step_at(t, nullptr);
    } else if (options_.samples && IDAGetDky(ida_, t, 0, dky_) == IDA_SUCCESS) { // a root inside the step
        std::vector<double>& y = scratch_;
        y.assign(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_);
        try {
            solve_algebraic(t, y, modes_, output_work_);
        } catch (const SimError&) {
        }
        sample(t, y.data());
    }
    last_sample_t_ = t;
    update_tolerances();
}

// The algebraic block of the Jacobian: the entries of the full pattern in
// algebraic rows and algebraic columns, in column order.
void Integration::setup_algebraic()
{
    const std::vector<size_t>& cols = sys_.algebraic_unknowns();
    const std::vector<size_t>& rows = sys_.algebraic_rows();
    if (cols.size() != rows.size())
        throw SimError("the system has " + std::to_string(cols.size()) + " algebraic unknowns but " +
                       std::to_string(rows.size()) + " algebraic rows");
    const SparsityPattern& full = sys_.jacobian_pattern();
    if (full.n != n_ || full.col_start.size() != n_ + 1)
        throw SimError("the Jacobian pattern has size " + std::to_string(full.n) + ", the system " + std::to_string(n_));
    alg_pattern_ = full.block(rows, cols, alg_entries_);
    jac_values_.assign(full.nonzeros(), 0.0);
    if (cols.empty()) return;
    for (Workspace* w : {&work_, &output_work_, &rows_work_}) {
        w->step = N_VNew_Serial(static_cast<sunindextype>(cols.size()), ctx_);
        if (!w->step) throw SimError("cannot allocate the algebraic solver's vectors");
        use_fast_serial_ops(w->step);
        w->linear = std::make_unique<LinearSolver>(alg_pattern_, w->step, ctx_);
    }
    predicting_ = work_.linear->sparse();
}

Integration::~Integration() { release(); }

void Integration::release()
{
    if (ida_) IDAFree(&ida_);
    newton_.release();
    linear_.reset();
    for (N_Vector* v : {&yy_, &dky_, &yp_, &id_}) {
        if (*v) N_VDestroy(*v);
        *v = nullptr;
    }
    for (Workspace* w : {&work_, &output_work_, &rows_work_}) {
        w->linear.reset();
        if (w->step) N_VDestroy(w->step);
        w->step = nullptr;
    }
    if (ctx_) SUNContext_Free(&ctx_);
    ctx_ = nullptr;
}

// Newton's method on the algebraic rows for the algebraic unknowns, the
// differential unknowns held. A guess at which the Jacobian is singular
// (such as every unknown 0, where v - M*i does not depend on i) is retried
// with the zero unknowns moved off zero.
void Integration::solve_algebraic(double t, std::vector<double>& y, const std::vector<int32_t>& modes, Workspace& w) const
{
    if (sys_.algebraic_unknowns().empty()) return;
    if (t == w.last_t && modes == w.last_modes && y == w.last_in) {
        y = w.last_out;
        return;
    }
    w.last_in = y;
    w.last_t = std::numeric_limits<double>::quiet_NaN();
    std::string problem;
    for (double guess : {0.0, 1.0, 0.37}) {
        std::vector<double> trial = y;
        if (guess != 0.0)
            for (size_t c : sys_.algebraic_unknowns())
                if (trial[c] == 0.0) trial[c] = guess;
        switch (newton(t, trial, modes, problem, w)) {
        case NewtonResult::Converged:
            y = trial;
            w.last_t = t;
            w.last_modes = modes;
            w.last_out = y;
            return;
        case NewtonResult::Singular:
            continue;
        case NewtonResult::Failed:
            break;
        }
        break;
    }
    throw SimError("at t = " + number(t) + ": no consistent values of the algebraic inputs (" + problem + ")");
}

// Factors the algebraic block of the Jacobian at (t, y) under the flags
// into w. Returns -1, or the algebraic column with no pivot (or with a
// non-finite entry).
long Integration::factor_algebraic(double t, const std::vector<double>& y, const std::vector<int32_t>& modes,
                                   Workspace& w) const
{
    sys_.jacobian(t, y.data(), 0.0, modes.data(), jac_values_.data());
    w.sub.resize(alg_entries_.size());
    long pivot = -1;
    for (size_t e = 0; e < alg_entries_.size(); ++e) {
        w.sub[e] = jac_values_[alg_entries_[e]];
        if (!std::isfinite(w.sub[e])) pivot = static_cast<long>(std::upper_bound(alg_pattern_.col_start.begin(), alg_pattern_.col_start.end(), static_cast<int64_t>(e)) - alg_pattern_.col_start.begin()) - 1;
    }
    if (pivot < 0) {
        w.linear->load(w.sub.data());
        pivot = w.linear->factor();
    }
    w.factored = pivot < 0;
    w.modes = modes;
    w.factored_t = t;
    w.rate = 1.0;
    return pivot;
}

Integration::NewtonResult Integration::newton(double t, std::vector<double>& y, const std::vector<int32_t>& modes,
                                              std::string& problem, Workspace& w) const
{
    const std::vector<size_t>& cols = sys_.algebraic_unknowns();
    const std::vector<size_t>& rows = sys_.algebraic_rows();
    const size_t na = cols.size();
    w.res.resize(na);
    w.full.resize(n_);
    w.yp0.assign(n_, 0.0); // the algebraic rows read no derivative
    double* step = N_VGetArrayPointer(w.step);
    auto finite_residual = [&](const std::vector<double>& point) {
        sys_.residual(t, point.data(), w.yp0.data(), modes.data(), w.full.data());
        for (size_t r = 0; r < na; ++r) {
            w.res[r] = w.full[rows[r]];
            if (!std::isfinite(w.res[r])) return false;
        }
        return true;
    };
    if (!finite_residual(y)) {
        problem = "the device equations give a non-finite residual";
        return NewtonResult::Failed;
    }
    // Chord iterations: a factorisation is kept while it serves the same
    // mode flags and the steps shrink fast, across calls too, but only
    // within the solver's last step of the point it was computed at, and
    // with the contraction measured afresh in each call: a factorisation
    // from a distant point (where the memristance was a hundred times
    // larger, say) makes steps that look converged long before they are.
    // A large system (on the sparse solver) keeps its factors from farther
    // away, where a factorisation costs as much as many chord steps; such
    // stale factors count only with their contraction measured in this
    // call (two steps at least), which a distant factorisation fails.
    double previous = std::numeric_limits<double>::infinity();
    const bool far = std::fabs(t - w.factored_t) > reuse_window_;
    if (far && !w.linear->sparse()) w.factored = false;
    bool stale = w.factored && far;
    w.rate = 1.0;
    for (int iteration = 0; iteration < 60; ++iteration) {
        if (!w.factored || w.modes != modes) {
            stale = false;
            const long pivot = factor_algebraic(t, y, modes, w);
            if (pivot >= 0) {
                problem = "the algebraic equations are singular: no pivot for \"" +
                    sys_.unknown_names()[cols[static_cast<size_t>(pivot)]] + "\"";
                return NewtonResult::Singular;
            }
            previous = std::numeric_limits<double>::infinity();
        }
        for (size_t r = 0; r < na; ++r) step[r] = -w.res[r];
        if (!w.linear->solve(w.step)) {
            problem = "the algebraic equations cannot be solved";
            return NewtonResult::Failed;
        }
        // The largest change of the step times lambda, in units of each
        // unknown's tolerance at the point it leads to.
        size_t worst_col = 0;
        auto largest_change = [&](double lambda) {
            double worst = 0.0;
            for (size_t c = 0; c < na; ++c) {
                const double change = std::fabs(lambda * step[c]) / algebraic_tolerance(cols[c], w.trial[cols[c]]);
                if (!(change <= worst)) {
                    worst = change;
                    worst_col = c;
                }
            }
            return worst;
        };
        // Converged when the error left (see chord_error_left), with the
        // contraction rate of the chord iterations so far, is within bound.
        const bool measured = !stale || previous < std::numeric_limits<double>::infinity();
        auto converged = [&](double worst) {
            if (previous < std::numeric_limits<double>::infinity()) {
                w.rate = worst / previous;
                w.rate_t = t;
            }
            return (measured && chord_error_left(worst, w.rate) <= kChordConverged) || worst == 0.0;
        };
        w.trial = y;
        for (size_t c = 0; c < na; ++c) w.trial[cols[c]] = y[cols[c]] + step[c];
        double worst = largest_change(1.0);
        // A full step that converges is kept without the residual at its
        // end, which only the next step would need.
        if (converged(worst)) {
            y.swap(w.trial);
            return NewtonResult::Converged;
        }
        double lambda = 1.0;
        for (int halving = 0;; ++halving) {
            if (halving > 0)
                for (size_t c = 0; c < na; ++c) w.trial[cols[c]] = y[cols[c]] + lambda * step[c];
            if (finite_residual(w.trial)) break;
            if (halving == 30) {
                problem = "every Newton step leads to a non-finite residual";
                return NewtonResult::Failed;
            }
            lambda *= 0.5;
        }
        if (lambda < 1.0) worst = largest_change(lambda);
        y.swap(w.trial);
        if (!(worst < 0.2 * previous) || lambda < 1.0) w.factored = false;
        previous = worst;
        problem = "Newton's method did not converge; largest change in \"" + sys_.unknown_names()[cols[worst_col]] + "\"";
    }
    return NewtonResult::Failed;
}

// The breakpoints in (0, t_end) and t_end itself, ascending.
void Integration::collect_breakpoints()
{
    breakpoints_.clear();
    for (double b : sys_.breakpoints(options_.t_end))
        if (b > 0.0 && b < options_.t_end) breakpoints_.push_back(b);
    breakpoints_.push_back(options_.t_end);
    std::sort(breakpoints_.begin(), breakpoints_.end());
    breakpoints_.erase(std::unique(breakpoints_.begin(), breakpoints_.end()), breakpoints_.end());
    next_bp_ = 0;
}

// The probe step at t: a billionth of the run, but never past the next
// kink of a source, so that the flags after a stop are those of the
// segment that starts there (a square wave's edge may be far shorter than
// the usual probe step).
double Integration::probe_step(double t) const
{
    auto next = std::upper_bound(breakpoints_.begin(), breakpoints_.end(), t);
    return next == breakpoints_.end() ? delta_ : std::min(delta_, (*next - t) / 64.0);
}

// Kinks closer together than the gap min_gap_ are not stepped between:
// the source jumps there. From t, past the chain of such kinks that starts
// within the gap of t: an eighth of the gap beyond its last kink, where the
// source has surely left the edge (the kink's time and the waveform's own
// arithmetic may differ by a rounding, which on an edge of a few units in
// the last place of t is much of the edge), and still short of the next
// kink. t itself when the next kink is farther. The states do not move
// over so short a time, so the caller settles the flags and restarts there.
double Integration::past_unresolvable(double t) const
{
    bool jumped = false;
    for (auto it = std::upper_bound(breakpoints_.begin(), breakpoints_.end(), t);
         it != breakpoints_.end() && *it - t < min_gap_; ++it) {
        t = *it;
        jumped = true;
    }
    return jumped && t < options_.t_end ? std::min(t + min_gap_ / 8.0, options_.t_end) : t;
}

// The modes just after t: the state moved on by a tiny step along its
// derivative, the algebraic unknowns solved there. Also gives the
// algebraic unknowns' derivatives by the same difference.
std::vector<int32_t> Integration::probe(double t, std::vector<double>& y, std::vector<double>& yp,
                                        const std::vector<int32_t>& modes, std::vector<double>* ahead_out,
                                        const int* crossed) const
{
    auto recompute = [&](double at, const std::vector<double>& point, std::vector<int32_t>& out) {
        if (crossed)
            sys_.modes_at_event(at, point.data(), modes.data(), crossed, out.data());
        else
            sys_.modes(at, point.data(), modes.data(), out.data());
    };
    sys_.derivatives(t, y.data(), modes.data(), yp.data());
    const double step = probe_step(t);
    std::vector<double> ahead = y;
    for (size_t k : sys_.differential_unknowns()) ahead[k] += step * yp[k];
    std::vector<int32_t> after = modes;
    try {
        solve_algebraic(t + step, ahead, modes);
        for (size_t k : sys_.algebraic_unknowns()) yp[k] = (ahead[k] - y[k]) / step;
        // At the start, a state whose rate is zero at t itself but jumps to
        // a value just after it, the same a probe step and half a probe
        // step later (a law dividing by a current that is zero before the
        // drive begins, which the device takes as zero over zero), leaves t
        // at that rate: the solver's first step is judged against it, and
        // never passes when the rate is taken as zero. A rate that grows
        // from zero with the drive (half as large half as far) stays zero.
        if (starting_) {
            std::vector<double> rate_ahead(n_, 0.0), rate_half(n_, 0.0), half = y;
            sys_.derivatives(t + step, ahead.data(), modes.data(), rate_ahead.data());
            bool jumps = false;
            for (size_t k : sys_.differential_unknowns()) jumps = jumps || (yp[k] == 0.0 && rate_ahead[k] != 0.0);
            if (jumps) {
                for (size_t k : sys_.differential_unknowns()) half[k] += 0.5 * step * yp[k];
                solve_algebraic(t + 0.5 * step, half, modes);
                sys_.derivatives(t + 0.5 * step, half.data(), modes.data(), rate_half.data());
                for (size_t k : sys_.differential_unknowns())
                    if (yp[k] == 0.0 && std::isfinite(rate_ahead[k]) && std::fabs(rate_half[k] - rate_ahead[k]) <= 0.1 * std::fabs(rate_ahead[k]))
                        yp[k] = rate_ahead[k];
            }
        }
        recompute(t + step, ahead, after);
    } catch (const SimError&) {
        for (size_t k : sys_.algebraic_unknowns()) yp[k] = 0.0;
        recompute(t, y, after);
        ahead = y;
    }
    if (ahead_out) *ahead_out = std::move(ahead);
    return after;
}

// Consistent point at t: algebraic unknowns solved, mode flags those the
// trajectory takes on leaving t, derivatives from the device equations.
// Returns the time to restart from: t, or a probe step later when the
// flags flip back and forth (each side's dynamics lead into the other, as
// when a state sits exactly on a bound that a relaxation rule holds it at).
// The restart is then made inside the region the trajectory entered, so
// that no zero-crossing signal starts at exactly zero, where the solver
// would not see it cross. At an event, `crossed` marks the signals that
// crossed, and only the flags they concern are recomputed.
double Integration::settle(double t, std::vector<double>& y, std::vector<double>& yp, const int* crossed)
{
    std::vector<int32_t> previous; // the flags of the iteration before
    std::vector<double> entered;   // where they led: inside the region of the current flags
    for (int iteration = 0;; ++iteration) {
        solve_algebraic(t, y, modes_);
        std::vector<double> ahead;
        std::vector<int32_t> next = probe(t, y, yp, modes_, &ahead, crossed);
        if (next == modes_) return t;
        if (next == previous || iteration == 8) {
            y = entered;
            t += probe_step(t);
            solve_algebraic(t, y, modes_);
            probe(t, y, yp, modes_);
            return t;
        }
        previous = modes_;
        entered = std::move(ahead);
        modes_ = next;
    }
}

// settle, but a failure there is first put down to a checked-call fault
// of the flags it reached, when there is one.
double Integration::verified_settle(double t, std::vector<double>& y, std::vector<double>& yp, const int* crossed)
{
    try {
        return settle(t, y, yp, crossed);
    } catch (const SimError&) {
        sys_.verify(t, y.data(), modes_.data());
        throw;
    }
}

void Integration::add_counters()
{
    using Counter = int (*)(void*, long*);
    static const std::pair<Counter, long SimStats::*> counters[] = {
        {IDAGetNumSteps, &SimStats::steps},
        {IDAGetNumResEvals, &SimStats::residual_evals},
        {IDAGetNumJacEvals, &SimStats::jacobian_evals},
        {IDAGetNumNonlinSolvIters, &SimStats::nonlinear_iterations},
        {IDAGetNumErrTestFails, &SimStats::error_test_failures},
        {IDAGetNumNonlinSolvConvFails, &SimStats::convergence_failures},
    };
    for (const auto& [get, field] : counters) {
        long v = 0;
        get(ida_, &v);
        out_.stats.*field += v;
    }
}

// Algebraic tolerances follow the magnitudes reached (the solver's error
// weights read them at every step).
void Integration::update_tolerances()
{
    for (size_t k : sys_.algebraic_unknowns()) atol_[k] = std::max(options_.rtol * magnitude_[k], atol_floor_[k]);
}

// Restarts the solver at the consistent point (t, y, yp). h0 > 0 proposes
// its first step; the solver's own guess otherwise (see first_step).
void Integration::restart(double t, const std::vector<double>& y, const std::vector<double>& yp, double h0)
{
    add_counters();
    while (next_bp_ + 1 < breakpoints_.size() && breakpoints_[next_bp_] <= t) ++next_bp_;
    std::copy(y.begin(), y.end(), N_VGetArrayPointer(yy_));
    std::copy(yp.begin(), yp.end(), N_VGetArrayPointer(yp_));
    if (t >= options_.t_end) return; // nothing is left to integrate
    check(IDAReInit(ida_, t, yy_, yp_), "restart");
    check(IDASetStopTime(ida_, breakpoints_[next_bp_]), "stop time");
    const double own = first_step(t, y, yp);
    check(IDASetInitStep(ida_, h0 > 0.0 && own == 0.0 ? h0 : own), "first step");
    stale_until_ = -std::numeric_limits<double>::infinity();
    start_step_at(t, nullptr);
    remember_sides(t, y.data());
    update_tightness(t, y.data());
    last_sample_t_ = t;
}

// Whether the solver may step on from an event without a restart: the
// states do not jump there (the caller checks), and the solver's own
// solution past the event, computed under the flags before it up to the
// end of its last step tn, stays within its error tolerance of the
// solution under the new flags. The two differ by the integral of the
// difference of the states' rates under the two sets of flags over
// [t, tn], taken here by the trapezoid rule from its values at t and at tn
// (the rates along the solver's interpolant against the rates the new
// flags give there); it must be at most half of the error a step may make
// (the weighted RMS norm of the solver's own error test). Then the new
// flags simply take over: a kink the history does not know of shows in
// the next steps' error estimates, which shorten the step or lower the
// order only as far as it needs.
bool Integration::continue_through(double t, const std::vector<double>& y, const std::vector<double>& yp)
{
    const std::vector<size_t>& states = sys_.differential_unknowns();
    sunrealtype tn = t;
    if (states.empty() || IDAGetCurrentTime(ida_, &tn) != IDA_SUCCESS || !(tn >= t)) return false;
    std::vector<double>& ewt = continue_work_.ewt;
    std::vector<double>& gap = continue_work_.gap;
    std::vector<double>& yn = continue_work_.y;
    std::vector<double>& ypn = continue_work_.yp;
    ewt.assign(n_, 0.0);
    gap.assign(n_, 0.0);
    {
        N_Vector v = N_VMake_Serial(static_cast<sunindextype>(n_), ewt.data(), ctx_);
        const bool got = v && IDAGetErrWeights(ida_, v) == IDA_SUCCESS;
        if (v) N_VDestroy(v);
        if (!got) return false;
    }
    if (IDAGetDky(ida_, t, 1, dky_) != IDA_SUCCESS) return false;
    for (size_t k : states) gap[k] = std::fabs(N_VGetArrayPointer(dky_)[k] - yp[k]);
    if (tn > t) {
        if (IDAGetDky(ida_, tn, 0, dky_) != IDA_SUCCESS) return false;
        yn.assign(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_);
        ypn.assign(n_, 0.0);
        try {
            // A large system's chord steps from the solver's solution with
            // the factors at hand (of the old flags, which change the
            // algebraic rows of the crossed devices alone if at all).
            if (!(predicting_ && work_.factored && chord(tn, yn, work_, 0.0, kChordConverged, false))) solve_algebraic(tn, yn, modes_);
            sys_.derivatives(tn, yn.data(), modes_.data(), ypn.data());
        } catch (const SimError&) {
            return false;
        }
        if (IDAGetDky(ida_, tn, 1, dky_) != IDA_SUCCESS) return false;
        for (size_t k : states) gap[k] += std::fabs(N_VGetArrayPointer(dky_)[k] - ypn[k]);
        // No signal may change sides over the rest of the step under the
        // new flags unless the solver's own solution at tn, under the flags
        // before the event, has it on that side too: the solver's search
        // over the rest of the step then locates that crossing as the next
        // event (another device changing sign within the same step). A
        // crossing the old solution never had (a signal hovering at zero, as
        // on a bound, or one pushed across by the new flags) would be met
        // by the search as a root of nothing it knows of; a restart settles
        // it instead.
        if (!g_.empty()) {
            std::vector<double>& before = continue_work_.sides;
            sys_.zero_crossings(t, y.data(), modes_.data(), g_.data());
            before.resize(g_.size());
            for (size_t k = 0; k < g_.size(); ++k) before[k] = g_[k] > 0 ? 1.0 : g_[k] < 0 ? -1.0
                                                                                           : zc_side_[k];
            const bool solver_end = step_end_.t == tn && step_end_.g.size() == g_.size();
            sys_.zero_crossings(tn, yn.data(), modes_.data(), g_.data());
            for (size_t k = 0; k < g_.size(); ++k) {
                const bool moved = (g_[k] > 0 && !(before[k] > 0)) || (g_[k] < 0 && !(before[k] < 0));
                if (!moved) continue;
                const bool seen = solver_end && ((g_[k] > 0 && step_end_.g[k] > 0) || (g_[k] < 0 && step_end_.g[k] < 0));
                if (!seen) return false;
            }
        }
    }
    double sum = 0.0;
    for (size_t k : states) {
        const double e = 0.5 * (tn - t) * gap[k] * ewt[k];
        sum += e * e;
    }
    const double norm = std::sqrt(sum / static_cast<double>(states.size()));
    return std::isfinite(norm) && norm <= 0.5;
}

// The first step after a restart at an event at t: the step in force
// before it, but no longer than a first-order step can take within the
// tolerance, (h^2 / 2) |y''| <= 1/4 in the error test's weighted norm,
// with y'' from the solver's interpolant just before the event. The
// solver's own guess from y' alone is far shorter where the tolerances are
// tight or many states move, and each doubling back costs a step and a
// factorisation. 0 (the solver's own guess) when the last step was first
// order, so that no second derivative is known.
double Integration::step_after_event(double t) const
{
    const std::vector<size_t>& states = sys_.differential_unknowns();
    sunrealtype h = 0.0;
    int order = 0;
    if (states.empty() || IDAGetLastStep(ida_, &h) != IDA_SUCCESS || IDAGetLastOrder(ida_, &order) != IDA_SUCCESS)
        return 0.0;
    h = std::fabs(h);
    if (!(h > 0.0)) return 0.0;
    if (order < 2) return h; // the last step was first order: its size is what the error test allowed
    if (IDAGetDky(ida_, t, 2, dky_) != IDA_SUCCESS) return 0.0;
    std::vector<double> ewt(n_, 0.0);
    N_Vector v = N_VMake_Serial(static_cast<sunindextype>(n_), ewt.data(), ctx_);
    const bool got = v && IDAGetErrWeights(ida_, v) == IDA_SUCCESS;
    if (v) N_VDestroy(v);
    if (!got) return 0.0;
    double sum = 0.0;
    for (size_t k : states) {
        const double e = N_VGetArrayPointer(dky_)[k] * ewt[k];
        sum += e * e;
    }
    const double norm = std::sqrt(sum / static_cast<double>(states.size()));
    if (!std::isfinite(norm)) return 0.0;
    return norm > 0.0 ? std::min(h, std::sqrt(0.5 / norm)) : h;
}

// An output row. Interpolated algebraic values are made consistent with the
// states first.
void Integration::record(double t, const double* y, Trajectory::RowKind kind, bool consistent)
{
    std::vector<double> point(y, y + n_);
    if (!consistent) {
        bool solved = false;
        try {
            // An output row refines the interpolant, with the correction
            // the step's points guess, on a workspace of its own (chord
            // steps kept only within the tolerance), so that where the rows
            // fall changes nothing the steps see.
            if (kind == Trajectory::Output) {
                predict_correction(t, point);
                solved = refine_row(t, point);
            } else {
                solve_algebraic(t, point, modes_, work_);
                solved = true;
            }
        } catch (const SimError&) {
        }
        if (!solved) point.assign(y, y + n_);
    }
    store_row(t, point.data(), modes_.data(), kind);
    if (kind != Trajectory::Output) sample(t, point.data());
}

// An output or event row: to the caller's sink when there is one.
void Integration::store_row(double t, const double* y, const int32_t* modes, Trajectory::RowKind kind)
{
    if (options_.on_row) {
        options_.on_row(t, y, modes, kind);
        return;
    }
    out_.values.push_back(t);
    out_.values.insert(out_.values.end(), y, y + n_);
    out_.kind.push_back(kind);
}

// Whether t is within min_gap_ of a kink of a source.
bool Integration::near_kink(double t) const
{
    auto next = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), t);
    return (next != breakpoints_.end() && *next - t < min_gap_) ||
        (next != breakpoints_.begin() && t - *(next - 1) < min_gap_);
}

// An output row at a time t the solver jumped over (inside an edge of a
// source too steep to step across) or at a kink (where a source whose
// edge is narrower than the resolution of t may be mid-edge), with
// the states y held: the
// algebraic unknowns solved at t under the flags that their values there
// select, so that the row is consistent with the source's value at t.
void Integration::record_in_jump(double t, const std::vector<double>& y)
{
    std::vector<double> point = y;
    std::vector<int32_t> flags = modes_;
    try {
        solve_algebraic(t, point, flags, output_work_);
        sys_.modes(t, point.data(), modes_.data(), flags.data());
        if (flags != modes_) solve_algebraic(t, point, flags, output_work_);
    } catch (const SimError&) {
        point = y;
    }
    store_row(t, point.data(), flags.data(), Trajectory::Output);
}

// The interpolated point at t with its algebraic unknowns solved.
// Inside a step the interpolated algebraic values are close to consistent,
// and closer with the correction guessed from the step's other points (see
// Correction): a chord step or two (see refine) make their error about its
// square, which serves the summaries and the signals. The factorisation is
// one from within twice the solver's last step of t (so that one serves
// about two steps' interior points), or one made here when there is none
// (a large system on the sparse solver takes the chord steps with its
// factors from farther away too, which still shrink the error by their
// contraction: a factorisation there costs as much as many chord steps).
bool Integration::consistent_at(double t, std::vector<double>& y, std::vector<double>* interpolated)
{
    if (IDAGetDky(ida_, t, 0, dky_) != IDA_SUCCESS) return false;
    y.assign(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_);
    if (interpolated) *interpolated = y;
    predict_correction(t, y);
    return refine(t, y, output_work_, 10.0);
}

// The start of the solver's next step at t: a consistent point there
// (solved, under the flags in force) with the solver's interpolant at t,
// or, without one, the solver's own solution at t, whose correction is
// zero unless it follows flags since changed.
void Integration::start_step_at(double t, const std::vector<double>* solved)
{
    n_nodes_ = 0;
    step_start_.t = t;
    step_start_.delta.clear();
    step_start_known_ = predicting_ && !solved && t > stale_until_;
    if (predicting_ && solved && IDAGetDky(ida_, t, 0, dky_) == IDA_SUCCESS) {
        const std::vector<double> interpolated(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_);
        add_correction(step_start_, t, interpolated, *solved);
        step_start_known_ = true;
    }
}

void Integration::add_correction(Correction& c, double t, const std::vector<double>& interpolated,
                                 const std::vector<double>& solved)
{
    const std::vector<size_t>& cols = sys_.algebraic_unknowns();
    c.t = t;
    c.delta.resize(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) c.delta[k] = solved[cols[k]] - interpolated[cols[k]];
}

// Adds to y's algebraic unknowns the correction at t (within the last
// step) interpolated through the step's known corrections (Lagrange form).
void Integration::predict_correction(double t, std::vector<double>& y) const
{
    if (n_nodes_ == 0 || t < nodes_from_ || t > nodes_to_) return;
    const std::vector<size_t>& cols = sys_.algebraic_unknowns();
    for (size_t j = 0; j < n_nodes_; ++j) {
        const Correction& node = *nodes_[j];
        if (node.delta.empty()) continue;
        double weight = 1.0;
        for (size_t m = 0; m < n_nodes_; ++m)
            if (m != j) weight *= (t - nodes_[m]->t) / (node.t - nodes_[m]->t);
        if (weight == 0.0 || !std::isfinite(weight)) continue;
        for (size_t k = 0; k < cols.size(); ++k) y[cols[k]] += weight * node.delta[k];
    }
}

// The algebraic unknowns of y (a point near consistent, such as the
// solver's interpolant) made consistent at t with the flags in force, by
// chord steps with w's factorisation when it is from within twice the
// solver's last step of t (a large system's from farther away too), else
// one made here. A first step that moves no unknown by more than `accept`
// times its tolerance is kept; with factors from farther away, only when
// the contraction they showed within twice its last step puts the
// error left within `accept` times the full solve's bound (such factors
// can make a step look small long before it is: see newton). A larger one
// (the interpolant's algebraic values are not error-controlled, and after
// an event stepped on from they still follow the old flags' branch) is
// usually most of the way there: up to two more steps follow, kept once
// the contraction they show puts the error left within that bound.
// Otherwise a full solve from y.
bool Integration::refine(double t, std::vector<double>& y, Workspace& w, double accept)
{
    if (sys_.algebraic_unknowns().empty()) return true;
    if ((usable_factors(t, w) || factor_algebraic(t, y, modes_, w) < 0) && chord(t, y, w, accept, accept * kChordConverged, true))
        return true;
    try {
        solve_algebraic(t, y, modes_, w);
    } catch (const SimError&) {
        return false;
    }
    return true;
}

// An output row's algebraic unknowns solved at t from y: chord steps with
// the interior points' factors where they serve, or a large system's root
// search's (only read: neither they nor their contraction change, so that
// where the rows fall changes nothing the steps see), else refine on the
// rows' own workspace.
bool Integration::refine_row(double t, std::vector<double>& y)
{
    if (sys_.algebraic_unknowns().empty()) return true;
    if (usable_factors(t, output_work_) && chord(t, y, output_work_, 1.0, kChordConverged, false)) return true;
    // Factors of flags an event has changed since count by the contraction
    // they show.
    if (predicting_ && near_factors(t, work_) &&
        chord(t, y, work_, work_.modes == modes_ ? 1.0 : 0.0, kChordConverged, false))
        return true;
    return refine(t, y, rows_work_, 1.0);
}

// Up to three chord steps on y with w's factors (of the flags in force),
// kept as refine says: a first step from factors near t when it moves no
// unknown by more than `first` times its tolerance, else once the error
// left is within `bound`. The contraction they show is noted in w when
// note_rate is set. Whether y was made consistent (else it is unchanged).
bool Integration::chord(double t, std::vector<double>& y, Workspace& w, double first, double bound, bool note_rate) const
{
    const std::vector<size_t>& cols = sys_.algebraic_unknowns();
    const std::vector<size_t>& rows = sys_.algebraic_rows();
    const bool near = near_factors(t, w);
    double rate = w.rate;
    const bool rate_known = rate < 1.0 && std::fabs(t - w.rate_t) <= 2.0 * reuse_window_;
    w.full.resize(n_);
    w.yp0.assign(n_, 0.0);
    w.trial = y;
    double* step = N_VGetArrayPointer(w.step);
    double previous = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        sys_.residual(t, w.trial.data(), w.yp0.data(), modes_.data(), w.full.data());
        bool finite = true;
        for (size_t r = 0; r < cols.size(); ++r) {
            step[r] = -w.full[rows[r]];
            finite = finite && std::isfinite(step[r]);
        }
        if (!finite || !w.linear->solve(w.step)) return false;
        // The largest change in units of each unknown's tolerance (divided
        // out only where it may be the largest), and the step taken.
        double worst = 0.0;
        for (size_t c = 0; c < cols.size(); ++c) {
            const size_t u = cols[c];
            const double scale = algebraic_tolerance(u, w.trial[u]);
            const double change = std::fabs(step[c]);
            if (!(change <= worst * scale)) worst = change / scale; // NaN too
            w.trial[u] += step[c];
        }
        if (k > 0) {
            rate = worst / previous;
            if (note_rate) {
                w.rate = rate;
                w.rate_t = t;
            }
        }
        // A first step with factors from near t counts as converged within
        // `first`; with older ones, only with their contraction known.
        const bool kept = k > 0 || !near ? (k > 0 || rate_known) && chord_error_left(worst, rate) <= bound : worst <= first;
        if (kept) {
            y.swap(w.trial);
            return true;
        }
        if (!(worst < 0.5 * previous)) return false; // not contracting fast enough to be worth going on
        previous = worst;
    }
    return false;
}

// Whether some signal is on the other side of zero at (t, y) than it was
// last seen on; found marks which.
bool Integration::crossed_any(double t, const std::vector<double>& y, std::vector<int>* found)
{
    sys_.zero_crossings(t, y.data(), modes_.data(), g_.data());
    bool any = false;
    for (size_t k = 0; k < g_.size(); ++k) {
        const bool crossed = past_zero(g_[k], zc_side_[k]);
        if (found) (*found)[k] = crossed;
        any = any || crossed;
    }
    return any;
}

// A signal can cross zero and come back within one step, so that both ends
// of the step show it on the same side (a state dipping a hair through a
// bound it touches, where its error has accumulated). The signals are also
// looked at inside the step, and a crossing found there is located by
// bisection on the interpolant: t_cross is the first time found past it.
// Three points inside the step [t0, t1] just taken, from the solver's
// interpolant (states) made consistent (algebraic unknowns solved): for the
// summaries and for crossings inside the step. The middle one is solved
// first, so that those at a quarter and three quarters start from the
// polynomial through its correction and those known at the step's ends.
void Integration::interior_points(double t0, double t1)
{
    sunrealtype tn = t1;
    IDAGetCurrentTime(ida_, &tn);
    n_nodes_ = 0;
    nodes_from_ = t0;
    nodes_to_ = tn;
    if (step_start_known_ && step_start_.t == t0) nodes_[n_nodes_++] = &step_start_;
    const bool end_known = predicting_ && tn > stale_until_; // under the flags in force
    if (end_known) {
        end_node_.t = tn;
        nodes_[n_nodes_++] = &end_node_;
    }
    auto point_time = [&](size_t p) { return t0 + 0.25 * static_cast<double>(p + 1) * (t1 - t0); };
    // Without samples to take, a large system's points are read off the
    // interpolant with the correction the known ends guess (after an event
    // stepped on from, the step's start alone: the interpolant there still
    // follows the old flags, which the start's correction puts right). A
    // crossing they show counts only once a solved point shows it.
    interior_solved_ = options_.samples || !predicting_;
    if (!interior_solved_) {
        n_interior_ = 0;
        for (size_t p = 0; p < interior_.size(); ++p) {
            const double ti = point_time(p);
            if (!(ti > t0 && ti < t1) || IDAGetDky(ida_, ti, 0, dky_) != IDA_SUCCESS) continue;
            InteriorPoint& point = interior_[n_interior_++];
            point.t = ti;
            point.y.assign(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_);
            predict_correction(ti, point.y);
        }
        return;
    }
    std::vector<double>& interpolated = scratch_;
    std::array<bool, 3> solved{};
    for (size_t p : {1, 0, 2}) {
        const double ti = point_time(p);
        solved[p] = ti > t0 && ti < t1 && consistent_at(ti, interior_[p].y, &interpolated);
        if (!solved[p]) continue;
        interior_[p].t = ti;
        if (!predicting_) continue;
        add_correction(corrections_[p], ti, interpolated, interior_[p].y);
        nodes_[n_nodes_++] = &corrections_[p];
    }
    n_interior_ = 0;
    for (size_t p = 0; p < solved.size(); ++p)
        if (solved[p]) std::swap(interior_[n_interior_++], interior_[p]);
}

bool Integration::interior_crossing(double t0, double& t_cross, std::vector<double>& y, std::vector<int>& found)
{
    if (zc_side_.empty()) return false;
    double lo = t0;
    for (size_t p = 0; p < n_interior_; ++p) {
        const double ti = interior_[p].t;
        if (!crossed_any(ti, interior_[p].y, nullptr)) {
            lo = ti;
            continue;
        }
        if (!interior_solved_) { // read off the interpolant: a crossing counts on a solved point only
            std::vector<double> at;
            if (!consistent_at(ti, at) || !crossed_any(ti, at, nullptr)) {
                lo = ti;
                continue;
            }
        }
        double hi = ti;
        for (int k = 0; k < 60 && hi - lo > 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(hi); ++k) {
            const double mid = 0.5 * (lo + hi);
            std::vector<double> at;
            if (consistent_at(mid, at) && crossed_any(mid, at, nullptr))
                hi = mid;
            else
                lo = mid;
        }
        if (!consistent_at(hi, y)) return false;
        found.assign(g_.size(), 0);
        crossed_any(hi, y, &found);
        t_cross = hi;
        return true;
    }
    return false;
}

// Settles the flags at an event at t and returns the time the solver goes
// on from: t, or a probe step later where the flags flip back and forth.
// The solver restarts there (its first step from step_after_event), unless
// the solver located the crossing itself, the states stay put and
// continue_through finds stepping on as accurate; then it keeps its
// history. Signals are remembered on their new sides either way, so that
// one found at zero is never taken for a second root at the same time.
double Integration::handle_event(double t, std::vector<double> y, std::vector<int> found, bool located_by_solver)
{
    Event ev;
    ev.t = t;
    const std::vector<int32_t> before = modes_;
    // Where the root search solved the algebraic unknowns at this very
    // point, the event starts from its solution: the signals are then on
    // the sides the search saw them on.
    if (const std::vector<double>* solved = located_by_solver ? root_solution(t) : nullptr)
        for (size_t k : sys_.algebraic_unknowns()) y[k] = (*solved)[k];
    std::vector<double> yp(n_, 0.0);
    // The sides the crossed signals go to: the direction the solver's root
    // search reports, else the other side than they were last seen on.
    std::vector<double> new_side(zc_side_.size(), 0.0);
    for (size_t k = 0; k < new_side.size() && k < found.size(); ++k)
        new_side[k] = located_by_solver && found[k] != 0 ? (found[k] > 0 ? 1.0 : -1.0) : -zc_side_[k];
    double t_after = t;
    if (!(predicting_ && located_by_solver && past_unresolvable(t) == t && settle_on_interpolant(t, y, yp, found))) {
        record(t, y.data(), Trajectory::BeforeEvent, false);
        t_after = verified_settle(past_unresolvable(t), y, yp, found.data());
    }
    // A signal not among those crossed that is past zero where the run goes
    // on (from the side it was last seen on) crossed within the probe step
    // the flags were settled over: several devices on one source cross
    // within rounding of one another. Its flags are settled too; left out,
    // its side would be remembered past the crossing and the crossing lost.
    for (int round = 0; round < 8 && !zc_side_.empty(); ++round) {
        std::vector<int> more(found.size(), 0);
        bool extra = false;
        if (crossed_any(t_after, y, &more))
            for (size_t s = 0; s < found.size(); ++s)
                if (more[s] && !found[s]) found[s] = 1, extra = true;
        if (!extra) break;
        t_after = verified_settle(t_after, y, yp, found.data());
    }
    ev.signals.clear();
    for (size_t k = 0; k < found.size(); ++k)
        if (found[k]) ev.signals.push_back(static_cast<int>(k));
    sys_.verify(t_after, y.data(), modes_.data());
    for (size_t k = 0; k < modes_.size(); ++k)
        if (modes_[k] != before[k]) ev.changes.push_back({static_cast<int>(k), before[k], modes_[k]});
    if (options_.event_flags) {
        ev.before = before;
        ev.after = modes_;
    }
    record(t_after, y.data(), Trajectory::AfterEvent, true);
    ++out_.stats.events;
    if (out_.stats.events > options_.max_events)
        throw SimError("more than " + std::to_string(options_.max_events) + " events by t = " + number(t) +
                       "; the last at " + signals_text(ev.signals) + "; try a larger " + options_.max_step_name + " or a looser " +
                       options_.rtol_name);
    same_time_events_ = (t - last_event_t_ <= 1e-12 * options_.t_end) ? same_time_events_ + 1 : 0;
    last_event_t_ = t;
    if (same_time_events_ > 100)
        throw SimError("the mode flags chatter at t = " + number(t) + ": more than 100 events without time advancing, at " +
                       signals_text(ev.signals));
    if (!ev.changes.empty()) ++out_.stats.mode_changes;
    // A crossing the solver located, of a signal it names, at which the
    // states stay where they are, is stepped on from without a restart
    // where that is as accurate. A root the solver reports with no signal
    // named (a signal it saw at zero) restarts as before: stepping on from
    // it lost a later crossing of another signal in an array pressed on
    // its bounds.
    if (located_by_solver && !ev.signals.empty() && t_after == t && continue_through(t, y, yp)) {
        ++out_.stats.resumed;
        // The solver's solutions up to the end of its last step keep the
        // old flags' algebraic values; the point here has the new ones.
        sunrealtype tn = t;
        IDAGetCurrentTime(ida_, &tn);
        stale_until_ = tn;
        start_step_at(t, &y);
        remember_sides(t, y.data());
        update_tightness(t, y.data());
        last_sample_t_ = t;
    } else {
        restart(t_after, y, yp, step_after_event(t));
    }
    if (predicting_) {
        held_t_ = t_after;
        held_side_.assign(zc_side_.size(), 0.0);
        for (int k : ev.signals) {
            const auto s = static_cast<size_t>(k);
            held_side_[s] = new_side[s];
            if (held_side_[s] != 0.0) zc_side_[s] = held_side_[s];
        }
    }
    out_.events.push_back(std::move(ev));
    return t_after;
}

// A large system's event that the solver's root search located, settled
// without solving at probe points: just past the crossing, the trajectory
// under the flags in force follows the solver's interpolant (the solver
// integrated past it), so the consistent point at t moved on by the
// interpolant's change over a probe step shows the flags the crossed
// signals lead to. The algebraic unknowns under those flags are taken by
// chord steps with the root search's factors from the old flags' solution
// (a device's window that flips with its flags moves only its own
// unknowns), and the flags must hold under themselves a probe step on,
// the states moved by the rates they give. Otherwise false with nothing
// changed, and the caller settles the flags in full. On success the
// event's first row is recorded, y is the consistent point at t under the
// new flags and yp its derivatives.
bool Integration::settle_on_interpolant(double t, std::vector<double>& y, std::vector<double>& yp, const std::vector<int>& found)
{
    sunrealtype tn = t;
    const double step = probe_step(t);
    if (!work_.factored || IDAGetCurrentTime(ida_, &tn) != IDA_SUCCESS || !(t + step <= tn)) return false;
    std::vector<double> before = y;
    if (!root_solution(t) && !consistent_at(t, before)) return false;
    std::vector<double> change(n_, 0.0);
    if (IDAGetDky(ida_, t + step, 0, dky_) != IDA_SUCCESS) return false;
    std::copy(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_, change.begin());
    if (IDAGetDky(ida_, t, 0, dky_) != IDA_SUCCESS) return false;
    for (size_t k = 0; k < n_; ++k) change[k] -= N_VGetArrayPointer(dky_)[k];
    std::vector<double> ahead(n_, 0.0);
    for (size_t k = 0; k < n_; ++k) ahead[k] = before[k] + change[k];
    std::vector<int32_t> next(modes_.size(), 0), again(modes_.size(), 0);
    sys_.modes_at_event(t + step, ahead.data(), modes_.data(), found.data(), next.data());
    if (next == modes_) return false;
    const std::vector<int32_t> held = modes_;
    std::vector<double> after = before, rate(n_, 0.0);
    try {
        modes_ = next;
        const bool solved = chord(t, after, work_, 0.0, kChordConverged, false);
        modes_ = held;
        if (!solved) return false;
        sys_.derivatives(t, after.data(), next.data(), rate.data());
    } catch (const SimError&) { // the full settling says what is wrong
        modes_ = held;
        return false;
    }
    if (IDAGetDky(ida_, t, 1, dky_) != IDA_SUCCESS) return false;
    const double* slope = N_VGetArrayPointer(dky_);
    for (size_t k = 0; k < n_; ++k) ahead[k] = after[k] + change[k];
    for (size_t k : sys_.differential_unknowns()) ahead[k] += step * (rate[k] - slope[k]);
    sys_.modes_at_event(t + step, ahead.data(), next.data(), found.data(), again.data());
    if (again != next) return false;
    record(t, before.data(), Trajectory::BeforeEvent, true);
    for (size_t k = 0; k < n_; ++k) yp[k] = slope[k];
    for (size_t k : sys_.differential_unknowns()) yp[k] = rate[k];
    y = std::move(after);
    modes_ = next;
    return true;
}

std::string Integration::signals_text(const std::vector<int>& signals) const
{
    std::string text;
    for (int k : signals) text += (text.empty() ? "" : ", ") + sys_.signal_name(static_cast<size_t>(k));
    return text.empty() ? "no signal" : text;
}

// The time reached, the last step, the unknown with the largest weighted
// local error and the signal nearest zero, and what to try.
void Integration::fail(int flag, double t, const std::string& why)
{
    sunrealtype reached = t, last = 0.0, next = 0.0;
    IDAGetCurrentTime(ida_, &reached);
    IDAGetLastStep(ida_, &last);
    IDAGetCurrentStep(ida_, &next);
    if (!(reached > t)) reached = std::max(reached, t);
    std::ostringstream m;
    m << "the solver failed at t = " << number(reached) << ": " << (why.empty() ? solver_failure_text(flag, next, options_.max_steps) : why);
    m << "; last step " << number(last) << ", next tried " << number(next);
    N_Vector ele = N_VClone(yy_), ewt = N_VClone(yy_);
    if (ele && ewt && IDAGetEstLocalErrors(ida_, ele) == IDA_SUCCESS && IDAGetErrWeights(ida_, ewt) == IDA_SUCCESS) {
        size_t worst = n_;
        double largest = 0.0;
        for (size_t k = 0; k < n_; ++k) {
            if (!sys_.differential_unknowns().empty() && !sys_.differential(k)) continue; // the error test sees the states only
            const double e = std::fabs(N_VGetArrayPointer(ele)[k] * N_VGetArrayPointer(ewt)[k]);
            if (e > largest) {
                largest = e;
                worst = k;
            }
        }
        if (worst < n_) {
            const std::string owner = sys_.owner(worst);
            m << "; largest local error in \"" << sys_.unknown_names()[worst] << "\"" << (owner.empty() ? "" : " of " + owner)
              << ": " << number(largest) << " times its tolerance (at " << sys_.unknown_names()[worst] << " = "
              << number(N_VGetArrayPointer(yy_)[worst]) << ")";
        }
    }
    if (ele) N_VDestroy(ele);
    if (ewt) N_VDestroy(ewt);
    if (!g_.empty()) {
        std::vector<double> y(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
        sys_.zero_crossings(reached, y.data(), modes_.data(), g_.data());
        size_t nearest = 0;
        for (size_t k = 1; k < g_.size(); ++k)
            if (std::fabs(g_[k]) < std::fabs(g_[nearest])) nearest = k;
        m << "; signal nearest zero: " << sys_.signal_name(nearest) << " = " << number(g_[nearest]);
    }
    m << "; try a smaller " << options_.rtol_name << " (now " << number(options_.rtol) << ") or a smaller " << options_.max_step_name;
    if (flag == IDA_TOO_MUCH_WORK && !options_.max_steps_name.empty()) m << ", or a larger " << options_.max_steps_name << " (now " << options_.max_steps << ")";
    throw SimError(m.str());
}

// Creates the solver at the consistent point (t, y, yp).
void Integration::start_solver(double t, const std::vector<double>& y, const std::vector<double>& yp)
{
    yy_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    yp_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    id_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    dky_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    if (!yy_ || !yp_ || !id_ || !dky_) throw SimError("cannot allocate the solver's vectors");
    for (N_Vector v : {yy_, yp_, id_, dky_}) {
        N_VEnableFusedOps_Serial(v, SUNTRUE);
        use_fast_serial_ops(v); // before the solver clones its own from yy_
    }
    std::copy(y.begin(), y.end(), N_VGetArrayPointer(yy_));
    std::copy(yp.begin(), yp.end(), N_VGetArrayPointer(yp_));
    for (size_t k = 0; k < n_; ++k) N_VGetArrayPointer(id_)[k] = sys_.differential(k) ? 1.0 : 0.0;
    ida_ = IDACreate(ctx_);
    if (!ida_) throw SimError("cannot create the DAE solver");
    check(IDASetErrHandlerFn(ida_, error_fn, this), "error handler");
    check(IDAInit(ida_, residual_fn, t, yy_, yp_), "start");
    check(IDASetUserData(ida_, this), "user data");
    check(IDAWFtolerances(ida_, weights_fn), "tolerances");
    check(IDASetId(ida_, id_), "unknown kinds");
    const bool has_states = !sys_.differential_unknowns().empty();
    if (has_states && !sys_.algebraic_unknowns().empty()) check(IDASetSuppressAlg(ida_, SUNTRUE), "error test");
    linear_ = std::make_unique<LinearSolver>(sys_.jacobian_pattern(), yy_, ctx_);
    check(IDASetLinearSolver(ida_, linear_->solver(), linear_->matrix()), "linear solver");
    check(IDASetJacFn(ida_, jacobian_fn), "Jacobian");
    check(newton_.attach(ida_, yy_, ctx_), "nonlinear solver");
    if (sys_.n_zc() > 0) {
        check(IDARootInit(ida_, static_cast<int>(sys_.n_zc()), root_fn), "zero-crossing signals");
        check(IDASetNoInactiveRootWarn(ida_), "zero-crossing signals");
    }
    check(IDASetMaxNumSteps(ida_, options_.max_steps), "step limit");

    const double scale = sys_.time_scale();
    double hmax = options_.max_step > 0 ? options_.max_step : options_.t_end / 50.0;
    if (options_.max_step <= 0 && scale > 0) hmax = std::min(hmax, scale / 25.0);
    // Room for the summary samples of steps of about the largest size.
    if (!options_.on_sample && options_.samples) out_.samples.reserve(static_cast<size_t>(std::min(3.0 * options_.t_end / hmax + 64.0, 1e6)) * (n_ + 1));
    // Room for the output rows and a few event rows, so that the table is
    // not copied as it grows.
    if (!options_.on_row) {
        const size_t rows = static_cast<size_t>(options_.points) + 1 + 16;
        out_.values.reserve(rows * (n_ + 1));
        out_.kind.reserve(rows);
    }
    check(IDASetMaxStep(ida_, hmax), "largest step");
    // A step limit that cannot reach t_end within the step budget is told
    // now, not after the budget is spent.
    const std::string budget = options_.max_steps_name.empty() ? "its budget of " + std::to_string(options_.max_steps) + " steps"
                                                               : options_.max_steps_name + " " + std::to_string(options_.max_steps);
    if (options_.t_end / hmax > static_cast<double>(options_.max_steps))
        throw SimError("steps of at most " + number(hmax) + " s (" +
                       (options_.max_step > 0 ? options_.max_step_name : "a twenty-fifth of the sources' time scale " + number(scale) + " s") +
                       ") need " + number(options_.t_end / hmax) + " steps to reach t_end " + number(options_.t_end) +
                       " s, more than " + budget + "; give a larger " + options_.max_step_name +
                       (options_.max_steps_name.empty() ? " or a shorter " + options_.t_end_name
                                                        : ", a shorter " + options_.t_end_name + " or a larger " + options_.max_steps_name));
    while (next_bp_ + 1 < breakpoints_.size() && breakpoints_[next_bp_] <= t) ++next_bp_;
    check(IDASetStopTime(ida_, breakpoints_[next_bp_]), "stop time");
    check(IDASetInitStep(ida_, first_step(t, y, yp)), "first step");
    remember_sides(t, y.data());
    update_tightness(t, y.data());
    last_sample_t_ = t;
}

// The solver's first step from (t, y, yp): its own estimate (0), unless
// that estimate would not advance t. Before a short segment with a steep
// source (the edge of a square wave) the solver's estimate, half over the
// weighted norm of y', can fall below the resolution of t; the step is then
// raised to a few dozen units in the last place of t, which the solver
// grows from.
double Integration::first_step(double t, const std::vector<double>& y, const std::vector<double>& yp) const
{
    auto next = std::upper_bound(breakpoints_.begin(), breakpoints_.end(), t);
    if (next == breakpoints_.end()) return 0.0;
    const bool states_only = !sys_.differential_unknowns().empty() && !sys_.algebraic_unknowns().empty();
    double sum = 0.0;
    size_t count = 0;
    for (size_t k = 0; k < n_; ++k) {
        if (states_only && !sys_.differential(k)) continue;
        const double w = yp[k] / (options_.rtol * std::fabs(y[k]) + atol_[k]);
        sum += w * w;
        ++count;
    }
    const double gap = *next - t, norm = count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    double estimate = 0.001 * gap;
    if (norm * estimate > 0.5) estimate = 0.5 / norm;
    const double resolution = 64.0 * (std::nextafter(std::fabs(t), 2.0 * std::fabs(t) + 1.0) - std::fabs(t));
    return estimate < resolution ? std::min(resolution, gap / 4.0) : 0.0;
}

Trajectory Integration::run()
{
    const auto start = std::chrono::steady_clock::now();
    if (options_.max_step < 0 || !std::isfinite(options_.max_step))
        throw SimError("the largest step must be positive and finite (" + number(options_.max_step) + " given)");

    // ---- consistent start: states by the naming convention, then the rest ----
    collect_breakpoints();
    std::vector<double> y(n_, 0.0), yp(n_, 0.0);
    sys_.initial_values(y, &out_.initial_from);
    // The checked calls first: a plug-in that writes past its output or
    // leaves it unwritten is told as such, not by what its faulty output
    // does to the algebraic solve.
    sys_.verify(0.0, y.data(), modes_.data());
    sys_.modes(0.0, y.data(), modes_.data(), modes_.data());
    starting_ = true;
    double t_start = verified_settle(past_unresolvable(0.0), y, yp);
    if (hold_bounds(t_start, y)) t_start = verified_settle(t_start, y, yp);
    starting_ = false;
    sys_.verify(t_start, y.data(), modes_.data());
    out_.initial_modes = modes_;
    if (t_start > 0.0)
        record_in_jump(0.0, y);
    else
        record(0.0, y.data(), Trajectory::Output, true);
    sample(0.0, y.data());
    start_solver(t_start, y, yp);

    // ---- one solver step at a time: the steps do not depend on the output
    //      times, which are interpolated; stops at events and breakpoints ----
    const std::vector<double>& times = options_.times;
    const int points = times.empty() ? options_.points : static_cast<int>(times.size());
    auto output_time = [&](int j) {
        if (!times.empty()) return times[static_cast<size_t>(std::min(j, points) - 1)];
        return j >= points ? options_.t_end : options_.t_end * j / points;
    };
    int k = 1;
    double tout = output_time(k);
    while (tout <= t_start && k <= points) tout = output_time(++k);
    double last_t = -1.0;
    int stalled = 0;
    long steps = 0;
    // Kept across steps, so that a step allocates nothing.
    std::vector<double> y_event, yr, ypr;
    std::vector<int> found;
    for (;;) {
        double tret = 0.0;
        const int flag = IDASolve(ida_, breakpoints_[next_bp_], &tret, yy_, yp_, IDA_ONE_STEP);
        if (flag < 0) fail(flag, tret);
        if (++steps > options_.max_steps)
            fail(IDA_TOO_MUCH_WORK, tret, "more than " + std::to_string(options_.max_steps) + " steps");
        stalled = tret > last_t ? 0 : stalled + 1;
        last_t = tret;
        if (options_.progress) options_.progress(tret, options_.t_end, steps); // steps of the whole run
        if (stalled > 1000) throw SimError("the solver makes no progress at t = " + number(tret));
        if (stalled > 50) {
            // The solver cannot step on from tret (an edge of a source
            // steeper than its steps can follow at the resolution of t): the
            // source is taken to jump there, as across kinks closer than
            // min_gap_, with the states held.
            const double target = past_unresolvable(std::max(past_unresolvable(tret), tret + min_gap_ / 8.0));
            yr.assign(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
            ypr.assign(n_, 0.0);
            const double t_after = verified_settle(std::min(target, options_.t_end), yr, ypr);
            restart(t_after, yr, ypr);
            for (; k <= points && tout <= t_after; tout = output_time(++k)) record_in_jump(tout, yr);
            if (!jumped_warned_)
                out_.warnings.push_back("the solver could not step across a steep edge of a source at t = " + number(tret) +
                                        "; the source was taken to jump there (and at any such edge later)");
            jumped_warned_ = true;
            stalled = 0;
            last_t = t_after;
            if (t_after >= options_.t_end) break;
            continue;
        }
        // An event: a root the solver found, or a crossing inside the step.
        bool root = flag == IDA_ROOT_RETURN;
        double t_event = tret;
        found.assign(sys_.n_zc(), 0);
        interior_points(last_sample_t_, tret);
        if (root) {
            IDAGetRootInfo(ida_, found.data());
            y_event.assign(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
        } else if (interior_crossing(last_sample_t_, t_event, y_event, found)) {
            root = true;
        }
        // Output rows inside the step (before an event's time: the event's
        // rows stand for an output there).
        while (k <= points && (root ? tout < t_event : tout <= tret)) {
            if (IDAGetDky(ida_, tout, 0, dky_) != IDA_SUCCESS) fail(IDA_BAD_T, tout);
            if (near_kink(tout)) // a source may be mid-edge there
                record_in_jump(tout, std::vector<double>(N_VGetArrayPointer(dky_), N_VGetArrayPointer(dky_) + n_));
            else
                record(tout, N_VGetArrayPointer(dky_), Trajectory::Output, false);
            tout = output_time(++k);
        }
        sample_step(t_event);
        {
            sunrealtype h = 0.0;
            IDAGetLastStep(ida_, &h);
            reuse_window_ = std::fabs(h);
        }
        if (root) {
            const double t_after = handle_event(t_event, y_event, found, flag == IDA_ROOT_RETURN);
            while (k <= points && tout <= t_after) tout = output_time(++k);
            if (t_after >= options_.t_end) break;
            continue;
        }
        remember_sides(tret, N_VGetArrayPointer(yy_));
        note_terminal(tret, N_VGetArrayPointer(yy_), N_VGetArrayPointer(yp_));
        update_tightness(tret, N_VGetArrayPointer(yy_));
        if (tret >= options_.t_end) break;
        yr.assign(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
        ypr.assign(N_VGetArrayPointer(yp_), N_VGetArrayPointer(yp_) + n_);
        // At a breakpoint the solver may report a step rather than its stop.
        const bool at_breakpoint = flag == IDA_TSTOP_RETURN || tret >= breakpoints_[next_bp_];
        if (at_breakpoint && next_bp_ + 1 < breakpoints_.size()) {
            ++next_bp_;
            ++out_.stats.restarts;
            const double t_stop = past_unresolvable(tret);
            hold_bounds(t_stop, yr);
            const double t_after = verified_settle(t_stop, yr, ypr);
            restart(t_after, yr, ypr);
            for (; k <= points && tout <= t_after; tout = output_time(++k)) // over a jump: no time for the states to move
                record_in_jump(tout, yr);
            if (t_after >= options_.t_end) break;
        } else if (hold_bounds(tret, yr)) {
            restart(verified_settle(tret, yr, ypr), yr, ypr);
        }
    }
    while (k <= points) { // an output time at t_end
        record(options_.t_end, N_VGetArrayPointer(yy_), Trajectory::Output, false);
        tout = output_time(++k);
    }
    warn_terminal();
    add_counters();
    out_.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::move(out_);
}

} // namespace

std::string solver_failure_text(int flag, double next, long max_steps)
{
    switch (flag) {
    case IDA_TOO_MUCH_WORK:
        return "more than " + std::to_string(max_steps) + " steps";
    case IDA_TOO_MUCH_ACC:
        return "the tolerances asked for are tighter than double precision can meet";
    case IDA_ERR_FAIL:
        return "the error test failed repeatedly, with the step down to " + number(next) + " s";
    case IDA_CONV_FAIL:
        return "Newton's iterations failed to converge repeatedly, with the step down to " + number(next) + " s";
    case IDA_LINIT_FAIL:
    case IDA_LSETUP_FAIL:
        return "the Jacobian of the equations could not be factored (it is singular)";
    case IDA_LSOLVE_FAIL:
        return "the linear system of a Newton step could not be solved";
    case IDA_RES_FAIL:
    case IDA_REP_RES_ERR:
        return "the equations gave values that are not finite, repeatedly";
    case IDA_RTFUNC_FAIL:
        return "a zero-crossing signal could not be evaluated";
    case IDA_CONSTR_FAIL:
        return "a constraint on the unknowns could not be met";
    case IDA_BAD_T:
        return "an output time fell outside the last step";
    case IDA_ILL_INPUT:
        return "the time left to the next stop is below the resolution of the time (a step of " + number(next) + " s)";
    default:
        return "the solver stopped with error code " + std::to_string(flag);
    }
}

Trajectory simulate(const DaeSystem& system, const SolverOptions& options)
{
    Integration integration(system, options);
    return integration.run();
}

} // namespace memsim
