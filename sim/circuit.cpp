/*
 * Joins one plug-in device to a small test circuit and presents the pair as one square system of
 * differential and algebraic equations. The constructor fixes the layout: unknown k is device
 * input k + 1, because input 0 is the time, and the device's rows come before the circuit's rows
 * in the residual and the Jacobian alike. Evaluation goes through context(), which loads the time
 * and the unknowns into the shared buffer u_ and hands the plug-in's methods a pointer to it. The
 * const evaluation methods write u_ and df_, so two threads must not evaluate one object at the
 * same time.
 */
#include "circuit.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace memsim {

namespace {
std::string join(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}
} // namespace

// Collects the input indices between the time and "p.v", so inputs {t, c, p.v, n.v, i, v} give
// {1}. The position of "p.v" decides, not the names before it.
std::vector<int> control_inputs_of(const memhost::Registration& reg)
{
    std::vector<int> out;
    for (size_t k = 1; k < reg.inputs.size() && reg.inputs[k] != "p.v"; ++k) out.push_back(static_cast<int>(k));
    // A scan that never met "p.v" has collected everything but the time: with 6 inputs, 5 + 1 ==
    // 6, and the list is emptied. When "p.v" exists it is never collected, so the sum stays
    // smaller.
    if (out.size() + 1 == reg.inputs.size()) out.clear(); // no "p.v" at all
    return out;
}

TestCircuit::TestCircuit(std::shared_ptr<const memhost::Plugin> plugin, CircuitSetup setup) : setup_(std::move(setup))
{
    instance_ = std::make_unique<memhost::Instance>(plugin, setup_.params);
    const memhost::Registration& r = reg();
    const std::string device = r.path.empty() ? plugin->file() : r.path;
    n_ = r.inputs.size() - 1;

    in_p_ = input("p.v");
    in_n_ = input("n.v");
    in_i_ = input("i");
    in_v_ = input("v");
    for (const char* name : {"p.v", "n.v", "i", "v"})
        if (input(name) < 0)
            throw SimError(device + " has no input named \"" + name + "\"; the test circuit needs p.v, n.v, i and v (its inputs: " +
                           join(r.inputs) + ")");
    control_inputs_ = control_inputs_of(r);
    // Checked here so that circuit_residual() can look up each control's waveform with at() and
    // find it.
    for (int k : control_inputs_)
        if (!setup_.controls.count(r.inputs[k]))
            throw SimError(device + " has the control input \"" + r.inputs[k] + "\": give its waveform (--control)");
    // The opposite check: an unknown name gives k = -1, which is never in control_inputs_, so
    // misspelled names and names of ordinary inputs both end in the error.
    for (const auto& [name, wave] : setup_.controls) {
        const int k = input(name);
        if (std::find(control_inputs_.begin(), control_inputs_.end(), k) == control_inputs_.end())
            throw SimError(device + " has no control input named \"" + name + "\"" +
                           (control_inputs_.empty() ? " (it registers none)" : ""));
    }

    differential_.assign(n_, false);
    for (const memhost::EquationInfo& eq : r.equations) {
        DeviceRow row{&eq, -1, {}, {}, {}};
        if (eq.differential >= 0) {
            const size_t unknown = static_cast<size_t>(eq.differential - 1);
            // One equation per differential unknown keeps the algebraic part square: with as many
            // rows as unknowns overall, alg_rows_ and alg_unknowns_ then have equal length.
            if (differential_[unknown])
                throw SimError(device + ": input \"" + r.inputs[eq.differential] + "\" is the differential input of two equations");
            differential_[unknown] = true;
            row.diff_unknown = static_cast<int>(unknown);
        }
        if (eq.c1) row.c1 = instance_->c1(eq.index);
        // Terms are indexed by input, so a coefficient on the time (j = 0) is kept here, although
        // it has no Jacobian column.
        for (size_t j = 0; j < row.c1.size(); ++j)
            if (row.c1[j] != 0.0) row.terms.emplace_back(j, row.c1[j]);
        std::vector<int32_t> pattern = instance_->list(eq.index, NE_SLOT_DF_P);
        // Drops the list's last entry, its end mark, so that df_p[j] names the input to which the
        // j-th value written by the DF method belongs.
        pattern.pop_back();
        if (eq.has(NE_SLOT_DF)) row.df_p = pattern;
        device_rows_.push_back(std::move(row));
    }
    circuit_rows_.push_back({CircuitKind::Ground});
    circuit_rows_.push_back({CircuitKind::Branch});
    circuit_rows_.push_back({CircuitKind::Source});
    for (int k : control_inputs_) circuit_rows_.push_back({CircuitKind::Control, k});

    // Example: a device with p.v, n.v, i, v and one state has 5 unknowns; ground, branch and
    // source supply 3 rows, so the device must bring 2. A control input adds one unknown and one
    // circuit row, which leaves that balance unchanged.
    const size_t rows = device_rows_.size() + circuit_rows_.size();
    if (rows != n_)
        throw SimError(device + ": the test circuit has " + std::to_string(n_) + " unknowns (every input but the time) but " +
                       std::to_string(rows) + " equations (" + std::to_string(device_rows_.size()) + " of the device, " +
                       std::to_string(circuit_rows_.size()) + " of the circuit)");
    for (size_t k = 0; k < n_; ++k) (differential_[k] ? diff_unknowns_ : alg_unknowns_).push_back(k);
    for (size_t k = 0; k < rows; ++k)
        if (k >= device_rows_.size() || device_rows_[k].diff_unknown < 0) alg_rows_.push_back(k);
    u_.assign(n_ + 1, 0.0);
    df_.assign(n_ + 1, 0.0);
    unknown_names_.assign(r.inputs.begin() + 1, r.inputs.end());
    pattern_ = SparsityPattern::full(n_);
}

