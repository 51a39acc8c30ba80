#include "transient.h"

#include <idas/idas.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <klu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "run_limits.h"
#include "simulator.h"

namespace memcircuit {

using memsim::SimError;
using memsim::Trajectory;

namespace {

// Events keep the flags before and after only for circuits this small.
constexpr size_t kKeptFlags = 64;

std::string number(double v)
{
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

class Run {
public:
    Run(DaeSystem& system, const TransientOptions& options, const RowSink& sink)
        : sys_(system), opt_(options), sink_(sink), n_(system.size())
    {
        if (!(opt_.t_end > 0) || opt_.t_start < 0 || opt_.t_start >= opt_.t_end || !(opt_.rtol > 0))
            throw SimError("the run needs t_end > 0, 0 <= t_start < t_end and rtol > 0");
        if (opt_.t_end < memsim::kMinEndTime)
            throw SimError("the end time " + number(opt_.t_end) + " s is shorter than the solver can resolve (at least " +
                           number(memsim::kMinEndTime) + " s); give a longer TSTOP on the .tran card");
        if (n_ == 0) throw SimError("the circuit has no unknowns");
        delta_ = 1e-9 * opt_.t_end;
        magnitude_.assign(n_, 0.0);
        atol_.resize(n_);
        for (size_t k = 0; k < n_; ++k) atol_[k] = sys_.atol(k);
        diff_.resize(n_);
        for (size_t k = 0; k < n_; ++k) diff_[k] = sys_.differential(k);
        values_.resize(sys_.pattern().nnz());
    }
    ~Run()
    {
        if (ida_) IDAFree(&ida_);
        if (linsol_) SUNLinSolFree(linsol_);
        if (matrix_) SUNMatDestroy(matrix_);
        for (N_Vector v : {yy_, yp_, id_})
            if (v) N_VDestroy(v);
        if (ctx_) SUNContext_Free(&ctx_);
        if (klu_numeric_) klu_l_free_numeric(&klu_numeric_, &klu_common_);
        if (klu_symbolic_) klu_l_free_symbolic(&klu_symbolic_, &klu_common_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    TransientResult run();

private:
    // ---- callbacks ----
    static int residual_fn(sunrealtype t, N_Vector yy, N_Vector yp, N_Vector rr, void* data)
    {
        auto* self = static_cast<Run*>(data);
        return self->sys_.residual(t, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), N_VGetArrayPointer(rr)) ? 0 : 1;
    }
    static int sparse_jacobian_fn(sunrealtype t, sunrealtype cj, N_Vector yy, N_Vector, N_Vector, SUNMatrix jac, void* data,
                                  N_Vector, N_Vector, N_Vector)
    {
        auto* self = static_cast<Run*>(data);
        // The solver zeroes the whole matrix, index arrays included, before each call.
        const SparsePattern& p = self->sys_.pattern();
        std::copy(p.colptr.begin(), p.colptr.end(), SM_INDEXPTRS_S(jac));
        std::copy(p.rowind.begin(), p.rowind.end(), SM_INDEXVALS_S(jac));
        return self->sys_.jacobian(t, N_VGetArrayPointer(yy), cj, SM_DATA_S(jac)) ? 0 : 1;
    }
    static int dense_jacobian_fn(sunrealtype t, sunrealtype cj, N_Vector yy, N_Vector, N_Vector, SUNMatrix jac, void* data,
                                 N_Vector, N_Vector, N_Vector)
    {
        auto* self = static_cast<Run*>(data);
        if (!self->sys_.jacobian(t, N_VGetArrayPointer(yy), cj, self->values_.data())) return 1;
        const SparsePattern& p = self->sys_.pattern();
        double* d = SM_DATA_D(jac);
        std::fill(d, d + self->n_ * self->n_, 0.0);
        for (size_t c = 0; c < self->n_; ++c)
            for (int64_t k = p.colptr[c]; k < p.colptr[c + 1]; ++k)
                d[static_cast<size_t>(p.rowind[static_cast<size_t>(k)]) + c * self->n_] = self->values_[static_cast<size_t>(k)];
        return 0;
    }
    // The signals are taken at consistent points: between steps the
    // interpolated algebraic unknowns are not error-controlled, so they are
    // solved again from the interpolated states there.
    static int root_fn(sunrealtype t, N_Vector yy, N_Vector yp, sunrealtype* g, void* data)
    {
        auto* self = static_cast<Run*>(data);
        sunrealtype tcur = 0.0;
        IDAGetCurrentTime(self->ida_, &tcur);
        if (t == tcur) {
            self->sys_.roots(t, N_VGetArrayPointer(yy), g);
            return 0;
        }
        std::vector<double>& y = self->work_root_;
        std::vector<double>& ypr = self->work_root_p_;
        y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
        ypr.assign(N_VGetArrayPointer(yp), N_VGetArrayPointer(yp) + self->n_);
        std::string problem;
        if (!self->newton(t, y, ypr, problem)) y.assign(N_VGetArrayPointer(yy), N_VGetArrayPointer(yy) + self->n_);
        self->sys_.roots(t, y.data(), g);
        return 0;
    }
    // Error weights 1 / (rtol |y| + atol_k); algebraic unknowns take rtol
    // times the largest magnitude they have reached as their atol.
    static int weights_fn(N_Vector yy, N_Vector ewt, void* data)
    {
        auto* self = static_cast<Run*>(data);
        const double* y = N_VGetArrayPointer(yy);
        double* w = N_VGetArrayPointer(ewt);
        for (size_t k = 0; k < self->n_; ++k) w[k] = 1.0 / (self->opt_.rtol * std::fabs(y[k]) + self->atol_[k]);
        return 0;
    }
    static void error_fn(int, const char*, const char* function, char* msg, void* data)
    {
        static_cast<Run*>(data)->solver_message_ = std::string(function) + ": " + msg;
    }

    // Told in words of our own: the solver's texts and names are not shown.
    void check(int flag, const char*) const
    {
        if (flag < 0)
            throw SimError("the solver could not be set up (error code " + std::to_string(flag) +
                           "); the run's times or tolerances may be beyond what it can resolve");
    }
    void fail(int flag, double t)
    {
        sunrealtype next = 0.0;
        IDAGetCurrentStep(ida_, &next);
        throw SimError("the solver failed at t = " + number(t) + ": " + memsim::solver_failure_text(flag, next, opt_.max_steps) +
                       (flag == IDA_ILL_INPUT ? "; make the sources' shortest edges (TR, TF) longer"
                                              : "; try a smaller --rtol or a smaller TMAX on the .tran card"));
    }
    void consistent(double t, std::vector<double>& y, std::vector<double>& yp);
    bool newton(double t, std::vector<double>& y, std::vector<double>& yp, std::string& problem);
    double settle(double t, std::vector<double>& y, std::vector<double>& yp, const std::vector<int>& signals);
    void restart(double t, const std::vector<double>& y, const std::vector<double>& yp);
    void record(double t, const double* y, Trajectory::RowKind kind);
    void add_counters();

    DaeSystem& sys_;
    const TransientOptions& opt_;
    const RowSink& sink_;
    size_t n_;
    double delta_ = 0.0;
    std::vector<double> magnitude_, atol_, values_;
    std::vector<size_t> algebraic_;
    std::vector<double> breakpoints_;
    size_t next_bp_ = 0;
    TransientResult out_;
    std::string solver_message_;
    SUNContext ctx_ = nullptr;
    void* ida_ = nullptr;
    N_Vector yy_ = nullptr, yp_ = nullptr, id_ = nullptr;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver linsol_ = nullptr;
    klu_l_common klu_common_{};
    klu_l_symbolic* klu_symbolic_ = nullptr;
    klu_l_numeric* klu_numeric_ = nullptr;
    std::vector<int32_t> factored_modes_; // the flags the kept factors were made with
    bool started_ = false;                // the solver has taken steps
    double chord_rate_ = 1.0;             // contraction of the kept factors in the last call (1: unknown)
    std::vector<char> diff_;              // differential(k) of every unknown
    std::vector<double> work_res_, work_j0_, work_j1_, work_step_, work_out_, work_out_p_, work_root_, work_root_p_;
};

void Run::add_counters()
{
    using Counter = int (*)(void*, long*);
    static const std::pair<Counter, long memsim::SimStats::*> counters[] = {
        {IDAGetNumSteps, &memsim::SimStats::steps},
        {IDAGetNumResEvals, &memsim::SimStats::residual_evals},
        {IDAGetNumJacEvals, &memsim::SimStats::jacobian_evals},
        {IDAGetNumNonlinSolvIters, &memsim::SimStats::nonlinear_iterations},
        {IDAGetNumErrTestFails, &memsim::SimStats::error_test_failures},
        {IDAGetNumNonlinSolvConvFails, &memsim::SimStats::convergence_failures},
    };
    for (const auto& [get, field] : counters) {
        long v = 0;
        get(ida_, &v);
        out_.stats.*field += v;
    }
}

// Algebraic unknowns solved and every derivative computed at t for the
// states in y, with the flags held: Newton's method on F(t, y, y') = 0 in
// the algebraic unknowns and the derivatives of the differential ones,
// factored by KLU over the system's pattern. Where a start of zero leaves
// the Jacobian singular (a resistance unknown at 0 multiplying a current at
// 0), zero algebraic unknowns are tried at 1 and at 0.37 instead.
void Run::consistent(double t, std::vector<double>& y, std::vector<double>& yp)
{
    std::string problem;
    for (double guess : {0.0, 1.0, 0.37}) {
        std::vector<double> ty = y, typ = yp;
        if (guess != 0.0)
            for (size_t k : algebraic_)
                if (ty[k] == 0.0) ty[k] = guess;
        if (newton(t, ty, typ, problem)) {
            y.swap(ty);
            yp.swap(typ);
            for (size_t k : algebraic_) yp[k] = 0.0;
            return;
        }
    }
    throw SimError("no consistent point at t = " + number(t) + ": " + problem);
}

bool Run::newton(double t, std::vector<double>& y, std::vector<double>& yp, std::string& problem)
{
    const SparsePattern& p = sys_.pattern();
    auto* colptr = const_cast<SuiteSparse_long*>(reinterpret_cast<const SuiteSparse_long*>(p.colptr.data()));
    auto* rowind = const_cast<SuiteSparse_long*>(reinterpret_cast<const SuiteSparse_long*>(p.rowind.data()));
    std::vector<double>& res = work_res_;
    res.resize(n_);
    auto finite = [&](const std::vector<double>& a, const std::vector<double>& b) { return sys_.residual(t, a.data(), b.data(), res.data()); };
    if (!finite(y, yp)) {
        problem = "the equations give a non-finite residual at the start values";
        return false;
    }
    if (!klu_symbolic_) {
        klu_l_defaults(&klu_common_);
        klu_common_.ordering = 1; // COLAMD, as for the solver's own factors
        klu_symbolic_ = klu_l_analyze(static_cast<SuiteSparse_long>(n_), colptr, rowind, &klu_common_);
        if (!klu_symbolic_) throw SimError("the sparse factorisation cannot analyse the circuit's pattern");
    }
    // Columns: dF/dy for an algebraic unknown, dF/dy' for a differential one.
    auto factor = [&]() {
        std::vector<double>& j0 = work_j0_;
        std::vector<double>& j1 = work_j1_;
        j0.resize(p.nnz());
        j1.resize(p.nnz());
        if (!sys_.jacobian(t, y.data(), 0.0, j0.data()) || !sys_.jacobian(t, y.data(), 1.0, j1.data())) {
            problem = "the Jacobian is not finite";
            return false;
        }
        for (size_t c = 0; c < n_; ++c)
            if (diff_[c])
                for (int64_t k = p.colptr[c]; k < p.colptr[c + 1]; ++k)
                    j0[static_cast<size_t>(k)] = j1[static_cast<size_t>(k)] - j0[static_cast<size_t>(k)];
        // The pivot order of the last factors is kept while it serves (KLU's refactor).
        if (klu_numeric_ && klu_l_refactor(colptr, rowind, j0.data(), klu_symbolic_, klu_numeric_, &klu_common_) &&
            klu_common_.status == KLU_OK && klu_l_rcond(klu_symbolic_, klu_numeric_, &klu_common_) && klu_common_.rcond > 1e-12) {
            factored_modes_ = sys_.modes();
            return true;
        }
        if (klu_numeric_) klu_l_free_numeric(&klu_numeric_, &klu_common_);
        klu_numeric_ = klu_l_factor(colptr, rowind, j0.data(), klu_symbolic_, &klu_common_);
        factored_modes_ = sys_.modes();
        if (!klu_numeric_ || klu_common_.status == KLU_SINGULAR) {
            if (klu_numeric_) klu_l_free_numeric(&klu_numeric_, &klu_common_);
            problem = "the equations are singular there (is a node left without a DC path, or is there a loop of voltage sources?)";
            return false;
        }
        return true;
    };
    // Chord iterations: the factors are kept, across calls too, while the
    // steps shrink fast; otherwise they are made again at the current point.
    bool fresh = false;
    if (!klu_numeric_ || factored_modes_ != sys_.modes()) {
        if (!factor()) return false;
        fresh = true;
    }
    auto norm = [](const std::vector<double>& r) {
        double sum = 0.0;
        for (double v : r) sum += v * v;
        return std::sqrt(sum);
    };
    std::vector<double>& step = work_step_;
    step.resize(n_);
    std::vector<double> ty, typ;
    double previous = std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < 60; ++iteration) {
        for (size_t k = 0; k < n_; ++k) step[k] = -res[k];
        klu_l_solve(klu_symbolic_, klu_numeric_, static_cast<SuiteSparse_long>(n_), 1, step.data(), &klu_common_);
        // After a few full steps, damped ones: the residual must shrink (a
        // kink in a device law otherwise makes full steps jump back and
        // forth across it).
        const bool damped = iteration >= 8;
        const double before = norm(res);
        double lambda = 1.0;
        for (int halving = 0;; ++halving) {
            ty = y;
            typ = yp;
            for (size_t k = 0; k < n_; ++k) (diff_[k] ? typ : ty)[k] += lambda * step[k];
            if (finite(ty, typ) && (!damped || norm(res) <= (1.0 - 1e-4 * lambda) * before || halving >= 10)) break;
            if (halving == 30) {
                problem = "every Newton step leads to a non-finite residual";
                return false;
            }
            lambda *= 0.5;
        }
        double worst = 0.0;
        for (size_t k = 0; k < n_; ++k) {
            const bool d = diff_[k];
            const double z = d ? typ[k] : ty[k];
            const double scale = opt_.rtol * std::fabs(z) + (d ? atol_[k] / opt_.t_end : atol_[k]);
            worst = std::max(worst, std::fabs(lambda * step[k]) / scale);
        }
        y.swap(ty);
        yp.swap(typ);
        // Converged when the error left is small: after a step with fresh
        // factors it is of second order; with kept factors it is about
        // rate/(1 - rate) times the step, for the contraction seen.
        // The first step with kept factors takes the rate seen in the call before.
        const double rate = previous < std::numeric_limits<double>::infinity() ? worst / previous : fresh ? 1.0
                                                                                                          : chord_rate_;
        if (previous < std::numeric_limits<double>::infinity()) chord_rate_ = std::max(rate, 0.05);
        if ((lambda == 1.0 || damped) && (worst == 0.0 || (fresh && worst <= 1e-3) || (rate < 0.5 && worst * rate / (1.0 - rate) <= 1e-3)))
            return true;
        if (!(worst < 0.2 * previous) || lambda < 1.0) {
            if (!fresh || lambda < 1.0) {
                if (!factor()) return false;
                fresh = true;
                chord_rate_ = 1.0;
                previous = std::numeric_limits<double>::infinity();
                continue;
            }
        }
        fresh = false;
        previous = worst;
    }
    problem = "Newton's method did not converge";
    return false;
}

// Consistent point at t with the flags the trajectory takes on leaving t:
// the flags of the groups owning `signals` (every group when empty) are
// taken a tiny step ahead along the derivatives, until they hold. When they
// flip back and forth (each side's dynamics lead into the other, as at a
// bound a relaxation rule holds a state at), the restart is made that tiny
// step later inside the region entered, so that no signal starts at zero.
// Returns the time to restart from.
double Run::settle(double t, std::vector<double>& y, std::vector<double>& yp, const std::vector<int>& signals)
{
    std::vector<int32_t> previous;
    std::vector<double> entered;
    for (int iteration = 0;; ++iteration) {
        consistent(t, y, yp);
        // A tiny step ahead: the states moved along their derivatives, the
        // algebraic unknowns solved there (a signal such as the drive's sign
        // starts at zero and only shows its side there).
        std::vector<double> ahead = y, ahead_p = yp;
        for (size_t k = 0; k < n_; ++k)
            if (diff_[k]) ahead[k] += delta_ * yp[k];
        try {
            consistent(t + delta_, ahead, ahead_p);
            for (size_t k : algebraic_) yp[k] = (ahead[k] - y[k]) / delta_;
        } catch (const SimError&) {
            ahead = y;
        }
        const std::vector<int32_t> held = sys_.modes();
        if (!sys_.update_modes(t + delta_, ahead.data(), signals)) return t;
        if (sys_.modes() == previous || iteration == 8) {
            sys_.set_modes(held);
            y = entered;
            t += delta_;
            consistent(t, y, yp);
            return t;
        }
        previous = held;
        entered = std::move(ahead);
    }
}

void Run::restart(double t, const std::vector<double>& y, const std::vector<double>& yp)
{
    add_counters();
    // The first step after a restart: a tenth of the last one (the solver's
    // own guess from the derivatives is far smaller in a large circuit
    // where one device switched, and the climb back costs steps).
    sunrealtype last = 0.0;
    if (started_ && IDAGetLastStep(ida_, &last) == IDA_SUCCESS && last > 0) last *= 0.1;
    while (next_bp_ + 1 < breakpoints_.size() && breakpoints_[next_bp_] <= t) ++next_bp_;
    std::copy(y.begin(), y.end(), N_VGetArrayPointer(yy_));
    std::copy(yp.begin(), yp.end(), N_VGetArrayPointer(yp_));
    check(IDAReInit(ida_, t, yy_, yp_), "IDAReInit");
    if (last > 0) check(IDASetInitStep(ida_, last), "IDASetInitStep");
    started_ = true;
    check(IDASetStopTime(ida_, breakpoints_[next_bp_]), "IDASetStopTime");
}

void Run::record(double t, const double* y, Trajectory::RowKind kind)
{
    for (size_t k : algebraic_) {
        magnitude_[k] = std::max(magnitude_[k], std::fabs(y[k]));
        atol_[k] = std::max(sys_.atol(k), opt_.rtol * magnitude_[k]);
    }
    sink_(t, y, kind);
}

TransientResult Run::run()
{
    const auto clock = std::chrono::steady_clock::now();
    for (size_t k = 0; k < n_; ++k)
        if (!sys_.differential(k)) algebraic_.push_back(k);

    breakpoints_ = sys_.breakpoints(opt_.t_end);
    breakpoints_.push_back(opt_.t_end);

    // ---- solver ----
    if (SUNContext_Create(nullptr, &ctx_) != 0) throw SimError("cannot create the solver context");
    const auto len = static_cast<sunindextype>(n_);
    yy_ = N_VNew_Serial(len, ctx_);
    yp_ = N_VNew_Serial(len, ctx_);
    id_ = N_VNew_Serial(len, ctx_);
    std::vector<double> y, yp(n_, 0.0);
    sys_.start(y);
    std::copy(y.begin(), y.end(), N_VGetArrayPointer(yy_));
    N_VConst(0.0, yp_);
    for (size_t k = 0; k < n_; ++k) N_VGetArrayPointer(id_)[k] = sys_.differential(k) ? 1.0 : 0.0;
    ida_ = IDACreate(ctx_);
    check(IDASetErrHandlerFn(ida_, error_fn, this), "IDASetErrHandlerFn");
    check(IDAInit(ida_, residual_fn, 0.0, yy_, yp_), "IDAInit");
    check(IDASetUserData(ida_, this), "IDASetUserData");
    check(IDAWFtolerances(ida_, weights_fn), "IDAWFtolerances");
    check(IDASetId(ida_, id_), "IDASetId");
    if (algebraic_.size() < n_ && !algebraic_.empty()) check(IDASetSuppressAlg(ida_, SUNTRUE), "IDASetSuppressAlg");
    const SparsePattern& p = sys_.pattern();
    out_.sparse = n_ >= opt_.dense_below;
    if (out_.sparse) {
        matrix_ = SUNSparseMatrix(len, len, static_cast<sunindextype>(p.nnz()), CSC_MAT, ctx_);
        std::copy(p.colptr.begin(), p.colptr.end(), SM_INDEXPTRS_S(matrix_));
        std::copy(p.rowind.begin(), p.rowind.end(), SM_INDEXVALS_S(matrix_));
        linsol_ = SUNLinSol_KLU(yy_, matrix_, ctx_);
        if (!linsol_) throw SimError("cannot create the sparse linear solver");
        // COLAMD orders a crossbar's pattern with less fill than AMD (a 32x32
        // array runs 2.5 times faster).
        check(SUNLinSol_KLUSetOrdering(linsol_, 1), "SUNLinSol_KLUSetOrdering");
        check(IDASetLinearSolver(ida_, linsol_, matrix_), "IDASetLinearSolver");
        check(IDASetJacFn(ida_, sparse_jacobian_fn), "IDASetJacFn");
    } else {
        matrix_ = SUNDenseMatrix(len, len, ctx_);
        linsol_ = SUNLinSol_Dense(yy_, matrix_, ctx_);
        check(IDASetLinearSolver(ida_, linsol_, matrix_), "IDASetLinearSolver");
        check(IDASetJacFn(ida_, dense_jacobian_fn), "IDASetJacFn");
    }
    if (sys_.n_roots() > 0) check(IDARootInit(ida_, static_cast<int>(sys_.n_roots()), root_fn), "IDARootInit");
    check(IDASetMaxNumSteps(ida_, opt_.max_steps), "IDASetMaxNumSteps");
    double hmax = opt_.max_step > 0 ? opt_.max_step : opt_.t_end / 50.0;
    if (opt_.max_step <= 0 && sys_.time_scale() > 0) hmax = std::min(hmax, sys_.time_scale() / 25.0);
    check(IDASetMaxStep(ida_, hmax), "IDASetMaxStep");

    // ---- consistent start: flags from the start values, then settled ----
    sys_.update_modes(0.0, y.data(), {});
    const double t0 = settle(0.0, y, yp, {});
    const double step = opt_.t_step > 0 ? opt_.t_step : opt_.t_end / 400.0;
    if (opt_.t_start == 0.0) record(0.0, y.data(), Trajectory::Output);
    restart(t0, y, yp);

    // ---- from output to output, stopping at events and breakpoints ----
    const long points = std::max(1L, std::lround(std::ceil((opt_.t_end - opt_.t_start) / step - 1e-9)));
    auto output_time = [&](long j) { return j >= points ? opt_.t_end : opt_.t_start + step * static_cast<double>(j); };
    long k = opt_.t_start == 0.0 ? 1 : 0;
    double tout = output_time(k);
    while (tout <= t0 && k <= points) tout = output_time(++k);
    double last_t = -1.0;
    int stalled = 0;
    long events = 0, recoveries = 0;
    while (k <= points) {
        const double target = std::min(tout, breakpoints_[next_bp_]);
        double tret = 0.0;
        const int flag = IDASolve(ida_, target, &tret, yy_, yp_, IDA_NORMAL);
        if (flag == IDA_ILL_INPUT && solver_message_.find("very near") != std::string::npos && recoveries < 1000) {
            // Two roots at and very near one time (a signal hovering at zero,
            // as a state sliding along a bound): the flags of every group are
            // settled at the time reached and the solver restarts there.
            ++recoveries;
            solver_message_.clear();
            sunrealtype tcur = 0.0;
            IDAGetCurrentTime(ida_, &tcur);
            std::vector<double> yr(n_), ypr(n_);
            N_Vector vy = N_VMake_Serial(static_cast<sunindextype>(n_), yr.data(), ctx_);
            N_Vector vyp = N_VMake_Serial(static_cast<sunindextype>(n_), ypr.data(), ctx_);
            IDAGetDky(ida_, tcur, 0, vy);
            IDAGetDky(ida_, tcur, 1, vyp);
            N_VDestroy(vy);
            N_VDestroy(vyp);
            const double t_after = settle(tcur, yr, ypr, {});
            restart(t_after, yr, ypr);
            while (k <= points && tout <= t_after) tout = output_time(++k);
            continue;
        }
        if (flag < 0) fail(flag, tret);
        stalled = tret > last_t ? 0 : stalled + 1;
        last_t = tret;
        if (stalled > 1000) throw SimError("the solver makes no progress at t = " + number(tret));
        if (flag == IDA_ROOT_RETURN) {
            memsim::Event ev;
            ev.t = tret;
            std::vector<int> found(sys_.n_roots(), 0);
            IDAGetRootInfo(ida_, found.data());
            for (size_t s = 0; s < found.size(); ++s)
                if (found[s]) ev.signals.push_back(static_cast<int>(s));
            // The consistent point at the crossing, then the flags the
            // crossed groups take a tiny step after it.
            std::vector<double> ye(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
            std::vector<double> ype(N_VGetArrayPointer(yp_), N_VGetArrayPointer(yp_) + n_);
            std::string problem;
            if (!newton(tret, ye, ype, problem)) ye.assign(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
            const std::vector<int32_t> before = sys_.modes();
            ++out_.stats.events;
            if (++events > opt_.max_events)
                throw SimError("more than " + std::to_string(opt_.max_events) + " events by t = " + number(tret));
            std::vector<double> ya = ye, ypa = ype;
            const double t_after = settle(tret, ya, ypa, ev.signals);
            if (sys_.modes() != before) {
                if (before.size() <= kKeptFlags) {
                    ev.before = before;
                    ev.after = sys_.modes();
                }
                record(tret, ye.data(), Trajectory::BeforeEvent);
                record(t_after, ya.data(), Trajectory::AfterEvent);
                ++out_.stats.mode_changes;
                restart(t_after, ya, ypa);
                while (k <= points && tout <= t_after) tout = output_time(++k);
            }
            out_.events.push_back(std::move(ev));
            continue;
        }
        if (tret >= tout) {
            // The interpolated algebraic unknowns are not error-controlled:
            // they are solved again from the interpolated states.
            std::vector<double>& yo = work_out_;
            std::vector<double>& ypo = work_out_p_;
            yo.assign(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
            ypo.assign(N_VGetArrayPointer(yp_), N_VGetArrayPointer(yp_) + n_);
            std::string problem;
            if (!newton(tret, yo, ypo, problem)) yo.assign(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
            record(tret, yo.data(), Trajectory::Output);
            tout = output_time(++k);
        }
        const bool at_breakpoint = flag == IDA_TSTOP_RETURN || tret >= breakpoints_[next_bp_];
        if (at_breakpoint && next_bp_ + 1 < breakpoints_.size()) {
            ++next_bp_;
            ++out_.stats.restarts;
            std::vector<double> yr(N_VGetArrayPointer(yy_), N_VGetArrayPointer(yy_) + n_);
            std::vector<double> ypr(N_VGetArrayPointer(yp_), N_VGetArrayPointer(yp_) + n_);
            const double t_after = settle(tret, yr, ypr, {});
            restart(t_after, yr, ypr);
            while (k <= points && tout <= t_after) tout = output_time(++k);
        }
    }
    add_counters();
    out_.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
    return std::move(out_);
}

} // namespace

TransientResult integrate(DaeSystem& system, const TransientOptions& options, const RowSink& sink)
{
    Run run(system, options, sink);
    return run.run();
}

} // namespace memcircuit
