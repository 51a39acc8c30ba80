#include "simulator.h"

#include <idas/idas.h>
#include <nvector/nvector_serial.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

#include "linear_solver.h"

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
        auto* self = static_cast<Integration*>(data);
        sunrealtype tcur = 0.0;
        IDAGetCurrentTime(self->ida_, &tcur);
        if (t == tcur) { // the solver's own solution at the end of a step: consistent
            self->sys_.zero_crossings(t, N_VGetArrayPointer(yy), self->modes_.data(), g);
            return 0;
        }
        std::vector<double>& y = self->scratch_;
        y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
        try {
            self->solve_algebraic(t, y, self->modes_);
        } catch (const SimError&) {
            y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
        }
        self->sys_.zero_crossings(t, y.data(), self->modes_.data(), g);
        return 0;
    }
    // Error weights 1 / (rtol |y| + atol_k), with the per-unknown atol_.
    static int weights_fn(N_Vector yy, N_Vector ewt, void* data)
    {
        auto* self = static_cast<Integration*>(data);
        const double* y = N_VGetArrayPointer(yy);
        double* w = N_VGetArrayPointer(ewt);
        for (size_t k = 0; k < self->n_; ++k) w[k] = 1.0 / (self->options_.rtol * std::fabs(y[k]) + self->atol_[k]);
        return 0;
    }
    static void error_fn(int, const char*, const char* function, char* msg, void* data)
    {
        static_cast<Integration*>(data)->solver_message_ = std::string(function) + ": " + msg;
    }

    enum class NewtonResult { Converged,
                              Singular,
                              Failed };
    struct Workspace {
        std::vector<double> res, yp0, full, sub, trial;
        bool factored = false;      // the algebraic solver holds the factors of sub
        std::vector<int32_t> modes; // the flags they were computed with
        double rate = 1.0;          // contraction per chord step seen with them (1: not known)
        double last_t = 0.0;        // the last solve: time, flags, guess and solution
        std::vector<int32_t> last_modes;
        std::vector<double> last_in, last_out;
    };
    void solve_algebraic(double t, std::vector<double>& y, const std::vector<int32_t>& modes) const;
    NewtonResult newton(double t, std::vector<double>& y, const std::vector<int32_t>& modes, std::string& problem) const;
    std::vector<int32_t> probe(double t, std::vector<double>& y, std::vector<double>& yp,
                               const std::vector<int32_t>& modes, std::vector<double>* ahead = nullptr) const;
    double settle(double t, std::vector<double>& y, std::vector<double>& yp);
    void restart(double t, const std::vector<double>& y, const std::vector<double>& yp);
    double handle_event(double t);
    void record(double t, const double* y, Trajectory::RowKind kind, bool consistent);
    void add_counters();
    void update_tolerances();
    [[noreturn]] void fail(int flag, double t);
    void check(int flag, const char* what)
    {
        if (flag < 0) throw SimError(std::string("solver set-up failed in ") + what + ": " + solver_message_);
    }

    void setup_algebraic();

    const DaeSystem& sys_;
    const SolverOptions& options_;
    size_t n_;
    double delta_; // probe step
    std::vector<int32_t> modes_;
    std::vector<double> scratch_;
    // Largest magnitude each unknown has reached. The user's atol is in the
    // units of the states; an algebraic unknown (a current of microamperes,
    // a voltage of volts) gets rtol times its magnitude instead, so that it
    // is neither solved to a state's atol nor left loose by it.
    std::vector<double> magnitude_, atol_;
    mutable Workspace work_;
    Trajectory out_;
    std::vector<double> breakpoints_;
    size_t next_bp_ = 0;
    int same_time_events_ = 0;
    double last_event_t_ = -std::numeric_limits<double>::infinity();
    std::string solver_message_;

    SUNContext ctx_ = nullptr;
    N_Vector yy_ = nullptr, yp_ = nullptr, id_ = nullptr;
    std::unique_ptr<LinearSolver> linear_;   // the DAE solver's
    mutable std::vector<double> jac_values_; // in the system's pattern order
    // The algebraic rows and unknowns: their pattern, where each of its
    // entries sits in the full pattern, and a solver of their own.
    SparsityPattern alg_pattern_;
    std::vector<size_t> alg_entries_;
    N_Vector alg_step_ = nullptr;
    std::unique_ptr<LinearSolver> alg_linear_;
    void* ida_ = nullptr;
};

