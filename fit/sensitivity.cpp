#include "sensitivity.h"

#include <idas/idas.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "newton_test.h"

namespace memfit {

namespace {

// The solver's name of a return flag (it hands out a string of its own to free).
std::string flag_name(int flag)
{
    char* name = IDAGetReturnFlagName(flag);
    std::string out = name ? name : "flag " + std::to_string(flag);
    std::free(name);
    return out;
}

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

// Dense d(res)/dy + cj d(res)/dy' from the system's pattern-ordered values.
void dense_jacobian(const memsim::TestCircuit& c, double t, const double* y, double cj, const int32_t* modes,
                    std::vector<double>& values, Matrix& out)
{
    const memsim::SparsityPattern& p = c.jacobian_pattern();
    values.resize(p.nonzeros());
    c.jacobian(t, y, cj, modes, values.data());
    out.setZero(static_cast<long>(c.size()), static_cast<long>(c.size()));
    for (size_t col = 0; col < p.n; ++col)
        for (int64_t k = p.col_start[col]; k < p.col_start[col + 1]; ++k)
            out(p.row_index[static_cast<size_t>(k)], static_cast<long>(col)) = values[static_cast<size_t>(k)];
}

class Driver {
public:
    explicit Driver(const SensitivityProblem& pb) : pb_(pb), c_(*pb.circuit), n_(c_.size()), k_(pb.down.size())
    {
        modes_ = pb.run->initial_modes;
        if (modes_.size() < c_.n_modes()) modes_.resize(c_.n_modes(), 0);
        pres_.resize(n_);
        peak_.resize(n_);
        for (auto* v : {&y_up_, &yp_up_, &y_dn_, &yp_dn_}) v->resize(n_);
        if (SUNContext_Create(nullptr, &ctx_) != 0) throw memsim::SimError("sensitivities: cannot create the solver context");
    }
    ~Driver()
    {
        if (ida_) IDAFree(&ida_);
        newton_.release();
        if (ls_) SUNLinSolFree(ls_);
        if (mat_) SUNMatDestroy(mat_);
        if (yS_) N_VDestroyVectorArray(yS_, static_cast<int>(k_));
        if (ypS_) N_VDestroyVectorArray(ypS_, static_cast<int>(k_));
        for (N_Vector v : {yy_, yp_, id_, atol_})
            if (v) N_VDestroy(v);
        if (ctx_) SUNContext_Free(&ctx_);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // False where the sensitivities would jump (see event()).
    bool run(std::vector<double>& out)
    {
        const memsim::Trajectory& tr = *pb_.run;
        const auto nn = static_cast<sunindextype>(n_);
        yy_ = N_VNew_Serial(nn, ctx_);
        yp_ = N_VNew_Serial(nn, ctx_);
        id_ = N_VNew_Serial(nn, ctx_);
        atol_ = N_VNew_Serial(nn, ctx_);
        double* y = N_VGetArrayPointer(yy_);
        double* yp = N_VGetArrayPointer(yp_);
        // The run's consistent start; its largest magnitudes set the error
        // weights of the algebraic unknowns, as in the run itself.
        for (size_t u = 0; u < n_; ++u) {
            y[u] = tr.at(0, u + 1);
            yp[u] = 0.0;
            double peak = 0;
            for (size_t r = 0; r < tr.rows(); ++r) peak = std::max(peak, std::fabs(tr.at(r, u + 1)));
            peak_[u] = peak;
            N_VGetArrayPointer(atol_)[u] = c_.differential(u) ? pb_.options.atol : std::max(pb_.options.rtol * peak, 1e-30);
            N_VGetArrayPointer(id_)[u] = c_.differential(u) ? 1.0 : 0.0;
        }
        c_.derivatives(0.0, y, modes_.data(), yp);

        yS_ = N_VCloneVectorArray(static_cast<int>(k_), yy_);
        ypS_ = N_VCloneVectorArray(static_cast<int>(k_), yy_);
        for (size_t j = 0; j < k_; ++j)
            for (size_t d = 0; d < c_.differential_unknowns().size(); ++d)
                N_VGetArrayPointer(yS_[j])[c_.differential_unknowns()[d]] = pb_.start[j][d];
        consistent_sensitivities(0.0);
        remember_sides(0.0);

        ida_ = IDACreate(ctx_);
        if (!ida_) throw memsim::SimError("sensitivities: cannot create the solver");
        check(IDASetErrHandlerFn(ida_, quiet, nullptr), "IDASetErrHandlerFn");
        check(IDAInit(ida_, residual_fn, 0.0, yy_, yp_), "IDAInit");
        check(IDASVtolerances(ida_, pb_.options.rtol, atol_), "IDASVtolerances");
        check(IDASetUserData(ida_, this), "IDASetUserData");
        check(IDASetId(ida_, id_), "IDASetId");
        // As in the run itself: the algebraic unknowns follow from the
        // states and take no part in the error test.
        if (!c_.differential_unknowns().empty()) check(IDASetSuppressAlg(ida_, SUNTRUE), "IDASetSuppressAlg");
        mat_ = SUNDenseMatrix(nn, nn, ctx_);
        ls_ = SUNLinSol_Dense(yy_, mat_, ctx_);
        check(IDASetLinearSolver(ida_, ls_, mat_), "IDASetLinearSolver");
        check(IDASetJacFn(ida_, jacobian_fn), "IDASetJacFn");
        // The same Newton convergence test as the run's (see newton_test.h).
        check(newton_.attach(ida_, yy_, ctx_), "IDASetNonlinearSolver");
        check(IDASetMaxNumSteps(ida_, pb_.options.max_steps), "IDASetMaxNumSteps");
        const double t_end = pb_.options.t_end;
        double hmax = pb_.options.max_step > 0 ? pb_.options.max_step : t_end / 50.0;
        if (pb_.options.max_step <= 0 && c_.time_scale() > 0) hmax = std::min(hmax, c_.time_scale() / 25.0);
        check(IDASetMaxStep(ida_, hmax), "IDASetMaxStep");
        check(IDASetStopTime(ida_, t_end), "IDASetStopTime");
        check(IDASensInit(ida_, static_cast<int>(k_), IDA_STAGGERED, sens_fn, yS_, ypS_), "IDASensInit");
        std::vector<double> pbar(pb_.scale);
        check(IDASetSensParams(ida_, nullptr, pbar.data(), nullptr), "IDASetSensParams");
        check(IDASensEEtolerances(ida_), "IDASensEEtolerances");
        check(IDASetSensErrCon(ida_, SUNTRUE), "IDASetSensErrCon");
        if (c_.n_zc() > 0) check(IDARootInit(ida_, static_cast<int>(c_.n_zc()), root_fn), "IDARootInit");

        const std::vector<double>& times = pb_.options.times;
        out.assign((times.size() + 1) * k_, 0.0);
        for (size_t j = 0; j < k_; ++j) out[j] = N_VGetArrayPointer(yS_[j])[pb_.unknown];
        long events = 0;
        for (size_t r = 0; r < times.size(); ++r) {
            double tret = 0;
            for (;;) {
                // Restarted at an event within rounding of this output time:
                // the solver cannot step there, nor need it.
                if (restarted_ && times[r] - restart_t_ <= 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(times[r])) break;
                const int flag = IDASolve(ida_, times[r], &tret, yy_, yp_, IDA_NORMAL);
                restarted_ = false;
                if (flag < 0) throw memsim::SimError("sensitivities: the solver failed at t = " + std::to_string(tret) + " (" + flag_name(flag) + ")");
                if (flag != IDA_ROOT_RETURN) break;
                if (++events > pb_.options.max_events) throw memsim::SimError("sensitivities: too many events");
                if (!event(tret)) return false;
            }
            check(IDAGetSens(ida_, &tret, yS_), "IDAGetSens");
            for (size_t j = 0; j < k_; ++j) out[(r + 1) * k_ + j] = N_VGetArrayPointer(yS_[j])[pb_.unknown];
        }
        return true;
    }

private:
    // A located crossing. Where the flags change, the sensitivities go on
    // unchanged only when the run does not jump: the states' derivatives
    // agree on both sides (so s does not jump either: its jump is the
    // difference of the derivatives times the crossing time's sensitivity);
    // the algebraic unknowns and their sensitivities follow from the states
    // under the new flags. Otherwise false.
    bool event(double t)
    {
        double* y = N_VGetArrayPointer(yy_);
        double* yp = N_VGetArrayPointer(yp_);
        std::vector<int32_t> next(modes_.size());
        c_.modes(t, y, modes_.data(), next.data());
        if (next == modes_) return true;
        check(IDAGetSens(ida_, &t, yS_), "IDAGetSens");
        const std::vector<size_t>& du = c_.differential_unknowns();
        if (du.empty()) return false;
        const double* atol = N_VGetArrayPointer(atol_);
        std::vector<double> before(yp, yp + n_), after(yp, yp + n_);
        c_.derivatives(t, y, modes_.data(), before.data());
        // The algebraic unknowns may jump with the flags (a window that
        // follows the sign of the current): solve them again under the new ones.
        const std::vector<int32_t> held = modes_;
        modes_ = next;
        const std::vector<size_t>& au = c_.algebraic_unknowns();
        bool solved = au.empty();
        for (int it = 0; it < 20 && !solved; ++it) {
            const Eigen::VectorXd step = algebraic_step(t, y, after.data());
            solved = true;
            for (size_t c = 0; c < au.size(); ++c) {
                y[au[c]] += step(static_cast<long>(c));
                solved = solved && std::fabs(step(static_cast<long>(c))) <= 1e-3 * (pb_.options.rtol * std::fabs(y[au[c]]) + atol[au[c]]);
            }
        }
        c_.derivatives(t, y, modes_.data(), after.data());
        modes_ = held;
        if (!solved) return false;
        // A jump dx' moves s by dx' times the crossing time's sensitivity,
        // at most about the run's length: negligible below 1e-4 of the state's size.
        for (size_t d : du)
            if (std::fabs(after[d] - before[d]) > 1e-6 * (std::fabs(after[d]) + std::fabs(before[d])) + 1e-4 * (peak_[d] + atol[d]) / pb_.options.t_end)
                return false;
        modes_ = next;
        for (size_t d : du) yp[d] = after[d];
        remember_sides(t);
        check(IDAReInit(ida_, t, yy_, yp_), "IDAReInit");
        restarted_ = true;
        restart_t_ = t;
        consistent_sensitivities(t);
        check(IDASensReInit(ida_, IDA_STAGGERED, yS_, ypS_), "IDASensReInit");
        return true;
    }

    // Newton step of the algebraic unknowns from the algebraic rows at a point, under the flags held.
    Eigen::VectorXd algebraic_step(double t, const double* y, const double* yp)
    {
        const std::vector<size_t>& au = c_.algebraic_unknowns();
        const std::vector<size_t>& ar = c_.algebraic_rows();
        std::vector<double> res(n_);
        c_.residual(t, y, yp, modes_.data(), res.data());
        Matrix jy, jyp;
        residual_jacobians(t, y, yp, jy, jyp);
        Matrix a(au.size(), au.size());
        Eigen::VectorXd b(static_cast<long>(au.size()));
        for (size_t r = 0; r < ar.size(); ++r) {
            b(static_cast<long>(r)) = -res[ar[r]];
            for (size_t c = 0; c < au.size(); ++c) a(static_cast<long>(r), static_cast<long>(c)) = jy(static_cast<long>(ar[r]), static_cast<long>(au[c]));
        }
        return a.fullPivLu().solve(b);
    }

    static int root_fn(sunrealtype t, N_Vector yy, N_Vector, sunrealtype* g, void* data)
    {
        auto* self = static_cast<Driver*>(data);
        if (!std::isfinite(t)) return -1; // the root search would not end
        self->c_.zero_crossings(t, N_VGetArrayPointer(yy), self->modes_.data(), g);
        for (size_t k = 0; k < self->c_.n_zc(); ++k)
            if (!std::isfinite(g[k])) return -1;
        // A signal at exactly zero (a current that is zero where the drive
        // ends, say) is taken a hair on the side it was last seen on: the
        // solver refuses to go on from a root where a signal stays at zero.
        memsim::hold_zero_signals(g, self->side_);
        return 0;
    }

    // The side of zero each signal is on at t, under the flags in force
    // (kept where a signal is at zero).
    void remember_sides(double t)
    {
        std::vector<double> g(c_.n_zc());
        side_.resize(g.size(), 0.0);
        c_.zero_crossings(t, N_VGetArrayPointer(yy_), modes_.data(), g.data());
        memsim::remember_signal_sides(g.data(), side_);
    }

    // Failures are reported by the return flags.
    static void quiet(int, const char*, const char*, char*, void*) { }

    static void check(int flag, const char* what)
    {
        if (flag < 0) throw memsim::SimError(std::string("sensitivities: ") + what + " failed (" + flag_name(flag) + ")");
    }

    // Consistent sensitivities at t from those of the states (in yS_): the
    // algebraic ones from the algebraic rows, the states' derivatives from
    // the differential rows, with the flags held now.
    void consistent_sensitivities(double t)
    {
        const double* y = N_VGetArrayPointer(yy_);
        const double* yp = N_VGetArrayPointer(yp_);
        Matrix jy, jyp;
        residual_jacobians(t, y, yp, jy, jyp);
        const std::vector<size_t>& du = c_.differential_unknowns();
        const std::vector<size_t>& au = c_.algebraic_unknowns();
        const std::vector<size_t>& ar = c_.algebraic_rows();
        std::vector<size_t> dr;
        for (size_t r = 0; r < n_; ++r)
            if (std::find(ar.begin(), ar.end(), r) == ar.end()) dr.push_back(r);
        for (size_t j = 0; j < k_; ++j) {
            Eigen::VectorXd s = Eigen::VectorXd::Zero(static_cast<long>(n_)), fp(static_cast<long>(n_));
            for (size_t d : du) s(static_cast<long>(d)) = N_VGetArrayPointer(yS_[j])[d];
            param_residual(j, t, y, yp, fp.data());
            if (!au.empty()) {
                Matrix a(au.size(), au.size());
                Eigen::VectorXd b(static_cast<long>(au.size()));
                for (size_t r = 0; r < ar.size(); ++r) {
                    double rhs = -fp(static_cast<long>(ar[r]));
                    for (size_t d : du) rhs -= jy(static_cast<long>(ar[r]), static_cast<long>(d)) * s(static_cast<long>(d));
                    b(static_cast<long>(r)) = rhs;
                    for (size_t c = 0; c < au.size(); ++c) a(static_cast<long>(r), static_cast<long>(c)) = jy(static_cast<long>(ar[r]), static_cast<long>(au[c]));
                }
                const Eigen::VectorXd sa = a.fullPivLu().solve(b);
                for (size_t c = 0; c < au.size(); ++c) s(static_cast<long>(au[c])) = sa(static_cast<long>(c));
            }
            Eigen::VectorXd sp = Eigen::VectorXd::Zero(static_cast<long>(n_));
            if (!du.empty()) {
                Matrix a(dr.size(), du.size());
                Eigen::VectorXd b(static_cast<long>(dr.size()));
                for (size_t r = 0; r < dr.size(); ++r) {
                    b(static_cast<long>(r)) = -(jy.row(static_cast<long>(dr[r])).dot(s) + fp(static_cast<long>(dr[r])));
                    for (size_t c = 0; c < du.size(); ++c) a(static_cast<long>(r), static_cast<long>(c)) = jyp(static_cast<long>(dr[r]), static_cast<long>(du[c]));
                }
                const Eigen::VectorXd sd = a.colPivHouseholderQr().solve(b);
                for (size_t c = 0; c < du.size(); ++c) sp(static_cast<long>(du[c])) = sd(static_cast<long>(c));
            }
            for (size_t u = 0; u < n_; ++u) {
                N_VGetArrayPointer(yS_[j])[u] = s(static_cast<long>(u));
                N_VGetArrayPointer(ypS_[j])[u] = sp(static_cast<long>(u));
            }
        }
    }

    // F_y and F_y' at t by central differences of the residual.
    void residual_jacobians(double t, const double* y, const double* yp, Matrix& jy, Matrix& jyp)
    {
        jy.resize(static_cast<long>(n_), static_cast<long>(n_));
        jyp.resize(static_cast<long>(n_), static_cast<long>(n_));
        std::vector<double> a(y, y + n_), b(yp, yp + n_), r1(n_), r0(n_);
        for (size_t c = 0; c < n_; ++c)
            for (int which = 0; which < 2; ++which) {
                std::vector<double>& v = which ? b : a;
                const double keep = v[c], h = 1e-7 * std::max(std::fabs(keep), std::fabs(y[c]) + 1e-300) + 1e-300;
                v[c] = keep + h;
                c_.residual(t, a.data(), b.data(), modes_.data(), r1.data());
                v[c] = keep - h;
                c_.residual(t, a.data(), b.data(), modes_.data(), r0.data());
                v[c] = keep;
                for (size_t r = 0; r < n_; ++r) (which ? jyp : jy)(static_cast<long>(r), static_cast<long>(c)) = (r1[r] - r0[r]) / (2 * h);
            }
    }

    // dF/d(parameter j) at a point, by central differences of the residual.
    void param_residual(size_t j, double t, const double* y, const double* yp, double* out)
    {
        pb_.up[j]->residual(t, y, yp, modes_.data(), pres_.data());
        pb_.down[j]->residual(t, y, yp, modes_.data(), out);
        for (size_t u = 0; u < n_; ++u) out[u] = (pres_[u] - out[u]) / pb_.span[j];
    }

    static int residual_fn(sunrealtype t, N_Vector yy, N_Vector yp, N_Vector rr, void* data)
    {
        auto* self = static_cast<Driver*>(data);
        double* r = N_VGetArrayPointer(rr);
        self->c_.residual(t, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp), self->modes_.data(), r);
        for (size_t k = 0; k < self->n_; ++k)
            if (!std::isfinite(r[k])) return 1;
        return 0;
    }
    static int jacobian_fn(sunrealtype t, sunrealtype cj, N_Vector yy, N_Vector, N_Vector, SUNMatrix jac, void* data, N_Vector,
                           N_Vector, N_Vector)
    {
        auto* self = static_cast<Driver*>(data);
        self->newton_.fresh_jacobian();
        dense_jacobian(self->c_, t, N_VGetArrayPointer(yy), cj, self->modes_.data(), self->values_, self->jac_);
        for (size_t r = 0; r < self->n_; ++r)
            for (size_t c = 0; c < self->n_; ++c) {
                const double v = self->jac_(static_cast<long>(r), static_cast<long>(c));
                if (!std::isfinite(v)) return 1;
                SM_ELEMENT_D(jac, static_cast<sunindextype>(r), static_cast<sunindextype>(c)) = v;
            }
        return 0;
    }
    // res_j = F_y s_j + F_y' s'_j + F_p_j, as one central difference along
    // (s_j, s'_j, e_j): the device's own Jacobian need not be exact for the
    // solver's Newton iteration, but here it would bias the sensitivities.
    static int sens_fn(int ns, sunrealtype t, N_Vector yy, N_Vector yp, N_Vector, N_Vector* yS, N_Vector* ypS, N_Vector* resS,
                       void* data, N_Vector, N_Vector, N_Vector)
    {
        auto* self = static_cast<Driver*>(data);
        const double* y = N_VGetArrayPointer(yy);
        const double* ydot = N_VGetArrayPointer(yp);
        for (int j = 0; j < ns; ++j) {
            self->directional(static_cast<size_t>(j), t, y, ydot, N_VGetArrayPointer(yS[j]), N_VGetArrayPointer(ypS[j]),
                              N_VGetArrayPointer(resS[j]));
            for (size_t u = 0; u < self->n_; ++u)
                if (!std::isfinite(N_VGetArrayPointer(resS[j])[u])) return 1;
        }
        return 0;
    }