int TestCircuit::input(const std::string& name) const
{
    const auto& in = reg().inputs;
    for (size_t k = 1; k < in.size(); ++k)
        if (in[k] == name) return static_cast<int>(k);
    return -1;
}

// Start values in the order of diff_unknowns_. For a state x the parameter "x0" is tried before
// "x_0"; with neither, the value is 0.0 and the name reported through from is empty.
std::vector<double> TestCircuit::initial_state(std::vector<std::string>* from) const
{
    std::vector<double> x;
    const std::vector<std::string>& names = instance_->parameter_names();
    for (size_t k : diff_unknowns_) {
        const std::string& var = inputs()[k + 1];
        double value = 0.0;
        std::string used;
        for (const std::string& candidate : {var + "0", var + "_0"}) {
            auto it = std::find(names.begin(), names.end(), candidate);
            if (it != names.end()) {
                // A name's position in parameter_names() is also its index in the parameter
                // record.
                value = instance_->record()[it - names.begin()];
                used = candidate;
                break;
            }
        }
        x.push_back(value);
        if (from) from->push_back(used);
    }
    return x;
}

// Overwrites the differential entries alone; y must already hold n_ values, and its algebraic
// entries keep what the caller put there.
void TestCircuit::initial_values(std::vector<double>& y, std::vector<std::string>* from) const
{
    const std::vector<double> x = initial_state(from);
    for (size_t k = 0; k < x.size(); ++k) y[diff_unknowns_[k]] = x[k];
}

std::string TestCircuit::owner(size_t) const
{
    const memhost::Registration& r = reg();
    return r.path.empty() ? instance_->plugin().file() : r.path;
}

std::string TestCircuit::signal_name(size_t k) const
{
    const memhost::ZcInfo& zc = reg().zero_crossings.at(k);
    return "zero-crossing signal " + std::to_string(k) + " (source " + zc.range.text() + ")";
}

// The lists are simply appended, neither sorted nor stripped of duplicates, so an instant shared
// by the drive and a control can appear twice.
std::vector<double> TestCircuit::breakpoints(double t_end) const
{
    std::vector<double> b = setup_.drive.breakpoints(t_end);
    for (const auto& [name, w] : setup_.controls)
        for (double t : w.breakpoints(t_end)) b.push_back(t);
    return b;
}

// Smallest positive scale among the waveforms; zero or negative ones are ignored. Scales 1e-3, 0
// and 2e-4 give 2e-4, and 0.0 comes back when none is positive.
double TestCircuit::time_scale() const
{
    double scale = 0.0;
    auto consider = [&](const Waveform& w) {
        const double s = w.time_scale();
        if (s > 0) scale = scale > 0 ? std::min(scale, s) : s;
    };
    consider(setup_.drive);
    for (const auto& [name, w] : setup_.controls) consider(w);
    return scale;
}