Integration::Integration(const DaeSystem& system, const SolverOptions& options)
    : sys_(system), options_(options), n_(system.size())
{
    if (!(options.t_end > 0) || !std::isfinite(options.t_end)) throw SimError("the end time must be positive and finite");
    if (!(options.rtol > 0) || !(options.atol > 0)) throw SimError("rtol and atol must be positive");
    if (options.points < 1) throw SimError("at least one output point is needed");
    for (size_t k = 0; k < options.times.size(); ++k)
        if (!(options.times[k] > (k ? options.times[k - 1] : 0.0)) || options.times[k] > options.t_end)
            throw SimError("output times must ascend within (0, t_end]");
    delta_ = 1e-9 * options.t_end;
    modes_.assign(system.n_modes(), 0);
    magnitude_.assign(n_, 0.0);
    atol_.assign(n_, options.atol);
    for (size_t k : system.algebraic_unknowns()) atol_[k] = kTinyAtol;
    out_.columns.push_back("time");
    out_.columns.insert(out_.columns.end(), system.unknown_names().begin(), system.unknown_names().end());
    if (SUNContext_Create(nullptr, &ctx_) != 0) throw SimError("cannot create the solver context");
    setup_algebraic();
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
    std::vector<long> row_at(n_, -1);
    for (size_t r = 0; r < rows.size(); ++r) row_at[rows[r]] = static_cast<long>(r);
    alg_pattern_.n = cols.size();
    alg_pattern_.col_start.assign(1, 0);
    for (size_t c : cols) {
        for (int64_t k = full.col_start[c]; k < full.col_start[c + 1]; ++k) {
            const long r = row_at[static_cast<size_t>(full.row_index[static_cast<size_t>(k)])];
            if (r < 0) continue;
            alg_pattern_.row_index.push_back(r);
            alg_entries_.push_back(static_cast<size_t>(k));
        }
        alg_pattern_.col_start.push_back(static_cast<int64_t>(alg_pattern_.row_index.size()));
    }
    jac_values_.assign(full.nonzeros(), 0.0);
    if (cols.empty()) return;
    alg_step_ = N_VNew_Serial(static_cast<sunindextype>(cols.size()), ctx_);
    if (!alg_step_) throw SimError("cannot allocate the algebraic solver's vectors");
    alg_linear_ = std::make_unique<LinearSolver>(alg_pattern_, alg_step_, ctx_);
}

Integration::~Integration()
{
    if (ida_) IDAFree(&ida_);
    linear_.reset();
    alg_linear_.reset();
    if (alg_step_) N_VDestroy(alg_step_);
    if (yy_) N_VDestroy(yy_);
    if (yp_) N_VDestroy(yp_);
    if (id_) N_VDestroy(id_);
    if (ctx_) SUNContext_Free(&ctx_);
}

