/*
 * Runs a netlist through the transient solver and gathers the requested columns, once or over a
 * set of parameter values. run_netlist() settles the tolerances and the vectors to save, builds
 * the circuit, then lets the solver call back for each row, which is appended to the result as the
 * run proceeds. sweep_deck() parses the deck again for each point with the swept values in place
 * and keeps only peaks and counts from each run. A bad deck or name stops a sweep before its first
 * run, while a failing point is noted in its own row.
 */
#include "run_deck.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "linear_solver.h"
#include "mna_dae.h"
#include "numbers.h"
#include "run_limits.h"

namespace memcircuit {

namespace {
// Stream form with six significant digits keeps small values readable: 1e-12 prints as 1e-12,
// where std::to_string would give 0.000000.
std::string number(double v)
{
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}
} // namespace

DeckRun run_netlist(const Netlist& netlist, const RunOptions& options)
{
    // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
    // too.
    if (options.rtol && !(*options.rtol >= memsim::kMinRtol && *options.rtol <= memsim::kMaxRtol))
        throw DeckError("--rtol " + number(*options.rtol) + ": give a relative tolerance from 1e-14 to 0.1");
    if (options.atol && !(*options.atol > 0)) throw DeckError("--atol " + number(*options.atol) + ": give a positive absolute tolerance");
    // Later assignments win: the defaults of Tolerances, then the deck's options, then the
    // caller's atol.
    Tolerances tol;
    if (netlist.options.vntol) tol.vntol = *netlist.options.vntol;
    if (netlist.options.abstol) tol.abstol = *netlist.options.abstol;
    if (netlist.options.atol) tol.atol = *netlist.options.atol;
    if (options.atol) tol.atol = *options.atol;
    MnaCircuit circuit(netlist, options.resolve ? options.resolve : built_plugins(), tol);
    { // the checked calls' verdicts before anything is computed from a faulty output
        std::vector<double> y;
        circuit.start(y);
        circuit.check_outputs(0.0, y);
    }

    std::vector<SaveRequest> saves;
    if (!options.saves.empty()) {
        for (const std::string& text : options.saves) {
            std::optional<SaveRequest> s = parse_save(text);
            if (!s) throw DeckError("--save \"" + text + "\" is none of v(node), v(a,b), i(vname), @nname[input]");
            s->where = {"--save", 0};
            saves.push_back(*s);
        }
    } else if (!netlist.saves.empty()) {
        saves = netlist.saves;
    } else {
        for (const std::string& n : circuit.nodes()) saves.push_back({SaveRequest::Kind::Voltage, "v(" + n + ")", n, "", {}});
        for (const Element& e : netlist.elements)
            if (e.kind == 'v') saves.push_back({SaveRequest::Kind::Current, "i(" + e.name + ")", e.name, "", e.where});
    }
    std::vector<std::pair<MnaCircuit::Probe, MnaCircuit::Probe>> probes;
    DeckRun out;
    memsim::Trajectory& tr = out.trajectory;
    tr.columns.push_back("time");
    for (const SaveRequest& s : saves) {
        try {
            probes.push_back(circuit.resolve(s));
        } catch (const DeckError& e) {
            if (s.where.line == 0) throw DeckError(std::string("--save ") + s.text + ": " + e.what());
            throw;
        }
        tr.columns.push_back(s.text);
    }

    const Tran& tran = *netlist.tran;
    if (tran.tstop < memsim::kMinEndTime)
        throw memsim::SimError("the end time " + number(tran.tstop) + " s is shorter than the solver can resolve (at least " +
                               number(memsim::kMinEndTime) + " s); give a longer TSTOP on the .tran card");
    memsim::SolverOptions so;
    so.t_end = tran.tstop;
    so.max_step = tran.tmax;
    so.rtol = options.rtol ? *options.rtol : netlist.options.reltol.value_or(1e-6);
    so.atol = tol.atol;
    so.max_steps = 5000000;
    so.max_events = 100000;
    so.t_end_name = "TSTOP on the .tran card";
    so.max_step_name = "TMAX on the .tran card";
    so.max_steps_name.clear();
    { // output rows every TSTEP from TSTART, and at TSTOP
        const double step = tran.tstep > 0 ? tran.tstep : tran.tstop / 400.0;
        // The step count is rounded up and the last time pinned to TSTOP: from 0 to 1 with a step
        // of 0.3, 3.33 becomes 4 and the times are 0.3, 0.6, 0.9 and 1. The 1e-9 keeps a ratio
        // such as 10.0000000001 from adding an eleventh point.
        const long points = std::max(1L, std::lround(std::ceil((tran.tstop - tran.tstart) / step - 1e-9)));
        for (long j = tran.tstart > 0.0 ? 0 : 1; j <= points; ++j)
            so.times.push_back(j >= points ? tran.tstop : tran.tstart + step * static_cast<double>(j));
    }
    auto warn = [&](const std::string& line) {
        out.warnings.push_back(line);
        if (options.warn) options.warn(line);
    };
    // A probe is a signed unknown, the time (-2), or zero for other negative indices; saved() adds
    // two of them, so a negative sign on one gives a difference.
    auto value = [](const MnaCircuit::Probe& p, double t, const double* y) {
        return p.unknown >= 0 ? p.sign * y[p.unknown] : p.unknown == -2 ? t
                                                                        : 0.0;
    };
    // Appends one time and one value per pair of probes, in the order of tr.columns, so the flat
    // array can be cut into rows by the column count.
    auto saved = [&](std::vector<double>& into, double t, const double* y) {
        into.push_back(t);
        for (const auto& [a, b] : probes) into.push_back(value(a, t, y) + value(b, t, y));
    };
    MnaDaeSystem system(circuit);
    const size_t n_modes = system.n_modes();
    // Event rows are kept even before TSTART; an output row dropped there also skips the stuck
    // check below.
    so.on_row = [&](double t, const double* y, const int32_t* modes, int8_t kind) {
        if (kind == memsim::Trajectory::Output && t < tran.tstart) return; // before TSTART: no output rows
        saved(tr.values, t, y);
        tr.kind.push_back(kind);
        // The circuit may still hold flags from another evaluation, so this row's are set before
        // newly_stuck() is asked.
        if (n_modes > 0) circuit.set_modes(std::vector<int32_t>(modes, modes + n_modes));
        for (const MnaCircuit::Stuck& st : circuit.newly_stuck(t, y))
            warn("warning: " + st.device + " reached its terminal state at t = " + number(st.since) + ": the rate of " +
                 st.state + " fell to 0 and stayed 0 after the current reversed and grew to half the largest current that moved it (its window vanished within the precision of a double)");
    };
    so.samples = options.samples;
    if (options.samples) so.on_sample = [&](double t, const double* y) { saved(tr.samples, t, y); };
    so.event_flags = false; // each event keeps the flags it switched, not every device's
    memsim::Trajectory run = memsim::simulate(system, so);
    // The rows are already in tr through the callbacks, so only the rest is taken over; assigning
    // run as a whole would lose the saved columns.
    tr.stats = run.stats;
    tr.events = std::move(run.events);
    tr.initial_modes = std::move(run.initial_modes);
    for (const std::string& w : run.warnings) warn("warning: " + w);
    out.unknowns = circuit.size();
    out.devices = circuit.devices();
    out.nonzeros = circuit.pattern().nonzeros();
    out.sparse = circuit.size() >= memsim::LinearSolver::kSparseFrom;
    return out;
}

DeckRun run_deck(const std::string& path, const RunOptions& options)
{
    return run_netlist(parse_netlist(read_deck_file(path)), options);
}

size_t DeckSweepTable::failed() const
{
    size_t n = 0;
    for (const DeckSweepRow& r : rows) n += r.ok ? 0 : 1;
    return n;
}

DeckSweepTable sweep_deck(const RawDeck& deck, const memsim::SweepPlan& plan, const RunOptions& options, unsigned jobs)
{
    memsim::check_sweep_size(plan);
    DeckSweepTable table;
    table.keys = plan.keys();
    std::vector<std::string> names;
    for (size_t k = 0; k < table.keys.size(); ++k) {
        // Lower case makes R and r one name for the duplicate test; a second entry would otherwise
        // overwrite the first in the map of overrides.
        const std::string name = memsim::lower_case(table.keys[k]);
        if (std::find(names.begin(), names.end(), name) != names.end())
            throw memsim::SweepError("\"" + table.keys[k] + "\" is swept twice");
        names.push_back(name);
    }
    { // every name defined, and the vectors saved, before any run
        // A deck error or an unknown name is thrown here once, instead of becoming the same
        // message in each row.
        const Netlist base = parse_netlist(deck);
        for (const std::string& n : names) {
            const auto it = base.params.find(n);
            if (it == base.params.end()) throw DeckError(deck.file + ": \"" + n + "\" is not a .param of the deck");
        }
        std::vector<std::string> saved;
        for (const std::string& s : options.saves) saved.push_back(memsim::lower_case(s));
        if (saved.empty())
            for (const SaveRequest& s : base.saves) saved.push_back(s.text);
        table.vectors = saved;
    }
    // Sized in advance and not resized during the runs: each call writes only its own element, so
    // the runs need no lock on the table.
    table.rows.resize(plan.size());
    RunOptions quiet = options;
    quiet.warn = nullptr; // each run's warnings would repeat; the rows carry failures
    quiet.samples = true; // the peaks are taken over the points inside steps too
    memsim::for_each_index(0, table.rows.size(), jobs, [&](size_t index) {
        DeckSweepRow& row = table.rows[index];
        row.index = index;
        row.values = plan.point(index);
        try {
            std::map<std::string, double> over;
            for (size_t k = 0; k < names.size(); ++k) over[names[k]] = row.values[k];
            const DeckRun run = run_netlist(parse_netlist(deck, over), quiet);
            const memsim::Trajectory& tr = run.trajectory;
            // Column 0 is the time, so there is one peak fewer than columns. With three columns,
            // value 5 of the flat data has 5 % 3 = 2 and goes to peaks[1], while values 0 and 3
            // are times and are skipped.
            row.peaks.assign(tr.columns.size() > 0 ? tr.columns.size() - 1 : 0, 0.0);
            // Over the output rows and the points inside every step.
            for (const std::vector<double>* data : {&tr.values, &tr.samples})
                for (size_t k = 0; k < data->size(); ++k)
                    if (k % tr.columns.size() != 0)
                        row.peaks[k % tr.columns.size() - 1] = std::max(row.peaks[k % tr.columns.size() - 1], std::fabs((*data)[k]));
            row.steps = tr.stats.steps;
            row.events = tr.stats.events;
            row.ok = true;
        } catch (const std::exception& e) {
            // One failing point must not end the sweep; when run_netlist() throws, the row's peaks
            // stay empty and its counts 0.
            row.ok = false;
            row.message = e.what();
        }
    });
    return table;
}

} // namespace memcircuit
