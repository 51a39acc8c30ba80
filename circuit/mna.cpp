/*
 * Turns the parsed cards into numbered unknowns and rows once, in the constructor, and then
 * evaluates the residual, the Jacobian, the mass part and the zero-crossing functions against that
 * fixed numbering. The constructor assigns the indices, build_pattern turns them into matrix slots
 * and constant stamps, and build_residual_rows flattens the device equations for the residual. At
 * run time a device's inputs are first gathered from the solver's vector into scratch buffers that
 * the device owns, so even const methods write shared memory and must not overlap on one object.
 * The devices' flags stay as they are until update_modes or set_modes replaces them.
 */
#include "mna.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "circuit.h"
#include "numbers.h"
#include "plugin_list.h"

namespace memcircuit {

// The returned function asks for the list anew on each call and takes the first match in list
// order. Names match without regard to case, the target must match exactly, and an empty target
// accepts any.
PluginResolver built_plugins()
{
    return [](const std::string& deliverable, const std::string& target) -> std::string {
        const std::vector<memhost::ListedPlugin> list = memhost::built_plugin_list();
        for (const memhost::ListedPlugin& p : list)
            if (memsim::lower_case(p.name) == memsim::lower_case(deliverable) && (target.empty() || p.target() == target)) return p.file;
        throw std::runtime_error("no built plug-in named \"" + deliverable + "\"" + (target.empty() ? "" : " for target " + target) +
                                 " (memlab list shows them)");
    };
}

namespace {
// Both markers are negative, so a test for >= 0 is enough to tell a real unknown. Probe::unknown
// in the header uses the same two numbers, so they have to change together.
constexpr int kGround = -1, kTime = -2;
}

// One plug-in instance with its wiring into the circuit: which unknown feeds each input, which row
// each equation fills, and which slots its derivatives go to.
struct MnaCircuit::Device {
    std::string name;
    Where where;
    std::unique_ptr<memhost::Instance> instance;
    std::vector<int> map; // input -> unknown, kGround or kTime
    // Scratch space that gather and jacobian overwrite, mutable so that const evaluations can use
    // it. Nothing in it is valid beyond the evaluation that filled it.
    mutable std::vector<double> u, df;
    std::vector<int32_t> modes;
    struct Row {
        // Points into the plug-in's registration, so it is valid only as long as that registration
        // lives.
        const memhost::EquationInfo* eq = nullptr;
        int row = 0;
        int diff = -1; // unknown of the differential input, -1: algebraic
        // Coefficients of a linear F, one per input with the time at index 0; empty when F has to
        // be called.
        std::vector<double> c1;
        // The inputs F is differentiated by, in the order in which the DF function writes its
        // results; df_slots runs parallel to it.
        std::vector<int32_t> df_p;
        std::vector<int> df_slots; // -1 where the input is the time or ground
        int m_slot = -1;
    };
    std::vector<Row> rows;
    // These are indices of circuit unknowns, not input numbers of the plug-in. The two pins stay
    // at kGround when they are tied to ground.
    int branch_row = 0, in_i = 0, in_v = 0, in_p = kGround, in_n = kGround;
    // The device's zero-crossing values occupy [zc_offset, zc_offset + n_zc) in the circuit's root
    // vector.
    size_t zc_offset = 0, n_zc = 0;