// Newton's method on the algebraic rows for the algebraic unknowns, the
// differential unknowns held. A guess at which the Jacobian is singular
// (such as every unknown 0, where v - M*i does not depend on i) is retried
// with the zero unknowns moved off zero.
void Integration::solve_algebraic(double t, std::vector<double>& y, const std::vector<int32_t>& modes) const
{
    if (sys_.algebraic_unknowns().empty()) return;
    // The root function and the output row both solve at an output time.
    Workspace& w = work_;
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
        switch (newton(t, trial, modes, problem)) {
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

Integration::NewtonResult Integration::newton(double t, std::vector<double>& y, const std::vector<int32_t>& modes,
                                              std::string& problem) const
{
    const std::vector<size_t>& cols = sys_.algebraic_unknowns();
    const std::vector<size_t>& rows = sys_.algebraic_rows();
    const size_t na = cols.size();
    Workspace& w = work_;
    w.res.resize(na);
    w.full.resize(n_);
    w.yp0.assign(n_, 0.0); // the algebraic rows read no derivative
    double* step = N_VGetArrayPointer(alg_step_);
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
    // Chord iterations: a factorisation is kept, across calls too, while it
    // serves the same mode flags and the steps shrink fast.
    double previous = std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < 60; ++iteration) {
        if (!w.factored || w.modes != modes) {
            sys_.jacobian(t, y.data(), 0.0, modes.data(), jac_values_.data());
            w.sub.resize(alg_entries_.size());
            long pivot = -1;
            for (size_t e = 0; e < alg_entries_.size(); ++e) {
                w.sub[e] = jac_values_[alg_entries_[e]];
                if (!std::isfinite(w.sub[e])) pivot = static_cast<long>(std::upper_bound(alg_pattern_.col_start.begin(), alg_pattern_.col_start.end(), static_cast<int64_t>(e)) - alg_pattern_.col_start.begin()) - 1;
            }
            if (pivot < 0) {
                alg_linear_->load(w.sub.data());
                pivot = alg_linear_->factor();
            }
            w.factored = pivot < 0;
            w.modes = modes;
            w.rate = 1.0;
            if (pivot >= 0) {
                problem = "the algebraic equations are singular: no pivot for \"" +
                    sys_.unknown_names()[cols[static_cast<size_t>(pivot)]] + "\"";
                return NewtonResult::Singular;
            }
            previous = std::numeric_limits<double>::infinity();
        }
        for (size_t r = 0; r < na; ++r) step[r] = -w.res[r];
        if (!alg_linear_->solve(alg_step_)) {
            problem = "the algebraic equations cannot be solved";
            return NewtonResult::Failed;
        }
        w.trial = y;
        double lambda = 1.0;
        for (int halving = 0;; ++halving) {
            for (size_t c = 0; c < na; ++c) w.trial[cols[c]] = y[cols[c]] + lambda * step[c];
            if (finite_residual(w.trial)) break;
            if (halving == 30) {
                problem = "every Newton step leads to a non-finite residual";
                return NewtonResult::Failed;
            }
            lambda *= 0.5;
        }
        double worst = 0.0;
        size_t worst_col = 0;
        for (size_t c = 0; c < na; ++c) {
            const double size = std::max(std::fabs(w.trial[cols[c]]), magnitude_[cols[c]]);
            const double scale = options_.rtol * size + atol_[cols[c]];
            const double change = std::fabs(lambda * step[c]) / scale;
            if (!(change <= worst)) {
                worst = change;
                worst_col = c;
            }
        }
        y.swap(w.trial);
        // The error left after this step is about rate/(1 - rate) times the
        // step, with the contraction rate of the chord iterations so far.
        // A rate is trusted no lower than 0.05, so that one step is taken as
        // the last only from a guess already near the tolerance.
        if (previous < std::numeric_limits<double>::infinity()) w.rate = worst / previous;
        const double rate = std::max(w.rate, 0.05);
        const double left = rate < 0.5 ? worst * rate / (1.0 - rate) : worst;
        if (lambda == 1.0 && (left <= 0.05 || worst == 0.0)) return NewtonResult::Converged;
        if (!(worst < 0.2 * previous) || lambda < 1.0) w.factored = false;
        previous = worst;
        problem = "Newton's method did not converge; largest change in \"" + sys_.unknown_names()[cols[worst_col]] + "\"";
    }
    return NewtonResult::Failed;
}

// The modes just after t: the state moved on by a tiny step along its
// derivative, the algebraic unknowns solved there. Also gives the
// algebraic unknowns' derivatives by the same difference.
std::vector<int32_t> Integration::probe(double t, std::vector<double>& y, std::vector<double>& yp,
                                        const std::vector<int32_t>& modes, std::vector<double>* ahead_out) const
{
    sys_.derivatives(t, y.data(), modes.data(), yp.data());
    std::vector<double> ahead = y;
    for (size_t k : sys_.differential_unknowns()) ahead[k] += delta_ * yp[k];
    std::vector<int32_t> after = modes;
    try {
        solve_algebraic(t + delta_, ahead, modes);
        for (size_t k : sys_.algebraic_unknowns()) yp[k] = (ahead[k] - y[k]) / delta_;
        sys_.modes(t + delta_, ahead.data(), modes.data(), after.data());
    } catch (const SimError&) {
        for (size_t k : sys_.algebraic_unknowns()) yp[k] = 0.0;
        sys_.modes(t, y.data(), modes.data(), after.data());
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
// would not see it cross.
double Integration::settle(double t, std::vector<double>& y, std::vector<double>& yp)
{
    std::vector<int32_t> previous; // the flags of the iteration before
    std::vector<double> entered;   // where they led: inside the region of the current flags
    for (int iteration = 0;; ++iteration) {
        solve_algebraic(t, y, modes_);
        std::vector<double> ahead;
        std::vector<int32_t> next = probe(t, y, yp, modes_, &ahead);
        if (next == modes_) return t;
        if (next == previous || iteration == 8) {
            y = entered;
            t += delta_;
            solve_algebraic(t, y, modes_);
            probe(t, y, yp, modes_);
            return t;
        }
        previous = modes_;
        entered = std::move(ahead);
        modes_ = next;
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
    for (size_t k : sys_.algebraic_unknowns()) atol_[k] = std::max(options_.rtol * magnitude_[k], kTinyAtol);
}

void Integration::restart(double t, const std::vector<double>& y, const std::vector<double>& yp)
{
    add_counters();
    while (next_bp_ + 1 < breakpoints_.size() && breakpoints_[next_bp_] <= t) ++next_bp_;
    std::copy(y.begin(), y.end(), N_VGetArrayPointer(yy_));
    std::copy(yp.begin(), yp.end(), N_VGetArrayPointer(yp_));
    check(IDAReInit(ida_, t, yy_, yp_), "IDAReInit");
    check(IDASetStopTime(ida_, breakpoints_[next_bp_]), "IDASetStopTime");
}

void Integration::record(double t, const double* y, Trajectory::RowKind kind, bool consistent)
{
    std::vector<double> point(y, y + n_);
    if (!consistent) {
        // Interpolated algebraic values are made consistent with the states.
        try {
            solve_algebraic(t, point, modes_);
        } catch (const SimError&) {
            point.assign(y, y + n_);
        }
    }
    for (size_t k = 0; k < n_; ++k) magnitude_[k] = std::max(magnitude_[k], std::fabs(point[k]));
    update_tolerances();
    out_.values.push_back(t);
    out_.values.insert(out_.values.end(), point.begin(), point.end());
    out_.kind.push_back(kind);
}

// Returns the time the solver restarts from.
double Integration::handle_event(double t)
{
    Event ev;
    ev.t = t;
    std::vector<int> found(sys_.n_zc(), 0);
    IDAGetRootInfo(ida_, found.data());
    for (size_t k = 0; k < found.size(); ++k)
        if (found[k]) ev.signals.push_back(static_cast<int>(k));
    ev.before = modes_;
    std::vector<double> y(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_), yp(n_, 0.0);
    record(t, y.data(), Trajectory::BeforeEvent, false);
    const double t_after = settle(t, y, yp);
    sys_.verify(t_after, y.data(), modes_.data());
    ev.after = modes_;
    record(t_after, y.data(), Trajectory::AfterEvent, true);
    ++out_.stats.events;
    if (out_.stats.events > options_.max_events)
        throw SimError("more than " + std::to_string(options_.max_events) + " events by t = " + number(t));
    same_time_events_ = (t - last_event_t_ <= 1e-12 * options_.t_end) ? same_time_events_ + 1 : 0;
    last_event_t_ = t;
    if (same_time_events_ > 100)
        throw SimError("the mode flags chatter at t = " + number(t) + ": more than 100 events without time advancing");
    if (ev.after != ev.before) {
        ++out_.stats.mode_changes;
        restart(t_after, y, yp);
    }
    out_.events.push_back(std::move(ev));
    return t_after;
}

void Integration::fail(int flag, double t)
{
    char* name = IDAGetReturnFlagName(flag);
    std::string text = name ? name : "unknown";
    std::free(name);
    throw SimError("the solver failed at t = " + number(t) + " (" + text + ")" +
                   (solver_message_.empty() ? "" : ": " + solver_message_));
}

Trajectory Integration::run()
{
    const auto start = std::chrono::steady_clock::now();

    // ---- consistent start: states by the naming convention, then the rest ----
    std::vector<double> y(n_, 0.0), yp(n_, 0.0);
    sys_.initial_values(y, &out_.initial_from);
    sys_.modes(0.0, y.data(), modes_.data(), modes_.data());
    const double t_start = settle(0.0, y, yp);
    sys_.verify(t_start, y.data(), modes_.data());
    out_.initial_modes = modes_;
    record(0.0, y.data(), Trajectory::Output, true);

    // ---- solver ----
    yy_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    yp_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    id_ = N_VNew_Serial(static_cast<sunindextype>(n_), ctx_);
    for (N_Vector v : {yy_, yp_, id_}) N_VEnableFusedOps_Serial(v, SUNTRUE);
    std::copy(y.begin(), y.end(), N_VGetArrayPointer(yy_));
    std::copy(yp.begin(), yp.end(), N_VGetArrayPointer(yp_));
    for (size_t k = 0; k < n_; ++k) N_VGetArrayPointer(id_)[k] = sys_.differential(k) ? 1.0 : 0.0;
    ida_ = IDACreate(ctx_);
    check(IDASetErrHandlerFn(ida_, error_fn, this), "IDASetErrHandlerFn");
    check(IDAInit(ida_, residual_fn, t_start, yy_, yp_), "IDAInit");
    check(IDASetUserData(ida_, this), "IDASetUserData");
    check(IDAWFtolerances(ida_, weights_fn), "IDAWFtolerances");
    check(IDASetId(ida_, id_), "IDASetId");
    const bool has_states = !sys_.differential_unknowns().empty();
    if (has_states && !sys_.algebraic_unknowns().empty()) check(IDASetSuppressAlg(ida_, SUNTRUE), "IDASetSuppressAlg");
    linear_ = std::make_unique<LinearSolver>(sys_.jacobian_pattern(), yy_, ctx_);
    check(IDASetLinearSolver(ida_, linear_->solver(), linear_->matrix()), "IDASetLinearSolver");
    check(IDASetJacFn(ida_, jacobian_fn), "IDASetJacFn");
    if (sys_.n_zc() > 0) check(IDARootInit(ida_, static_cast<int>(sys_.n_zc()), root_fn), "IDARootInit");
    check(IDASetMaxNumSteps(ida_, options_.max_steps), "IDASetMaxNumSteps");

    const double scale = sys_.time_scale();
    for (double b : sys_.breakpoints(options_.t_end))
        if (b > 0 && b < options_.t_end) breakpoints_.push_back(b);
    double hmax = options_.max_step > 0 ? options_.max_step : options_.t_end / 50.0;
    if (options_.max_step <= 0 && scale > 0) hmax = std::min(hmax, scale / 25.0);
    check(IDASetMaxStep(ida_, hmax), "IDASetMaxStep");
    breakpoints_.push_back(options_.t_end);
    std::sort(breakpoints_.begin(), breakpoints_.end());
    breakpoints_.erase(std::unique(breakpoints_.begin(), breakpoints_.end()), breakpoints_.end());
    check(IDASetStopTime(ida_, breakpoints_[0]), "IDASetStopTime");

    // ---- integrate from output to output, stopping at events and breakpoints ----
    const std::vector<double>& times = options_.times;
    const int points = times.empty() ? options_.points : static_cast<int>(times.size());
    auto output_time = [&](int j) {
        if (!times.empty()) return times[static_cast<size_t>(std::min(j, points) - 1)];
        return j >= points ? options_.t_end : options_.t_end * j / points;
    };
    int k = 1;
    double tout = output_time(k);
    double last_t = -1.0;
    int stalled = 0;
    while (k <= points) {
        const double target = std::min(tout, breakpoints_[next_bp_]);
        double tret = 0.0;
        const int flag = IDASolve(ida_, target, &tret, yy_, yp_, IDA_NORMAL);
        if (flag < 0) fail(flag, tret);
        stalled = tret > last_t ? 0 : stalled + 1;
        last_t = tret;
        if (options_.progress) {
            long steps = 0;
            IDAGetNumSteps(ida_, &steps);
            options_.progress(tret, options_.t_end, steps);
        }
        if (stalled > 1000) throw SimError("the solver makes no progress at t = " + number(tret));
        if (flag == IDA_ROOT_RETURN) {
            const double t_after = handle_event(tret);
            // An event at (or just before) an output time stands for that output.
            while (k <= points && tout <= t_after) tout = output_time(++k);
            continue;
        }
        if (tret >= tout) {
            record(tret, N_VGetArrayPointer(yy_), Trajectory::Output, false);
            tout = output_time(++k);
        }
        // At a breakpoint the solver may report success rather than its stop.
        const bool at_breakpoint = flag == IDA_TSTOP_RETURN || tret >= breakpoints_[next_bp_];
        if (at_breakpoint && next_bp_ + 1 < breakpoints_.size()) {
            ++next_bp_;
            ++out_.stats.restarts;
            std::vector<double> yr(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_), ypr(n_, 0.0);
            const double t_after = settle(tret, yr, ypr);
            restart(t_after, yr, ypr);
            while (k <= points && tout <= t_after) tout = output_time(++k);
        }
    }
    add_counters();
    out_.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::move(out_);
}

} // namespace

Trajectory simulate(const DaeSystem& system, const SolverOptions& options)
{
    Integration integration(system, options);
    return integration.run();
}

} // namespace memsim