    void directional(size_t j, double t, const double* y, const double* yp, const double* s, const double* sp, double* out)
    {
        const double h = 0.5 * pb_.span[j];
        for (size_t u = 0; u < n_; ++u) {
            y_up_[u] = y[u] + h * s[u];
            yp_up_[u] = yp[u] + h * sp[u];
            y_dn_[u] = y[u] - h * s[u];
            yp_dn_[u] = yp[u] - h * sp[u];
        }
        pb_.up[j]->residual(t, y_up_.data(), yp_up_.data(), modes_.data(), pres_.data());
        pb_.down[j]->residual(t, y_dn_.data(), yp_dn_.data(), modes_.data(), out);
        for (size_t u = 0; u < n_; ++u) out[u] = (pres_[u] - out[u]) / pb_.span[j];
    }

    const SensitivityProblem& pb_;
    const memsim::TestCircuit& c_;
    size_t n_, k_;
    std::vector<int32_t> modes_;
    std::vector<double> side_; // the side of zero each signal was last seen on (0: not yet)
    bool restarted_ = false;   // restarted at restart_t_ and not stepped since
    double restart_t_ = 0.0;
    std::vector<double> peak_; // largest magnitude of each unknown over the run
    std::vector<double> values_, pres_, y_up_, yp_up_, y_dn_, yp_dn_;
    Matrix jac_;
    SUNContext ctx_ = nullptr;
    N_Vector yy_ = nullptr, yp_ = nullptr, id_ = nullptr, atol_ = nullptr;
    N_Vector* yS_ = nullptr;
    N_Vector* ypS_ = nullptr;
    SUNMatrix mat_ = nullptr;
    SUNLinearSolver ls_ = nullptr;
    void* ida_ = nullptr;
    memsim::NewtonTest newton_;
};

} // namespace

bool sensitivities(const SensitivityProblem& problem, std::vector<double>& out)
{
    for (double b : problem.circuit->breakpoints(problem.options.t_end))
        if (b < problem.options.t_end) return false;
    Driver driver(problem);
    return driver.run(out);
}

} // namespace memfit