    const memhost::Registration& reg() const { return instance->reg(); }
    // Has to run before any plug-in method or value() is used at a new (t, y), because those read
    // u and not y. Grounded inputs read as 0.
    void gather(double t, const double* y) const
    {
        for (size_t k = 0; k < map.size(); ++k) u[k] = map[k] >= 0 ? y[map[k]] : map[k] == kTime ? t
                                                                                                 : 0.0;
    }
    // The context borrows pointers to u, the flags and the parameter record, so it must not
    // outlive them. A later gather changes what an existing context sees.
    MethodContext context(const int32_t* flags) const
    {
        MethodContext ctx;
        ctx.inputs = u.data();
        ctx.modes = reg().n_modes ? flags : nullptr;
        ctx.reserved = nullptr;
        ctx.params = instance->record();
        return ctx;
    }
    // Evaluates F of one row from the inputs last gathered. A linear row is the dot product of c1
    // and u, including the time term c1[0] * t, and needs no call into the plug-in.
    double value(const Row& r, const MethodContext& ctx) const
    {
        if (!r.c1.empty()) {
            double s = 0.0;
            for (size_t j = 0; j < r.c1.size(); ++j) s += r.c1[j] * u[j];
            return s;
        }
        double f = 0.0;
        r.eq->value_fn(NE_SLOT_F)(&ctx, &f);
        return f;
    }
};

// Defined here because the header only declares Device, and destroying the unique_ptrs in devices_
// needs the complete type.
MnaCircuit::~MnaCircuit() = default;

namespace {

std::string join(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// A plug-in with the parameter names its setup asks for.
struct LoadedModel {
    std::shared_ptr<memhost::Plugin> plugin;
    std::vector<std::string> parameters;
    memhost::ParamMap params; // the model card's values by registered name
};

// Gives back the registered spelling for a name written in any case, so that later map lookups and
// overrides meet under one key. An unknown name throws with the list of valid ones.
std::string registered_name(const std::string& written, const std::vector<std::string>& names, const std::string& what,
                            const Where& where)
{
    for (const std::string& n : names)
        if (memsim::lower_case(n) == memsim::lower_case(written)) return n;
    throw DeckError(where, what + " has no parameter \"" + written + "\" (its parameters: " + join(names) + ")");
}

} // namespace

// Rows share the numbering of the unknowns. With nodes a and b, one voltage source and one device
// whose inputs besides its pins are i, v and x, the nodes take 0 and 1, the source current 2 and
// the device 3 to 5. Its two equations fill rows 3 and 4, and v = p.v - n.v fills row 5.
MnaCircuit::MnaCircuit(const Netlist& netlist, const PluginResolver& resolve, const Tolerances& tol) : elements_(netlist.elements)
{
    // ---- unknowns: nodes first, then branch currents, then device inputs ----
    auto add_node = [&](const std::string& n) {
        // Ground gets no unknown and a repeated node keeps its first index.
        if (is_ground(n) || node_index_.count(n)) return;
        node_index_[n] = static_cast<int>(names_.size());
        node_names_.push_back(n);
        names_.push_back("v(" + n + ")");
    };
    for (const Element& e : elements_) {
        add_node(e.a);
        add_node(e.b);
    }
    for (const DeviceCard& d : netlist.devices)
        for (const std::string& n : d.nodes) add_node(n);
    for (const Element& e : elements_)
        if (e.kind == 'v' || e.kind == 'l') {
            branch_index_[e.name] = static_cast<int>(names_.size());
            names_.push_back("i(" + e.name + ")");
        }
    // Marks the border between circuit unknowns and device inputs; later tests against n_mna tell
    // whether an index belongs to a node or branch or to a device.
    const size_t n_mna = names_.size();
    differential_.assign(n_mna, false);
    atol_.assign(n_mna, tol.vntol);
    // The fill above gave every unknown the voltage tolerance; branch currents replace it here.
    for (const auto& [name, k] : branch_index_) atol_[static_cast<size_t>(k)] = tol.abstol;
    start_.assign(n_mna, 0.0);

    // ---- models ----
    std::map<std::string, LoadedModel> models;
    // Models that name the same file share one loaded plug-in and differ only in their parameters.
    std::map<std::string, std::shared_ptr<memhost::Plugin>> by_file;
    for (const Model& m : netlist.models) {
        LoadedModel lm;
        try {
            const std::string file = m.file.empty() ? resolve(m.deliverable, m.target) : m.file;
            auto& cached = by_file[file];
            if (!cached) cached = memhost::Plugin::load(file);
            lm.plugin = cached;
            // A temporary instance without given parameters serves just to ask for the names. They
            // are needed before the card's values can be matched to them.
            lm.parameters = memhost::Instance(lm.plugin, {}).parameter_names();
        } catch (const std::exception& e) {
            throw DeckError(m.where, ".model " + m.name + ": " + e.what());
        }
        for (const auto& [key, value] : m.params)
            lm.params[registered_name(key, lm.parameters, ".model " + m.name, m.where)] = value;
        models[m.name] = std::move(lm);
    }

    // ---- devices ----
    for (const DeviceCard& card : netlist.devices) {
        const LoadedModel& lm = models.at(card.model);
        const memhost::Registration& reg = lm.plugin->registration();
        auto dev = std::make_unique<Device>();
        dev->name = card.name;
        dev->where = card.where;
        // Finds an input by its exact name. The search starts at 1 because input 0 is the time,
        // and -1 means that the plug-in has no such input.
        auto input = [&](const std::string& n) {
            for (size_t k = 1; k < reg.inputs.size(); ++k)
                if (reg.inputs[k] == n) return static_cast<int>(k);
            return -1;
        };
        for (const char* n : {"p.v", "n.v", "i", "v"})
            if (input(n) < 0)
                throw DeckError(card.where, card.name + ": the plug-in of model " + card.model + " has no input \"" + n + "\"; a device needs p.v, n.v, i and v (its inputs: " + join(reg.inputs) + ")");
        // This order is the order of the nodes on the device card: the control inputs first, then
        // p.v and n.v. With one control input, nodes g a b connect g to the control, a to p.v and
        // b to n.v.
        std::vector<int> pins = memsim::control_inputs_of(reg);
        pins.push_back(input("p.v"));
        pins.push_back(input("n.v"));
        if (card.nodes.size() != pins.size()) {
            std::vector<std::string> pin_names;
            for (int k : pins) pin_names.push_back(reg.inputs[static_cast<size_t>(k)]);
            throw DeckError(card.where, card.name + ": model " + card.model + " has " + std::to_string(pins.size()) + " pins (" + join(pin_names) + ") but " + std::to_string(card.nodes.size()) + " nodes are given");
        }
        // Starting from a copy of the model's values and then assigning the card's lets an
        // instance override its model without changing it for other instances.
        memhost::ParamMap params = lm.params;
        for (const auto& [key, value] : card.params) params[registered_name(key, lm.parameters, card.name, card.where)] = value;
        try {
            dev->instance = std::make_unique<memhost::Instance>(lm.plugin, params);
        } catch (const std::exception& e) {
            throw DeckError(card.where, card.name + ": " + e.what());
        }
        // Ground is a placeholder here: the pins are set next, and the loop after that gives each
        // remaining input an unknown of its own.
        dev->map.assign(reg.inputs.size(), kGround);
        dev->map[0] = kTime;
        for (size_t j = 0; j < pins.size(); ++j) dev->map[static_cast<size_t>(pins[j])] = node(card.nodes[j], card.where);
        for (size_t k = 1; k < reg.inputs.size(); ++k) {
            if (std::find(pins.begin(), pins.end(), static_cast<int>(k)) != pins.end()) continue;
            // The new index is the current length of names_, so names_, differential_, atol_ and
            // start_ must each grow by one entry in this loop to stay aligned.
            dev->map[k] = static_cast<int>(names_.size());
            names_.push_back("@" + card.name + "[" + memsim::lower_case(reg.inputs[k]) + "]");
            differential_.push_back(false);
            // Algebraic inputs also take rtol times their magnitude; the
            // floor keeps those that start at exactly 0 from demanding
            // more than rounding allows.
            atol_.push_back(reg.inputs[k] == "v" ? tol.vntol : tol.abstol);
            start_.push_back(0.0);
        }
        dev->in_i = dev->map[static_cast<size_t>(input("i"))];
        dev->in_v = dev->map[static_cast<size_t>(input("v"))];
        dev->in_p = dev->map[static_cast<size_t>(input("p.v"))];
        dev->in_n = dev->map[static_cast<size_t>(input("n.v"))];
        // The device's own unknowns were appended as one block, so the lowest index among them is
        // also its first row. names_.size() serves as the upper bound for the search.
        size_t first_row = names_.size();
        for (size_t k = 1; k < reg.inputs.size(); ++k)
            if (dev->map[k] >= 0 && static_cast<size_t>(dev->map[k]) >= n_mna) first_row = std::min(first_row, static_cast<size_t>(dev->map[k]));
        const size_t own_unknowns = names_.size() - first_row;
        // The extra 1 is the row v = p.v - n.v, which the circuit adds itself. Own inputs i, v and
        // x therefore call for exactly two plug-in equations.
        if (reg.equations.size() + 1 != own_unknowns)
            throw DeckError(card.where, card.name + ": the plug-in has " + std::to_string(own_unknowns) + " inputs besides its pins but " + std::to_string(reg.equations.size()) + " equations; with v = p.v - n.v they do not make a square system");
        int row = static_cast<int>(first_row);
        std::set<int> diff_seen;
        const std::vector<std::string>& pnames = dev->instance->parameter_names();
        for (const memhost::EquationInfo& eq : reg.equations) {
            Device::Row r;
            r.eq = &eq;
            r.row = row++;
            if (eq.differential >= 0) {
                r.diff = dev->map[static_cast<size_t>(eq.differential)];
                if (r.diff < 0) throw DeckError(card.where, card.name + ": the differential input of equation " + std::to_string(eq.index) + " is grounded");
                // The check goes by unknown and not by input, so it also catches two different
                // inputs whose pins share a node.
                if (!diff_seen.insert(r.diff).second)
                    throw DeckError(card.where, card.name + ": input \"" + reg.inputs[static_cast<size_t>(eq.differential)] + "\" is the differential input of two equations");
                differential_[static_cast<size_t>(r.diff)] = true;
                // A differential input may also be a pin. Its node is then marked differential but
                // keeps the node's tolerance and start value.
                if (static_cast<size_t>(r.diff) >= n_mna) {
                    atol_[static_cast<size_t>(r.diff)] = tol.atol;
                    // Start value: the parameter named after the state with "0" or "_0".
                    const std::string& var = reg.inputs[static_cast<size_t>(eq.differential)];
                    // The first spelling found wins: for a state x, x0 is taken before x_0. With
                    // neither, the start value stays 0.
                    for (const std::string& candidate : {var + "0", var + "_0"}) {
                        auto it = std::find(pnames.begin(), pnames.end(), candidate);
                        if (it != pnames.end()) {
                            start_[static_cast<size_t>(r.diff)] = dev->instance->record()[it - pnames.begin()];
                            break;
                        }
                    }
                }
            }
            if (eq.c1) r.c1 = dev->instance->c1(eq.index);
            std::vector<int32_t> p = dev->instance->list(eq.index, NE_SLOT_DF_P);
            p.pop_back();
            // A linear row keeps df_p empty. Its derivatives are constant and stamped once in
            // build_pattern, so jacobian makes no DF call for it.
            if (eq.has(NE_SLOT_DF) && r.c1.empty()) r.df_p = p;
            dev->rows.push_back(std::move(r));
        }
        // The row counter now stands just past the plug-in's equations, on the last row of the
        // device's block.
        dev->branch_row = row;
        dev->u.assign(reg.inputs.size(), 0.0);
        dev->df.assign(reg.inputs.size() + 1, 0.0);
        dev->modes.assign(static_cast<size_t>(reg.n_modes), 0);
        // Offsets are a running sum: devices with 2 and 3 zero crossings get offsets 0 and 2, and
        // n_roots_ ends at 5. Without a zc function the count is 0, whatever crossings are listed.
        dev->zc_offset = n_roots_;
        dev->n_zc = reg.zc ? reg.zero_crossings.size() : 0;
        n_roots_ += dev->n_zc;
        devices_.push_back(std::move(dev));
    }

    // ---- linear elements ----
    for (const Element& e : elements_) {
        const int a = node(e.a, e.where), b = node(e.b, e.where);
        // A capacitor marks both its nodes, although its current depends only on the difference of
        // their derivatives.
        if (e.kind == 'c')
            for (int n : {a, b})
                if (n >= 0) differential_[static_cast<size_t>(n)] = true;
        if (e.kind == 'l') differential_[static_cast<size_t>(branch_index_.at(e.name))] = true;
    }
    // Must follow the loops that set differential_, since the check below reads it. If a node is
    // given twice, the later value stays.
    for (const InitialValue& ic : netlist.initial) {
        const int n = node(ic.node, ic.where);
        if (n < 0) throw DeckError(ic.where, ".ic: the ground node is always at 0 V");
        if (!differential_[static_cast<size_t>(n)])
            throw DeckError(ic.where, ".ic: node " + ic.node + " has no capacitor; .ic sets the start voltage of capacitor nodes");
        start_[static_cast<size_t>(n)] = ic.value;
    }
    // Resolves names to indices once, parallel to elements_, so that the residual does no map
    // lookups.
    for (const Element& e : elements_)
        ends_.push_back({node(e.a, e.where), node(e.b, e.where), branch_current(e.name)});
    // Only now is the number of unknowns final; build_pattern sizes the matrix by it and fills the
    // slots that the evaluations use.
    n_rows_ = names_.size();
    build_pattern();
    build_residual_rows();
    derivative_rows_.assign(n_rows_, false);
    // differential_ marks unknowns, that is columns; this marks rows. The device rows need the
    // second loop because their M is not part of capacitive_.
    for (size_t c = 0; c < n_rows_; ++c)
        for (int64_t k = pattern_.col_start[c]; k < pattern_.col_start[c + 1]; ++k)
            if (capacitive_[static_cast<size_t>(k)] != 0.0) derivative_rows_[static_cast<size_t>(pattern_.row_index[static_cast<size_t>(k)])] = true;
    for (const auto& d : devices_)
        for (const Device::Row& r : d->rows)
            if (r.diff >= 0) derivative_rows_[static_cast<size_t>(r.row)] = true;
    // One record per device, in the same order as devices_; newly_stuck indexes both with the same
    // k.
    watch_.assign(devices_.size(), Watch{});
}

int MnaCircuit::node(const std::string& name, const Where& where) const
{
    if (is_ground(name)) return kGround;
    auto it = node_index_.find(name);
    if (it == node_index_.end()) throw DeckError(where, "no node named \"" + name + "\"");
    return it->second;
}

int MnaCircuit::branch_current(const std::string& element) const
{
    auto it = branch_index_.find(element);
    return it == branch_index_.end() ? -1 : it->second;
}

// The column comes first in the pair so that sorting gives compressed-column order. Ground and
// time have negative indices and drop out here.
void MnaCircuit::add_entry(int row, int col)
{
    if (row >= 0 && col >= 0) entries_.emplace_back(col, row);
}

// The entry must have been requested through add_entry before: the binary search returns a
// position and does not compare the row it finds there. Row indices within a column have to be
// sorted.
int MnaCircuit::slot(int row, int col) const
{
    if (row < 0 || col < 0) return -1;
    const auto begin = pattern_.row_index.begin() + pattern_.col_start[static_cast<size_t>(col)];
    const auto end = pattern_.row_index.begin() + pattern_.col_start[static_cast<size_t>(col) + 1];
    const auto it = std::lower_bound(begin, end, row);
    return static_cast<int>(it - pattern_.row_index.begin());
}

// Every entry is requested first, then sorted into columns; each stamp then
// finds its slot once.
void MnaCircuit::build_pattern()
{
    // Current sources request nothing, because their current depends on the time alone and so has
    // no derivative by an unknown.
    for (const Element& e : elements_) {
        const int a = node(e.a, e.where), b = node(e.b, e.where);
        if (e.kind == 'r' || e.kind == 'c')
            for (int r : {a, b})
                for (int c : {a, b}) add_entry(r, c);
        if (e.kind == 'v' || e.kind == 'l') {
            const int k = branch_index_.at(e.name);
            for (int n : {a, b}) {
                add_entry(n, k);
                add_entry(k, n);
            }
            if (e.kind == 'l') add_entry(k, k);
        }
    }
    for (const auto& d : devices_) {
        add_entry(d->in_p, d->in_i);
        add_entry(d->in_n, d->in_i);
        for (int c : {d->in_v, d->in_p, d->in_n}) add_entry(d->branch_row, c);
        for (const Device::Row& r : d->rows) {
            for (size_t j = 1; j < r.c1.size(); ++j)
                if (r.c1[j] != 0.0) add_entry(r.row, d->map[j]);
            // Input 0 is the time, which has no column.
            for (int32_t k : r.df_p)
                if (k > 0) add_entry(r.row, d->map[static_cast<size_t>(k)]);
            // Requested even if F does not depend on this unknown, because cj * M needs a place in
            // the matrix.
            if (r.diff >= 0) add_entry(r.row, r.diff);
        }
    }
    // Several elements can ask for the same entry; duplicates must go so that each position has
    // one slot in which their stamps add up.
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
    const size_t n = names_.size();
    pattern_.n = n;
    pattern_.col_start.assign(n + 1, 0);
    pattern_.row_index.clear();
    // Counts are kept one column ahead so that the running sum below turns them into start
    // positions. Entries (0,0), (0,1) and (1,1) as (column, row) give counts 0, 2, 1 and then
    // starts 0, 2, 3.
    for (const auto& [col, row] : entries_) {
        ++pattern_.col_start[static_cast<size_t>(col) + 1];
        pattern_.row_index.push_back(row);
    }
    for (size_t c = 0; c < n; ++c) pattern_.col_start[c + 1] += pattern_.col_start[c];
    entries_.clear();
    entries_.shrink_to_fit();

    constant_.assign(pattern_.nonzeros(), 0.0);
    capacitive_.assign(pattern_.nonzeros(), 0.0);
    // Adds to the slot, so parallel elements accumulate, and skips grounded ends. A resistor of 2
    // ohms from node a to ground leaves just 0.5 at (a, a).
    auto put = [&](std::vector<double>& to, int row, int col, double v) {
        const int s = slot(row, col);
        if (s >= 0) to[static_cast<size_t>(s)] += v;
    };
    for (const Element& e : elements_) {
        const int a = node(e.a, e.where), b = node(e.b, e.where);
        if (e.kind == 'r' || e.kind == 'c') {
            std::vector<double>& to = e.kind == 'r' ? constant_ : capacitive_;
            const double g = e.kind == 'r' ? 1.0 / e.value : e.value;
            put(to, a, a, g);
            put(to, b, b, g);
            put(to, a, b, -g);
            put(to, b, a, -g);
        }
        if (e.kind == 'v' || e.kind == 'l') {
            const int k = branch_index_.at(e.name);
            // The column holds the branch current leaving a and entering b, the row holds v(a) -
            // v(b). The signs must agree with residual.
            put(constant_, a, k, 1.0);
            put(constant_, b, k, -1.0);
            put(constant_, k, a, 1.0);
            put(constant_, k, b, -1.0);
            // Negative because the inductor's residual is v(a) - v(b) - L i'.
            if (e.kind == 'l') put(capacitive_, k, k, -e.value);
        }
    }
    for (auto& d : devices_) {
        put(constant_, d->in_p, d->in_i, 1.0);
        put(constant_, d->in_n, d->in_i, -1.0);
        put(constant_, d->branch_row, d->in_v, 1.0);
        put(constant_, d->branch_row, d->in_p, -1.0);
        put(constant_, d->branch_row, d->in_n, 1.0);
        for (Device::Row& r : d->rows) {
            const double sign = r.diff >= 0 ? -1.0 : 1.0; // a differential row's residual is M x' - F
            // Starts at 1 because the coefficient of the time affects the residual but not the
            // Jacobian.
            for (size_t j = 1; j < r.c1.size(); ++j)
                if (r.c1[j] != 0.0) put(constant_, r.row, d->map[j], sign * r.c1[j]);
            for (int32_t k : r.df_p) r.df_slots.push_back(k > 0 ? slot(r.row, d->map[static_cast<size_t>(k)]) : -1);
            r.m_slot = slot(r.row, r.diff);
        }
    }
}

// row_start_ gets one entry more than there are devices: two devices with 2 and 3 rows give 0, 2,
// 5. f is null for linear rows and m for algebraic ones, so residual must test for these cases
// before calling either.
void MnaCircuit::build_residual_rows()
{
    row_start_.assign(1, 0);
    for (const auto& d : devices_) {
        for (const Device::Row& r : d->rows) {
            ResidualRow out;
            out.f = r.c1.empty() ? r.eq->value_fn(NE_SLOT_F) : nullptr;
            out.m = r.diff >= 0 ? r.eq->value_fn(NE_SLOT_M) : nullptr;
            out.row = r.row;
            out.diff = r.diff;
            out.c1_begin = static_cast<uint32_t>(c1_values_.size());
            c1_values_.insert(c1_values_.end(), r.c1.begin(), r.c1.end());
            out.c1_end = static_cast<uint32_t>(c1_values_.size());
            residual_rows_.push_back(out);
        }
        row_start_.push_back(static_cast<uint32_t>(residual_rows_.size()));
    }
}

void MnaCircuit::start(std::vector<double>& y) const { y = start_; }

// Uses the flags currently stored, and turns the host's fault into an error that carries the
// device's name and card position.
void MnaCircuit::check_outputs(double t, const std::vector<double>& y) const
{
    for (const auto& d : devices_) {
        d->gather(t, y.data());
        try {
            memsim::check_outputs(*d->instance, d->u, d->modes);
        } catch (const memhost::OutputFault& fault) {
            throw DeckError(d->where, d->name + ": " + fault.what());
        }
    }
}

bool MnaCircuit::residual(double t, const double* y, const double* yp, double* res) const
{
    // The node rows are sums of currents and need a zero start; branch and device rows are
    // assigned outright below.
    std::fill(res, res + n_rows_, 0.0);
    auto v = [&](int k) { return k >= 0 ? y[k] : 0.0; };
    auto vp = [&](int k) { return k >= 0 ? yp[k] : 0.0; };
    auto add = [&](int row, double x) {
        if (row >= 0) res[row] += x;
    };
    // Each case yields the current that leaves a and enters b, and the two add calls after the
    // switch put it into both node sums.
    for (size_t j = 0; j < elements_.size(); ++j) {
        const Element& e = elements_[j];
        const int a = ends_[j].a, b = ends_[j].b;
        double current = 0.0; // leaving a, entering b
        switch (e.kind) {
        case 'r':
            current = (v(a) - v(b)) / e.value;
            break;
        case 'c':
            current = e.value * (vp(a) - vp(b));
            break;
        case 'i':
            current = e.wave(t);
            break;
        case 'v':
        case 'l': {
            const int k = ends_[j].branch;
            // The current is itself an unknown here, so row k is free to state the element's
            // voltage law.
            current = y[k];
            res[k] = v(a) - v(b) - (e.kind == 'v' ? e.wave(t) : e.value * yp[k]);
            break;
        }
        }
        add(a, current);
        add(b, -current);
    }
    for (size_t k = 0; k < devices_.size(); ++k) {
        const Device* d = devices_[k].get();
        d->gather(t, y);
        const MethodContext ctx = d->context(d->modes.data());
        const double* u = d->u.data();
        // Walks the flattened rows of device k; the context stays valid throughout because u is
        // not gathered again inside the loop.
        for (uint32_t j = row_start_[k]; j < row_start_[k + 1]; ++j) {
            const ResidualRow& r = residual_rows_[j];
            double value = 0.0;
            if (r.c1_end > r.c1_begin) {
                const double* c1 = c1_values_.data() + r.c1_begin;
                for (uint32_t i = 0; i < r.c1_end - r.c1_begin; ++i) value += c1[i] * u[i];
            } else {
                r.f(&ctx, &value);
            }
            // A differential row is M x' - F, an algebraic one is F itself. jacobian and the
            // constant stamps follow the same sign rule.
            if (r.diff >= 0) {
                double m = 0.0;
                r.m(&ctx, &m);
                res[r.row] = m * yp[r.diff] - value;
            } else {
                res[r.row] = value;
            }
        }
        res[d->branch_row] = y[d->in_v] - v(d->in_p) + v(d->in_n);
        // The terminal current leaves node p and enters node n, hence the opposite signs; add
        // ignores a grounded pin.
        add(d->in_p, y[d->in_i]);
        add(d->in_n, -y[d->in_i]);
    }
    // False tells the caller that some value is infinite or not a number; res has been written in
    // full either way.
    for (size_t k = 0; k < n_rows_; ++k)
        if (!std::isfinite(res[k])) return false;
    return true;
}

// Forms dF/dy + cj dF/dy' in slot order. The linear part needs no element loop: an inductor of
// 1e-3 H with cj = 1000 contributes -1 on its diagonal.
bool MnaCircuit::jacobian(double t, const double* y, double cj, double* values) const
{
    const size_t nnz = pattern_.nonzeros();
    for (size_t k = 0; k < nnz; ++k) values[k] = constant_[k] + cj * capacitive_[k];
    for (const auto& d : devices_) {
        d->gather(t, y);
        const MethodContext ctx = d->context(d->modes.data());
        for (const Device::Row& r : d->rows) {
            const double sign = r.diff >= 0 ? -1.0 : 1.0;
            if (!r.df_p.empty()) {
                r.eq->value_fn(NE_SLOT_DF)(&ctx, d->df.data());
                // df[j] belongs to the j-th entry of df_p, not to input j. Adding instead of
                // assigning matters when two pins share a node, as both derivatives then land in
                // the same slot.
                for (size_t j = 0; j < r.df_slots.size(); ++j)
                    if (r.df_slots[j] >= 0) values[r.df_slots[j]] += sign * d->df[j];
            }
            if (r.diff >= 0) {
                double m = 0.0;
                r.eq->value_fn(NE_SLOT_M)(&ctx, &m);
                values[r.m_slot] += cj * m;
            }
        }
    }
    for (size_t k = 0; k < nnz; ++k)
        if (!std::isfinite(values[k])) return false;
    return true;
}

// Writes every slot, starting from the linear part, in the same layout as jacobian. Devices
// without a differential equation are skipped before the gather.
void MnaCircuit::mass(double t, const double* y, double* values) const
{
    std::copy(capacitive_.begin(), capacitive_.end(), values);
    for (const auto& d : devices_) {
        bool any = false;
        for (const Device::Row& r : d->rows) any = any || r.diff >= 0;
        if (!any) continue;
        d->gather(t, y);
        const MethodContext ctx = d->context(d->modes.data());
        for (const Device::Row& r : d->rows) {
            if (r.diff < 0) continue;
            double m = 0.0;
            r.eq->value_fn(NE_SLOT_M)(&ctx, &m);
            values[r.m_slot] += m;
        }
    }
}

// g needs room for n_roots_ values; each device with zero crossings writes its own stretch from
// zc_offset.
void MnaCircuit::roots(double t, const double* y, double* g) const
{
    for (const auto& d : devices_) {
        if (!d->n_zc) continue;
        d->gather(t, y);
        const MethodContext ctx = d->context(d->modes.data());
        d->reg().zc(&ctx, g + d->zc_offset);
    }
}

// With an empty signals list each device that has flags is evaluated again, otherwise only those
// owning a listed root. A device with offset 2 and 3 crossings answers to signals 2, 3 and 4. The
// result tells whether any flag differs from before.
bool MnaCircuit::update_modes(double t, const double* y, const std::vector<int>& signals)
{
    // Counts the call even if no flag changes in the end, so an equal version proves equal flags
    // but a new one does not prove a change.
    ++modes_version_;
    bool changed = false;
    std::vector<int32_t> next;
    for (const auto& d : devices_) {
        if (!d->reg().mode || d->modes.empty()) continue;
        if (!signals.empty()) {
            bool crossed = false;
            for (int s : signals)
                crossed = crossed || (static_cast<size_t>(s) >= d->zc_offset && static_cast<size_t>(s) < d->zc_offset + d->n_zc);
            if (!crossed) continue;
        }
        d->gather(t, y);
        const MethodContext ctx = d->context(d->modes.data());
        // The new flags go into a separate buffer because the context points at the old ones,
        // which the mode function may read while it writes.
        next.assign(d->modes.size(), 0);
        d->reg().mode(&ctx, next.data());
        if (next != d->modes) {
            d->modes = next;
            changed = true;
        }
    }
    return changed;
}

// Joins the flags of all devices in device order; set_modes reads them back in that order.
std::vector<int32_t> MnaCircuit::modes() const
{
    std::vector<int32_t> out;
    for (const auto& d : devices_) out.insert(out.end(), d->modes.begin(), d->modes.end());
    return out;
}

// Expects at least as many entries as modes() returns, in the same order, since the length is not
// checked.
void MnaCircuit::set_modes(const std::vector<int32_t>& modes)
{
    ++modes_version_;
    size_t k = 0;
    for (auto& d : devices_)
        for (int32_t& m : d->modes) m = modes[k++];
}

std::vector<double> MnaCircuit::breakpoints(double t_end) const
{
    std::vector<double> out;
    for (const Element& e : elements_)
        if (e.kind == 'v' || e.kind == 'i')
            for (double b : e.wave.breakpoints(t_end)) out.push_back(b);
    std::sort(out.begin(), out.end());
    // Removes exact duplicates, which sorting has made neighbours; times that differ by rounding
    // both stay.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The smallest positive scale among the sources, or 0 if none has one. Scales of 1e-3, 0 and 1e-6
// give 1e-6.
double MnaCircuit::time_scale() const
{
    double s = 0.0;
    for (const Element& e : elements_)
        if (e.kind == 'v' || e.kind == 'i') {
            const double w = e.wave.time_scale();
            if (w > 0) s = s > 0 ? std::min(s, w) : w;
        }
    return s;
}

// The saved value is the sum of both probes, each times its sign, so a difference of nodes at 3 V
// and 1 V comes out as 3 - 1 = 2. Single values leave the second probe at zero.
std::pair<MnaCircuit::Probe, MnaCircuit::Probe> MnaCircuit::resolve(const SaveRequest& s) const
{
    Probe zero;
    switch (s.kind) {
    case SaveRequest::Kind::Voltage:
        return {{node(s.a, s.where), 1.0}, zero};
    case SaveRequest::Kind::Difference:
        return {{node(s.a, s.where), 1.0}, {node(s.b, s.where), -1.0}};
    case SaveRequest::Kind::Current: {
        const int k = branch_current(s.a);
        if (k < 0) throw DeckError(s.where, s.text + ": no voltage source or inductor named \"" + s.a + "\"");
        return {{k, 1.0}, zero};
    }
    case SaveRequest::Kind::DeviceInput:
        for (const auto& d : devices_) {
            if (d->name != s.a) continue;
            const std::vector<std::string>& inputs = d->reg().inputs;
            // Starts at 0, unlike the other input searches, so the time input can be saved too.
            // The request's name is compared as it stands and must already be in lower case.
            for (size_t k = 0; k < inputs.size(); ++k)
                if (memsim::lower_case(inputs[k]) == s.b) return {{d->map[k] == kTime ? kTime : d->map[k], 1.0}, zero};
            throw DeckError(s.where, s.text + ": " + d->name + " has no input \"" + s.b + "\" (its inputs: " + join(inputs) + ")");
        }
        throw DeckError(s.where, s.text + ": no device instance named \"" + s.a + "\"");
    }
    return {zero, zero};
}

// A state is in its terminal state when its rate is 0 (to 1e-9 of the
// largest rate it had) under a non-zero current and stays 0 after the current has reversed and
// grown to half the largest current that moved it before: its window vanished
// for both directions of the drive (within the precision of a double), so
// nothing can move it again. (A device below its threshold voltage also
// has a rate of 0, but a current as large as those that moved it moves it.) Reported once per instance,
// with the time its rate first became 0.
std::vector<MnaCircuit::Stuck> MnaCircuit::newly_stuck(double t, const double* y) const
{
    // watch_ carries each device's history from call to call, so the outcome depends on the
    // sequence of points passed in and not just on the current one.
    std::vector<Stuck> out;
    for (size_t k = 0; k < devices_.size(); ++k) {
        const Device& d = *devices_[k];
        Watch& w = watch_[k];
        if (w.reported || d.rows.empty()) continue;
        const double i = y[d.in_i];
        // Without current a zero rate says nothing about the state, so the record stays untouched.
        if (i == 0.0) continue;
        d.gather(t, y);
        const MethodContext ctx = d.context(d.modes.data());
        const Device::Row* still = nullptr;
        for (const Device::Row& r : d.rows) {
            // Looks only at differential rows whose F is called; linear ones are left out. The
            // rate is |F|, not divided by M.
            if (r.diff < 0 || !r.c1.empty()) continue;
            const double rate = std::fabs(d.value(r, ctx));
            // The peak is raised before the comparison. With a peak of 2.0 a rate up to 2e-9
            // counts as still, and a rate of exactly 0 counts even if no movement was ever seen.
            w.peak_rate = std::max(w.peak_rate, rate);
            if (rate <= 1e-9 * w.peak_rate) still = &r;
        }
        // Movement clears the sign, so a later stop begins a new observation with its own start
        // time.
        if (!still) {
            w.sign = 0;
            w.moving_peak = std::max(w.moving_peak, std::fabs(i));
            continue;
        }
        const int sign = i > 0 ? 1 : -1;
        // Suppose the state moved under at most 1e-3 A and stops at +1e-3 A: the sign becomes 1
        // and the time is kept. A reversed current of -4e-4 A is below half the peak and decides
        // nothing, while -6e-4 A reports the device with the kept time. If no movement was seen,
        // the peak is 0 and any reversed current suffices.
        if (w.sign == 0) {
            w.sign = sign;
            w.since = t;
        } else if (sign != w.sign && std::fabs(i) >= 0.5 * w.moving_peak) {
            w.reported = true;
            out.push_back({d.name, d.reg().inputs[static_cast<size_t>(still->eq->differential)], w.since});
        }
    }
    return out;
}

} // namespace memcircuit
