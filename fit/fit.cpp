/*
 * Fits chosen parameters of a device plugin to a measured voltage and current record. fit() checks
 * the request, turns each free parameter into a coordinate z (its logarithm or the plain value)
 * and lets Ceres minimise the weighted current residuals. CurrentCost gets the simulated current
 * from Model and its scaling from Residuals; derivatives come from forward sensitivities or, where
 * those do not apply, from finite differences. After the solve the Jacobian is taken again at the
 * estimate to give standard errors, correlations and information criteria, by which rank_by_aic
 * orders several results.
 */
#include "fit.h"

#include <Eigen/Dense>
#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "numbers.h"
#include "run.h"
#include "sensitivity.h"
#include "simulator.h"

namespace memfit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// For message text only: six significant digits, so two close values can print alike. The longest
// output, such as -1.23457e-308, fits well within the buffer.
std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Runs fn(0..n-1) on up to `threads` threads; the first exception is rethrown.
template <class Fn>
void parallel_for(size_t n, int threads, Fn fn)
{
    // The calling thread counts as one worker, so n = 3 with threads = 8 gives three workers and
    // starts two threads. With n = 0 nothing is started and work() returns at once.
    const size_t workers = std::min(n, static_cast<size_t>(std::max(1, threads)));
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        // The atomic increment hands out each index once, in no fixed order across threads. fn
        // must therefore tolerate concurrent calls and write only to places that belong to its own
        // index.
        for (size_t k; (k = next++) < n;) {
            try {
                fn(k);
            } catch (...) {
                // An exception leaving a std::thread would terminate the process, so it is kept
                // here. The loop goes on afterwards: the remaining indices still run even when one
                // has failed.
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    // Joining comes before the rethrow because the threads refer to locals of this call, which
    // unwinding would destroy.
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// The device driven by the measured voltage; current at the measured times
// for given values of the free parameters (in fit space: log or linear).
class Model {
public:
    Model(std::shared_ptr<const memhost::Plugin> plugin, const Measurement& data, memhost::ParamMap base,
          std::vector<FittedParameter> free, double series_resistance, memsim::SolverOptions options)
        : plugin_(std::move(plugin)), base_(std::move(base)), free_(std::move(free)), rs_(series_resistance),
          options_(std::move(options)), n_(data.size())
    {
        // The record starts at the device's t = 0; its samples are not solver
        // breakpoints (a dense record would restart the solver at each).
        std::vector<std::pair<double, double>> points;
        // Needs a non-empty record, which fit() ensures through check_measurement. Times are
        // shifted to start at zero: a record at 5, 6 and 8 is simulated at 0, 1 and 3.
        const double t0 = data.t.front();
        for (size_t k = 0; k < n_; ++k) points.emplace_back(data.t[k] - t0, data.v[k]);
        drive_ = memsim::Waveform::pwl(points, "pwl:" + data.file, false);
        // The same points with the samples as breakpoints, kept for the retry in current().
        stopping_drive_ = memsim::Waveform::pwl(points, "pwl:" + data.file, true);
        options_.times.clear();
        for (size_t k = 1; k < n_; ++k) options_.times.push_back(points[k].first);
        options_.t_end = points.back().first;
        // The solver is asked only for the times after the start, while times_ puts the 0 back in
        // front, so times_[k] belongs to sample k in sampled_current().
        times_.assign(1, 0.0);
        times_.insert(times_.end(), options_.times.begin(), options_.times.end());
    }

    memhost::ParamMap params(const double* z) const
    {
        memhost::ParamMap p = base_;
        // Free values overwrite the base map and the others pass through. A log-space coordinate
        // stays positive after exp whatever step the optimiser takes: z = log(100) gives 100, and
        // z - 1 gives about 36.8.
        for (size_t j = 0; j < free_.size(); ++j) p[free_[j].name] = free_[j].log_space ? std::exp(z[j]) : z[j];
        return p;
    }

    memsim::CircuitSetup setup(const double* z) const
    {
        memsim::CircuitSetup setup;
        setup.params = params(z);
        setup.drive = drive_;
        setup.series_resistance = rs_;
        return setup;
    }

    // Throws memsim::SimError (or another exception) when the run fails.
    std::vector<double> current(const double* z) const
    {
        ++simulations_;
        memsim::CircuitSetup s = setup(z);
        memsim::Trajectory tr;
        try {
            tr = memsim::simulate(memsim::TestCircuit(plugin_, s), options_);
        } catch (const memsim::SimError&) {
            // Stepping across the samples can leave the solver stuck at an
            // event (a state reaching a bound); stopping at every sample is
            // slower but restarts cleanly.
            s.drive = stopping_drive_;
            // A second failure goes to the caller. The retry is not counted as another simulation.
            tr = memsim::simulate(memsim::TestCircuit(plugin_, s), options_);
        }
        return sampled_current(tr);
    }

    // The current at z and its derivatives by the coordinates (n x k,
    // row-major) from forward sensitivities; false where they do not apply
    // (the run changes its mode flags, or fails without stopping at every
    // sample): finite differences take over.
    bool current_with_sensitivities(const double* z, std::vector<double>& i, std::vector<double>& di) const
    {
        ++simulations_;
        // Must outlive the call to sensitivities(), because the problem description holds only a
        // pointer to it; the same goes for the trajectory.
        const memsim::TestCircuit circuit(plugin_, setup(z));
        memsim::Trajectory tr;
        try {
            tr = memsim::simulate(circuit, options_);
        } catch (const memsim::SimError&) {
            // There is no retry with the stopping drive here. The caller falls back to finite
            // differences, whose runs go through current() and do have that retry.
            return false;
        }
        // Owns the perturbed circuits while pb refers to them by raw pointer. Holding them through
        // unique_ptr keeps their addresses stable as the vector grows.
        std::vector<std::unique_ptr<memsim::TestCircuit>> owned;
        SensitivityProblem pb;
        pb.circuit = &circuit;
        pb.run = &tr;
        pb.options = options_;
        const std::vector<std::string>& names = circuit.unknown_names();
        // If no unknown is called "i", the search yields names.size(), which the next line turns
        // into a fallback.
        pb.unknown = static_cast<size_t>(std::find(names.begin(), names.end(), "i") - names.begin());
        if (pb.unknown >= names.size()) return false;
        const size_t k = free_.size();
        for (size_t j = 0; j < k; ++j) {
            // Half the distance between the two perturbed circuits. In log space 1e-6 is a
            // relative change of the parameter; in linear space z = -2 gives h = 2e-6 and a span
            // of 4e-6, and z = 0 uses 1e-6 itself.
            const double h = free_[j].log_space ? 1e-6 : 1e-6 * (z[j] != 0 ? std::fabs(z[j]) : 1.0);
            std::vector<double> zd(z, z + k), zu(z, z + k);
            zd[j] -= h;
            zu[j] += h;
            owned.push_back(std::make_unique<memsim::TestCircuit>(plugin_, setup(zd.data())));
            pb.down.push_back(owned.back().get());
            owned.push_back(std::make_unique<memsim::TestCircuit>(plugin_, setup(zu.data())));
            pb.up.push_back(owned.back().get());
            pb.span.push_back(2 * h);
            const std::vector<double> s0 = pb.down.back()->initial_state(), s1 = pb.up.back()->initial_state();
            std::vector<double> ds(s0.size());
            // The initial state may itself depend on a parameter, so its central difference is the
            // sensitivity at t = 0. It is zero for a parameter that does not touch the initial
            // state.
            for (size_t d = 0; d < s0.size(); ++d) ds[d] = (s1[d] - s0[d]) / (2 * h);
            pb.start.push_back(ds);
            // Typical size of the coordinate: 1 in log space or at zero, otherwise its magnitude.
            pb.scale.push_back(free_[j].log_space || z[j] == 0 ? 1.0 : std::fabs(z[j]));
        }
        std::vector<double> s;
        try {
            if (!sensitivities(pb, s)) return false;
        } catch (const memsim::SimError&) {
            return false;
        }
        // Counted only after success, so fit() can report how many Jacobians came from
        // sensitivities.
        ++sensitivity_runs_;
        i = sampled_current(tr);
        di = std::move(s);
        return true;
    }

    // The current at the measured times: rows in time order, without the
    // point just before an event (the one after it continues the
    // trajectory); an event at an output time may stand for that output,
    // so the current is interpolated.
    std::vector<double> sampled_current(const memsim::Trajectory& tr) const
    {
        const int col_i = tr.column("i");
        std::vector<double> out(n_);
        // Rows and samples both advance in time, so row is never reset and the whole trajectory is
        // walked once.
        size_t row = 0;
        double t_prev = 0, i_prev = 0;
        bool have_prev = false;
        for (size_t k = 0; k < n_; ++k) {
            const double t = times_[k];
            for (; row < tr.rows(); ++row) {
                if (tr.kind[row] == memsim::Trajectory::BeforeEvent) continue;
                const double tr_t = tr.at(row, 0);
                // Stops at the first usable row at or after t without consuming it, so the next
                // sample can use the same row again.
                if (tr_t >= t) break;
                t_prev = tr_t;
                i_prev = tr.at(row, static_cast<size_t>(col_i));
                have_prev = true;
            }
            // Running out of rows is an error, not an extrapolation: each sample needs a row at or
            // after its time.
            if (row >= tr.rows()) throw memsim::SimError("the run ended before t = " + num(t));
            const double t_row = tr.at(row, 0), i_row = tr.at(row, static_cast<size_t>(col_i));
            // An exact hit, or a first sample without an earlier row, takes the row's value.
            // Otherwise t lies strictly between the two rows, so the divisor is positive: with
            // current 2 at t = 1 and 6 at t = 3, a sample at 1.5 gets 2 + 4*0.5/2 = 3.
            out[k] = t_row == t || !have_prev ? i_row : i_prev + (i_row - i_prev) * (t - t_prev) / (t_row - t_prev);
        }
        return out;
    }

    long sensitivity_runs() const { return sensitivity_runs_; }
    long difference_jacobians() const { return difference_jacobians_; }
    void count_difference_jacobian() const { ++difference_jacobians_; }

    size_t size() const { return n_; }
    size_t free_count() const { return free_.size(); }
    const FittedParameter& free(size_t j) const { return free_[j]; }
    long simulations() const { return simulations_; }

private:
    std::shared_ptr<const memhost::Plugin> plugin_;
    memhost::ParamMap base_;
    std::vector<FittedParameter> free_;
    double rs_;
    memsim::SolverOptions options_;
    // The constant waveforms are placeholders that the constructor body replaces once the points
    // have been built.
    memsim::Waveform drive_ = memsim::Waveform::dc(0.0), stopping_drive_ = memsim::Waveform::dc(0.0);
    size_t n_;
    std::vector<double> times_;
    // Atomic because parallel_for calls current() from several threads, and mutable because the
    // counting happens in const methods.
    mutable std::atomic<long> simulations_{0}, sensitivity_runs_{0}, difference_jacobians_{0};
};

// Weighted residuals of a modelled current against the measured one.
class Residuals {
public:
    Residuals(const std::vector<double>& measured, Weights weights) : weights_(weights)
    {
        const auto [lo, hi] = std::minmax_element(measured.begin(), measured.end());
        // Used as a divisor. check_measurement rejects a constant current, which makes the range
        // positive and also guarantees a nonzero peak for the floor below.
        range_ = *hi - *lo;
        double peak = 0;
        for (double x : measured) peak = std::max(peak, std::fabs(x));
        floor_ = 1e-3 * peak;
        target_.resize(measured.size());
        for (size_t k = 0; k < measured.size(); ++k) target_[k] = transform(measured[k]);
    }
    // asinh is close to linear below the floor and logarithmic above it, and unlike a logarithm it
    // accepts zero and negative currents. With a peak of 1e-3 the floor is 1e-6, so 1e-3 maps to
    // about 7.6 and 1e-4 to about 5.3: a decade counts about 2.3.
    double transform(double i) const { return weights_ == Weights::Current ? i / range_ : std::asinh(i / floor_); }
    // d transform / d i
    double slope(double i) const
    {
        // Must stay the exact derivative of transform(), as the sensitivity branch of jacobian()
        // multiplies by it. At i = 0 the asinh form gives 1/floor_.
        return weights_ == Weights::Current ? 1.0 / range_ : 1.0 / (floor_ * std::sqrt(1.0 + (i / floor_) * (i / floor_)));
    }
    double residual(size_t k, double i) const { return transform(i) - target_[k]; }
    double range() const { return range_; }

private:
    Weights weights_;
    double range_ = 1, floor_ = 1;
    std::vector<double> target_;
};

// Finite-difference step in fit space: relative in log space, relative to
// the magnitude (or 1e-3 absolute at 0) in linear space.
double fd_step(const FittedParameter& p, double z)
{
    // Adding 1e-3 to the logarithm multiplies the parameter by about 1.001.
    if (p.log_space) return 1e-3;
    return 1e-3 * (z != 0 ? std::fabs(z) : 1.0);
}

// Jacobian of the weighted residuals (row-major n x k), by central
// differences where both sides lie within the bounds, one-sided otherwise.
// The runs go in parallel; `i0` is the current at z.
void jacobian(const Model& model, const Residuals& res, const double* z, const std::vector<double>& lo_z,
              const std::vector<double>& hi_z, int threads, bool differences_only, const std::vector<double>* i0,
              std::vector<double>& r0, std::vector<double>& jac)
{
    const size_t k = model.free_count(), n = model.size();
    std::vector<double> i_s, di;
    if (!differences_only && model.current_with_sensitivities(z, i_s, di)) {
        // A current supplied by the caller takes precedence, so that the residuals belong to
        // exactly the curve the caller reports.
        const std::vector<double>& base = i0 ? *i0 : i_s;
        r0.resize(n);
        jac.resize(n * k);
        for (size_t r = 0; r < n; ++r) {
            r0[r] = res.residual(r, base[r]);
            // The measured target is constant, so the derivative of a residual is the slope of the
            // transform times the derivative of the current.
            const double slope = res.slope(base[r]);
            for (size_t j = 0; j < k; ++j) jac[r * k + j] = slope * di[r * k + j];
        }
        return;
    }
    model.count_difference_jacobian();
    struct Probe {
        size_t param;
        double dz;
    };
    std::vector<Probe> probes;
    for (size_t j = 0; j < k; ++j) {
        const double h = fd_step(model.free(j), z[j]);
        const bool up = z[j] + h <= hi_z[j], down = z[j] - h >= lo_z[j];
        if (up) probes.push_back({j, h});
        // Taking this probe also when the upward one is ruled out gives each parameter at least
        // one, which keeps the span below from being zero. A coordinate sitting on its upper bound
        // gets only the downward probe.
        if (down || !up) probes.push_back({j, -h});
    }
    // The extra last slot receives the run at z when the caller supplied no current; otherwise it
    // stays empty and is not read.
    std::vector<std::vector<double>> currents(probes.size() + 1);
    // The base run is queued as one more index beside the probes, so it shares the threads. Each
    // task writes only its own slot, and a failed run is rethrown here after the others have
    // finished.
    parallel_for(probes.size() + (i0 ? 0 : 1), threads, [&](size_t p) {
        if (p == probes.size()) {
            currents[p] = model.current(z);
            return;
        }
        std::vector<double> zp(z, z + k);
        zp[probes[p].param] += probes[p].dz;
        currents[p] = model.current(zp.data());
    });
    const std::vector<double>& base = i0 ? *i0 : currents.back();
    r0.resize(n);
    for (size_t r = 0; r < n; ++r) r0[r] = res.residual(r, base[r]);
    jac.assign(n * k, 0.0);
    for (size_t j = 0; j < k; ++j) {
        const Probe* plus = nullptr;
        const Probe* minus = nullptr;
        size_t ip = 0, im = 0;
        for (size_t p = 0; p < probes.size(); ++p)
            if (probes[p].param == j) {
                if (probes[p].dz > 0) {
                    plus = &probes[p];
                    ip = p;
                } else {
                    minus = &probes[p];
                    im = p;
                }
            }
        for (size_t r = 0; r < n; ++r) {
            const double a = plus ? res.residual(r, currents[ip][r]) : r0[r];
            const double b = minus ? res.residual(r, currents[im][r]) : r0[r];
            // Distance between the two points used: 2h with both probes and h with one, since the
            // missing side is replaced by z itself. For h = 0.001 that is 0.002 or 0.001.
            const double span = (plus ? plus->dz : 0.0) - (minus ? minus->dz : 0.0);
            // Residuals are differenced directly, so the transform is already included and slope()
            // is not applied; the target cancels.
            jac[r * k + j] = (a - b) / span;
        }
    }
}

// Adapts Model and Residuals to Ceres, with one residual per sample and one parameter block
// holding all free coordinates. Both objects are kept by reference and must outlive the problem;
// in fit() they are declared before it.
class CurrentCost : public ceres::CostFunction {
public:
    CurrentCost(const Model& model, const Residuals& res, std::vector<double> lo_z, std::vector<double> hi_z, int threads,
                bool differences_only)
        : model_(model), res_(res), lo_z_(std::move(lo_z)), hi_z_(std::move(hi_z)), threads_(threads),
          differences_only_(differences_only)
    {
        set_num_residuals(static_cast<int>(model.size()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(model.free_count()));
    }

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override
    {
        const double* z = parameters[0];
        try {
            // Ceres passes null Jacobian pointers when it only wants the cost, for instance to
            // judge a trial step. A single simulation is enough then.
            if (!jacobians || !jacobians[0]) {
                const std::vector<double> i = model_.current(z);
                for (size_t r = 0; r < i.size(); ++r) residuals[r] = res_.residual(r, i[r]);
                // A NaN or infinite residual is reported as a failed evaluation, the same outcome
                // as a simulation that throws.
                return all_finite(residuals, i.size());
            }
            std::vector<double> r0, jac;
            jacobian(model_, res_, z, lo_z_, hi_z_, threads_, differences_only_, nullptr, r0, jac);
            std::copy(r0.begin(), r0.end(), residuals);
            // jac is row-major with one row per sample, which is the layout Ceres expects.
            std::copy(jac.begin(), jac.end(), jacobians[0]);
            return all_finite(residuals, r0.size()) && all_finite(jacobians[0], jac.size());
        } catch (const std::exception&) {
            return false; // the solver shrinks its step and tries again
        }
    }

private:
    static bool all_finite(const double* x, size_t n)
    {
        for (size_t k = 0; k < n; ++k)
            if (!std::isfinite(x[k])) return false;
        return true;
    }
    const Model& model_;
    const Residuals& res_;
    std::vector<double> lo_z_, hi_z_;
    int threads_;
    bool differences_only_;
};

std::string list_of(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

} // namespace

// Throws FitError for the first broken rule. The rest of the fit relies on what passes: columns of
// equal length, at least two finite samples, strictly increasing time and a current that varies.
void check_measurement(const Measurement& m)
{
    const std::string where = m.file.empty() ? "the data" : m.file;
    if (m.t.size() != m.v.size() || m.t.size() != m.i.size()) throw FitError(where + ": the columns differ in length");
    if (m.size() < 2) throw FitError(where + ": fewer than two samples");
    for (size_t k = 0; k < m.size(); ++k) {
        // Samples are counted from 1 in messages.
        const std::string row = where + " sample " + std::to_string(k + 1);
        if (!std::isfinite(m.t[k]) || !std::isfinite(m.v[k]) || !std::isfinite(m.i[k]))
            throw FitError(row + ": a value is NaN or infinite");
        // Equal times are rejected as well: 0.1 followed by 0.1 would leave a segment of zero
        // length in the piecewise linear drive.
        if (k && !(m.t[k] > m.t[k - 1]))
            throw FitError(row + ": time " + num(m.t[k]) + " does not increase (after " + num(m.t[k - 1]) + ")");
    }
    // A constant current would make the range in Residuals zero, and that range is a divisor.
    if (*std::max_element(m.i.begin(), m.i.end()) == *std::min_element(m.i.begin(), m.i.end()))
        throw FitError(where + ": the current never changes, there is nothing to fit");
}

// Splits at the first colon, then splits the head at the equals sign. K=100:10:1000 sets start,
// lower and upper bound, K::5 sets only the upper bound, and K alone leaves all three unset for
// fit() to fill in.
FreeParameter parse_free(const std::string& text)
{
    FreeParameter p;
    const size_t colon = text.find(':');
    const std::string head = text.substr(0, colon);
    const size_t eq = head.find('=');
    p.name = head.substr(0, eq);
    if (p.name.empty()) throw FitError("--free \"" + text + "\": no parameter name (K[=start][:lo:hi])");
    if (eq != std::string::npos) p.start = memsim::parse_number(head.substr(eq + 1), "--free " + p.name + " start");
    if (colon != std::string::npos) {
        const std::string bounds = text.substr(colon + 1);
        const size_t sep = bounds.find(':');
        // Exactly one more colon is required, so K:1 and K:1:2:3 are both refused.
        if (sep == std::string::npos || bounds.find(':', sep + 1) != std::string::npos)
            throw FitError("--free \"" + text + "\": bounds are :lo:hi (either may be empty)");
        const std::string lo = bounds.substr(0, sep), hi = bounds.substr(sep + 1);
        if (!lo.empty()) p.lo = memsim::parse_number(lo, "--free " + p.name + " lower bound");
        if (!hi.empty()) p.hi = memsim::parse_number(hi, "--free " + p.name + " upper bound");
    }
    return p;
}

// Throws FitError for a bad request or a start that does not run. A solve that merely stops
// without converging still goes on to the statistics, with converged left false and the solver's
// message kept.
FitResult fit(std::shared_ptr<const memhost::Plugin> plugin, const Measurement& data, const FitRequest& rq)
{
    const auto started = std::chrono::steady_clock::now();
    check_measurement(data);
    FitResult out;
    out.deliverable = memsim::deliverable_of(plugin->file());
    out.data_file = data.file;
    out.weights = rq.weights == Weights::Current ? "i" : "log-i";

    // ---- the request: names, starts, bounds ----
    const std::vector<std::string> known = memhost::Instance(plugin, {}).parameter_names();
    auto check_name = [&](const std::string& name, const char* option) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw FitError(std::string(option) + " " + name + ": not a parameter of " + out.deliverable + " (its parameters: " + list_of(known) + ")");
    };
    if (rq.free.empty()) throw FitError("no free parameter: give --free K for each parameter to fit");
    for (const auto& [name, value] : rq.fixed) check_name(name, "--fix");
    for (size_t j = 0; j < rq.free.size(); ++j) {
        const FreeParameter& f = rq.free[j];
        check_name(f.name, "--free");
        for (size_t m = 0; m < j; ++m)
            if (rq.free[m].name == f.name) throw FitError("--free " + f.name + ": given twice");
        for (const auto& fx : rq.fixed)
            if (fx.first == f.name) throw FitError(f.name + ": both fixed (--fix) and free (--free)");
    }
    if (data.size() < rq.free.size())
        throw FitError((data.file.empty() ? std::string("the data") : data.file) + ": " + std::to_string(data.size()) +
                       " samples, fewer than the " + std::to_string(rq.free.size()) + " free parameters");
    // The negated comparison also catches NaN, for which any ordering test is false.
    if (!(rq.series_resistance >= 0) || !std::isfinite(rq.series_resistance))
        throw FitError("the series resistance must be a finite value of at least 0");
    if (rq.max_iterations < 1) throw FitError("--max-iterations must be at least 1");

    memsim::RunRequest run_rq;
    run_rq.preset = rq.preset;
    run_rq.no_preset = rq.no_preset;
    run_rq.params = rq.fixed;
    memsim::PreparedRun base = memsim::prepare_run(plugin, run_rq);
    // Preset and fixed values merged. Free parameters without a start of their own take it from
    // here, and the fitted values are written back into this map later.
    memhost::ParamMap params = base.circuit->setup().params;

    std::vector<FittedParameter> free;
    std::vector<double> z, lo_z, hi_z;
    for (const FreeParameter& f : rq.free) {
        FittedParameter p;
        p.name = f.name;
        auto it = params.find(f.name);
        if (!f.start && it == params.end())
            throw FitError("--free " + f.name + ": no start value (the preset has none): give --free " + f.name + "=START");
        p.start = f.start ? *f.start : it->second;
        // A positive start gets the default lower bound 0, which leads to log space below; any
        // other start is unbounded below. A start of 5 thus means 0 to infinity, and a start of -1
        // means the whole line.
        p.lo = f.lo.value_or(p.start > 0 ? 0.0 : -kInf);
        p.hi = f.hi.value_or(kInf);
        if (!(p.lo < p.hi)) throw FitError("--free " + f.name + ": the lower bound " + num(p.lo) + " is not below the upper bound " + num(p.hi));
        if (p.start < p.lo || p.start > p.hi)
            throw FitError("--free " + f.name + ": start " + num(p.start) + " is outside its bounds [" + num(p.lo) + ", " + num(p.hi) + "]");
        // The logarithm needs a positive start and a range without negative values. An explicit
        // negative lower bound therefore keeps even a positive start in linear space.
        p.log_space = p.start > 0 && p.lo >= 0;
        if (p.log_space && p.start == p.lo) throw FitError("--free " + f.name + ": a positive parameter cannot start on its lower bound 0");
        z.push_back(p.log_space ? std::log(p.start) : p.start);
        // A lower bound of 0 becomes minus infinity, because exp never reaches 0; a bound of 10
        // becomes about 2.303.
        lo_z.push_back(p.log_space ? (p.lo > 0 ? std::log(p.lo) : -kInf) : p.lo);
        hi_z.push_back(p.log_space ? (std::isfinite(p.hi) ? std::log(p.hi) : kInf) : p.hi);
        free.push_back(p);
    }

    memsim::SolverOptions options = base.options;
    // A requested tolerance is taken as given. Otherwise the setting is only tightened: 1e-4
    // becomes 1e-7, while 1e-9 stays.
    options.rtol = rq.rtol ? *rq.rtol : std::min(options.rtol, 1e-7);
    if (rq.atol) options.atol = *rq.atol;
    // A well-posed run takes a few hundred steps; parameters that send the
    // solver into tens of thousands (a state pinned at a bound) are rejected
    // rather than waited for.
    options.max_steps = 20000 + 30 * static_cast<long>(data.size());
    const bool differences_only = rq.derivatives == Derivatives::FiniteDifferences;
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    const int threads = rq.threads > 0 ? rq.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Model model(plugin, data, params, free, rq.series_resistance, options);
    Residuals res(data.i, rq.weights);
    // The start must run: a failure there is the request's fault.
    try {
        model.current(z.data());
    } catch (const std::exception& e) {
        throw FitError(out.deliverable + " does not run at the start values: " + e.what());
    }

    // ---- Levenberg-Marquardt ----
    ceres::Problem::Options problem_options;
    problem_options.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(problem_options);
    // The problem takes ownership and deletes the cost function. A null loss means plain least
    // squares, and z is registered by address, so the vector must not be resized from here on.
    problem.AddResidualBlock(new CurrentCost(model, res, lo_z, hi_z, threads, differences_only), nullptr, z.data());
    for (size_t j = 0; j < free.size(); ++j) {
        // Ceres treats a coordinate as unbounded unless told otherwise, so infinite bounds are
        // simply not set.
        if (std::isfinite(lo_z[j])) problem.SetParameterLowerBound(z.data(), static_cast<int>(j), lo_z[j]);
        if (std::isfinite(hi_z[j])) problem.SetParameterUpperBound(z.data(), static_cast<int>(j), hi_z[j]);
    }
    ceres::Solver::Options so;
    so.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    so.linear_solver_type = ceres::DENSE_QR;
    so.max_num_iterations = rq.max_iterations;
    // Small first steps: far from the optimum a model can fall into a
    // degenerate region (a state stuck at a fixed point of its window).
    so.initial_trust_region_radius = 1.0;
    so.function_tolerance = 1e-10;
    so.parameter_tolerance = 1e-10;
    so.gradient_tolerance = 1e-12;
    so.logging_type = ceres::SILENT;
    so.minimizer_progress_to_stdout = false;
    // With a single residual block Ceres has no evaluations to share out; the threads are used
    // inside jacobian() instead.
    so.num_threads = 1;
    // The solver's own log lines (a step that failed to evaluate) are not
    // for the user: the result says how the fit ended.
    static std::once_flag quiet;
    // The glog level is global to the process and is not restored, so other messages below FATAL
    // are silenced too. The once flag keeps concurrent fits from writing it at the same time.
    std::call_once(quiet, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
    ceres::Solver::Summary summary;
    // Updates z in place; what follows reads the estimate from there.
    ceres::Solve(so, &problem, &summary);
    out.converged = summary.termination_type == ceres::CONVERGENCE;
    out.message = summary.message;
    // Rejected steps count as iterations too.
    out.iterations = static_cast<int>(summary.num_successful_steps + summary.num_unsuccessful_steps);

    // ---- statistics from the Jacobian at the estimate ----
    const size_t n = data.size(), k = free.size();
    // Simulated afresh at the final z. The same curve serves as the base of the Jacobian, as the
    // error measure and as the returned fit.
    std::vector<double> i_fit = model.current(z.data());
    std::vector<double> r0, jac;
    jacobian(model, res, z.data(), lo_z, hi_z, threads, differences_only, &i_fit, r0, jac);
    double cost = 0, sq = 0;
    for (size_t r = 0; r < n; ++r) {
        // The plain sum of squares, twice the cost Ceres reports, which carries a factor of one
        // half.
        cost += r0[r] * r0[r];
        // Taken from the raw currents, so the relative RMS has the same meaning under either
        // weighting.
        sq += (i_fit[r] - data.i[r]) * (i_fit[r] - data.i[r]);
    }
    out.cost = cost;
    out.rms_relative = std::sqrt(sq / static_cast<double>(n)) / res.range();
    const double nn = static_cast<double>(n), kk = static_cast<double>(k);
    // Minus twice the Gaussian log-likelihood up to a constant, so smaller is better despite the
    // name. The floor avoids log(0) on a perfect fit. For n = 100, cost = 1 and k = 2 it is
    // -460.5, giving an AIC of -456.5 and a BIC of about -451.3.
    const double loglike = nn * std::log(std::max(cost, 1e-300) / nn);
    out.aic = loglike + 2 * kk;
    out.bic = loglike + kk * std::log(nn);

    // A view without a copy: jac must stay alive and keep its size while J is in use.
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> J(jac.data(), n, k);
    const Eigen::MatrixXd JtJ = J.transpose() * J;
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(JtJ, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXd& sv = svd.singularValues();
    // Singular values come sorted in decreasing order, so the first and last give the
    // conditioning. Those of JtJ are the squares of those of J, so 1e-13 corresponds to a ratio of
    // about 3e-7 in J. n > k keeps the divisor of the variance positive.
    const bool determined = k > 0 && sv(0) > 0 && sv(k - 1) > 1e-13 * sv(0) && n > k;
    Eigen::MatrixXd cov = Eigen::MatrixXd::Constant(k, k, std::numeric_limits<double>::quiet_NaN());
    if (determined) {
        // Residual variance with n - k degrees of freedom; the covariance is this times the
        // inverse of JtJ, built from the decomposition.
        const double s2 = cost / (nn - kk);
        cov = s2 * svd.matrixV() * sv.cwiseInverse().asDiagonal() * svd.matrixU().transpose();
    }
    out.correlation.assign(k * k, std::numeric_limits<double>::quiet_NaN());
    for (size_t a = 0; a < k; ++a) {
        FittedParameter& p = free[a];
        p.value = p.log_space ? std::exp(z[a]) : z[a];
        const double se_z = determined ? std::sqrt(cov(a, a)) : kInf;
        // First-order propagation through exp: a value of 200 with a log-space error of 0.05 gets
        // a standard error of 10. An undetermined fit yields infinity here, while its correlations
        // stay NaN.
        p.std_error = p.log_space ? p.value * se_z : se_z;
        for (size_t b = 0; b < k; ++b)
            if (determined) out.correlation[a * k + b] = cov(a, b) / std::sqrt(cov(a, a) * cov(b, b));
        // Writes the estimate back so that the full parameter list below holds fitted values
        // rather than starts.
        params[p.name] = p.value;
    }
    if (!determined && out.converged) out.message += " (the data do not determine every free parameter: standard errors are infinite)";
    out.free = free;

    for (const auto& [name, value] : params) {
        out.all.emplace_back(name, value);
        const memsim::ParameterValue* pv = base.preset ? base.preset->parameter(name) : nullptr;
        // An empty entry is pushed when no unit is known, which keeps units aligned with out.all
        // by index.
        out.units.push_back(pv ? pv->unit : "");
    }
    for (const auto& f : rq.fixed) out.fixed.push_back(f.first);
    out.t = data.t;
    out.v = data.v;
    out.i_measured = data.i;
    out.i_fitted = std::move(i_fit);
    out.simulations = static_cast<int>(model.simulations());
    const long sens = model.sensitivity_runs(), diffs = model.difference_jacobians();
    // Twelve sensitivity runs and three fallbacks read as finite differences at 3 of 15 points.
    // Counts cover the solve and the final Jacobian.
    out.derivatives = !sens ? "finite differences" : !diffs ? "sensitivities"
                                                            : "sensitivities (finite differences at " + std::to_string(diffs) + " of " + std::to_string(sens + diffs) + " points)";
    if (base.preset) {
        // Drive, end time and tolerances are the preset's own, not the values used for the fit.
        // Without a preset only the end time is set, to the length of the record.
        out.base_preset = base.preset->file + ":" + base.preset->name;
        out.drive = base.preset->drive;
        out.t_end = base.preset->t_end;
        out.rtol = base.preset->rtol;
        out.atol = base.preset->atol;
        for (const auto& [name, unit] : base.preset->units) out.state_units.emplace_back(name, unit);
    } else {
        out.t_end = data.t.back() - data.t.front();
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

// Returns indices into results, best first, and leaves the results untouched. Equal AIC values are
// decided by BIC, and full ties keep their input order. The ranking is meaningful only for fits of
// the same data with the same weights, since the cost depends on both.
std::vector<size_t> rank_by_aic(const std::vector<FitResult>& results)
{
    std::vector<size_t> order(results.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (results[a].aic != results[b].aic) return results[a].aic < results[b].aic;
        return results[a].bic < results[b].bic;
    });
    return order;
}

} // namespace memfit
