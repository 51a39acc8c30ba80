#include "run_deck.h"

#include <sstream>

#include "run_limits.h"

namespace memcircuit {

namespace {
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
    if (options.rtol && !(*options.rtol >= memsim::kMinRtol && *options.rtol <= memsim::kMaxRtol))
        throw DeckError("--rtol " + number(*options.rtol) + ": give a relative tolerance from 1e-14 to 0.1");
    if (options.atol && !(*options.atol > 0)) throw DeckError("--atol " + number(*options.atol) + ": give a positive absolute tolerance");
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

    TransientOptions topt;
    topt.t_end = netlist.tran->tstop;
    topt.t_start = netlist.tran->tstart;
    topt.t_step = netlist.tran->tstep;
    topt.max_step = netlist.tran->tmax;
    topt.rtol = options.rtol ? *options.rtol : netlist.options.reltol.value_or(1e-6);
    auto warn = [&](const std::string& line) {
        out.warnings.push_back(line);
        if (options.warn) options.warn(line);
    };
    auto value = [](const MnaCircuit::Probe& p, double t, const double* y) {
        return p.unknown >= 0 ? p.sign * y[p.unknown] : p.unknown == -2 ? t
                                                                        : 0.0;
    };
    const RowSink sink = [&](double t, const double* y, memsim::Trajectory::RowKind kind) {
        tr.values.push_back(t);
        for (const auto& [a, b] : probes) tr.values.push_back(value(a, t, y) + value(b, t, y));
        tr.kind.push_back(kind);
        for (const MnaCircuit::Stuck& st : circuit.newly_stuck(t, y))
            warn("warning: " + st.device + " reached its terminal state at t = " + number(st.since) + ": the rate of " +
                 st.state + " fell to 0 and stayed 0 after the current reversed and grew to half the largest current that moved it (its window vanished within the precision of a double)");
    };
    const TransientResult r = integrate(circuit, topt, sink);
    tr.stats = r.stats;
    tr.events = r.events;
    out.unknowns = circuit.size();
    out.devices = circuit.devices();
    out.nonzeros = circuit.pattern().nnz();
    out.sparse = r.sparse;
    return out;
}

DeckRun run_deck(const std::string& path, const RunOptions& options)
{
    return run_netlist(parse_netlist(read_deck_file(path)), options);
}

} // namespace memcircuit