// Every method once through the host's checked calls (outputs prefilled
// twice and followed by a canary) at this point.
void TestCircuit::verify(double t, const double* y, const int32_t* modes) const
{
    std::vector<double> in(n_ + 1);
    in[0] = t;
    std::copy(y, y + n_, in.begin() + 1);
    try {
        check_outputs(*instance_, in, std::vector<int32_t>(modes, modes + n_modes()));
    } catch (const memhost::OutputFault& fault) {
        // A stream keeps small times readable: 1e-9 prints as 1e-09, where std::to_string would
        // give 0.000000.
        std::ostringstream at;
        at << t;
        throw SimError(owner(0) + " at t = " + at.str() + ": " + fault.what());
    }
}

// The returned values are discarded; the calls matter for the OutputFault they may throw. Methods
// that are not registered are skipped.
void check_outputs(const memhost::Instance& inst, const std::vector<double>& in, std::vector<int32_t> flags)
{
    const memhost::Registration& reg = inst.reg();
    for (const memhost::EquationInfo& eq : reg.equations) {
        if (eq.c1) inst.c1(eq.index);
        if (eq.has(NE_SLOT_F)) inst.f(eq.index, in, flags);
        if (eq.has(NE_SLOT_M)) inst.m(eq.index, in, flags);
        if (eq.has(NE_SLOT_DF)) inst.df(eq.index, in, flags);
        for (int32_t slot : {NE_SLOT_DM_P, NE_SLOT_DF_P, NE_SLOT_TDF_P})
            if (eq.has(slot)) inst.list(eq.index, slot, &in, &flags);
    }
    if (reg.zc) inst.zc(in, flags);
    if (reg.mode) inst.modes(in, &flags);
}

std::vector<StateBound> TestCircuit::state_bounds() const
{
    std::vector<StateBound> out;
    for (size_t k : diff_unknowns_) {
        auto it = setup_.ranges.find(unknown_names_[k]);
        out.push_back(it == setup_.ranges.end() ? StateBound{} : it->second);
    }
    return out;
}

// The result points into u_ and at the caller's modes, so it is valid only until the next
// context() call and while modes lives.
MethodContext TestCircuit::context(double t, const double* y, const int32_t* modes) const
{
    u_[0] = t;
    std::copy(y, y + n_, u_.begin() + 1);
    MethodContext ctx;
    ctx.inputs = u_.data();
    ctx.modes = n_modes() ? modes : nullptr;
    ctx.reserved = nullptr;
    ctx.params = instance_->record();
    return ctx;
}

// Right-hand side of one device row. A row with constant coefficients is a plain sum over the
// inputs, without a call into the plug-in; other rows call their F method.
double TestCircuit::row_value(const DeviceRow& row, const MethodContext& ctx) const
{
    if (!row.c1.empty()) {
        double s = 0.0;
        for (const auto& [j, c] : row.terms) s += c * ctx.inputs[j];
        return s;
    }
    double f = 0.0;
    row.eq->value_fn(NE_SLOT_F)(&ctx, &f);
    return f;
}

// Reads the unknowns from u_, so context() must have run for the same point first.
void TestCircuit::circuit_residual(double t, double* out) const
{
    const double* u = u_.data();
    for (const CircuitRow& row : circuit_rows_) {
        switch (row.kind) {
        case CircuitKind::Ground:
            *out++ = u[in_n_];
            break;
        case CircuitKind::Branch:
            *out++ = u[in_v_] - u[in_p_] + u[in_n_];
            break;
        // Source behind a series resistance: drive 1, resistance 100 and current 0.002 make the
        // residual zero at p.v = 0.8.
        case CircuitKind::Source:
            *out++ = u[in_p_] + setup_.series_resistance * u[in_i_] - setup_.drive(t);
            break;
        case CircuitKind::Control:
            *out++ = u[row.control] - setup_.controls.at(inputs()[row.control])(t);
            break;
        }
    }
}

void TestCircuit::residual(double t, const double* y, const double* yp, const int32_t* modes, double* res) const
{
    const MethodContext ctx = context(t, y, modes);
    size_t r = 0;
    for (const DeviceRow& row : device_rows_) {
        const double value = row_value(row, ctx);
        if (row.diff_unknown >= 0) {
            double m = 0.0;
            row.eq->value_fn(NE_SLOT_M)(&ctx, &m);
            // With m = 2, derivative 3 and value 5 the residual is 1.
            res[r++] = m * yp[row.diff_unknown] - value;
        } else {
            res[r++] = value;
        }
    }
    circuit_residual(t, res + r);
}

void TestCircuit::jacobian(double t, const double* y, double cj, const int32_t* modes, double* jac) const
{
    fill_jacobian(t, y, cj, modes, jac);
}

void TestCircuit::fill_jacobian(double t, const double* y, double cj, const int32_t* modes, double* jac) const
{
    const MethodContext ctx = context(t, y, modes);
    std::fill(jac, jac + n_ * n_, 0.0);
    // Column-major storage, with the input index shifted down by one: for n_ = 5, row 2 and input
    // 3 land at 2 + 2 * 5 = 12.
    auto at = [&](size_t row, int input) -> double& { return jac[row + static_cast<size_t>(input - 1) * n_]; };
    size_t r = 0;
    for (const DeviceRow& row : device_rows_) {
        const double sign = row.diff_unknown >= 0 ? -1.0 : 1.0; // residual is M*x' - F for a differential row
        if (!row.c1.empty()) {
            // Starts at 1 because the time is not an unknown.
            for (size_t j = 1; j < row.c1.size(); ++j) at(r, static_cast<int>(j)) += sign * row.c1[j];
        } else if (!row.df_p.empty()) {
            row.eq->value_fn(NE_SLOT_DF)(&ctx, df_.data());
            for (size_t j = 0; j < row.df_p.size(); ++j)
                if (row.df_p[j] > 0) at(r, row.df_p[j]) += sign * df_[j];
        }
        if (row.diff_unknown >= 0) {
            double m = 0.0;
            row.eq->value_fn(NE_SLOT_M)(&ctx, &m);
            // Adds to the entry rather than setting it, since -dF/dx may already be there: dF/dx =
            // -3, cj = 10 and m = 1 give 3 + 10 = 13.
            at(r, row.diff_unknown + 1) += cj * m;
        }
        ++r;
    }
    // Must visit circuit_rows_ in the same order as circuit_residual(), or rows and derivatives no
    // longer match. Waveforms depend on t alone and so add no entries.
    for (const CircuitRow& row : circuit_rows_) {
        switch (row.kind) {
        case CircuitKind::Ground:
            at(r, in_n_) = 1.0;
            break;
        case CircuitKind::Branch:
            at(r, in_v_) = 1.0;
            at(r, in_p_) = -1.0;
            at(r, in_n_) = 1.0;
            break;
        case CircuitKind::Source:
            at(r, in_p_) = 1.0;
            at(r, in_i_) = setup_.series_resistance;
            break;
        case CircuitKind::Control:
            at(r, row.control) = 1.0;
            break;
        }
        ++r;
    }
}

// Solves m * x' = F for each differential row and leaves the algebraic entries of yp untouched.
void TestCircuit::derivatives(double t, const double* y, const int32_t* modes, double* yp) const
{
    const MethodContext ctx = context(t, y, modes);
    for (const DeviceRow& row : device_rows_) {
        if (row.diff_unknown < 0) continue;
        double m = 0.0;
        row.eq->value_fn(NE_SLOT_M)(&ctx, &m);
        if (m == 0.0 || !std::isfinite(m))
            throw SimError("equation " + std::to_string(row.eq->index) + " has the mass coefficient " + std::to_string(m) +
                           " at t = " + std::to_string(t) + ", so the derivative of \"" + inputs()[row.diff_unknown + 1] +
                           "\" is undetermined (is a time constant left at 0?)");
        yp[row.diff_unknown] = row_value(row, ctx) / m;
    }
}

// Leaves g unwritten when the device registers no zero-crossing method.
void TestCircuit::zero_crossings(double t, const double* y, const int32_t* modes, double* g) const
{
    if (!reg().zc) return;
    const MethodContext ctx = context(t, y, modes);
    reg().zc(&ctx, g);
}

// The method sees the held modes as its input and writes the new ones to out, which stays
// unwritten if the device has no mode method.
void TestCircuit::modes(double t, const double* y, const int32_t* held, int32_t* out) const
{
    if (!reg().mode) return;
    const MethodContext ctx = context(t, y, held);
    reg().mode(&ctx, out);
}

} // namespace memsim
