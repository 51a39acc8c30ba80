// _memlab: the host library and the simulator for Python. A thin layer:
// every value comes from the same library calls the command line makes,
// arrays own their buffers, the GIL is released while a plug-in is loaded,
// checked or simulated, and C++ errors become Python exceptions with the
// same one-line message (memlab/__init__.py builds the user-facing API).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>

#include "conformance.h"
#include "description.h"
#include "evaluation.h"
#include "layout.h"
#include "metrics.h"
#include "numbers.h"
#include "plugin_list.h"
#include "preset.h"
#include "run.h"
#include "run_deck.h"
#include "run_limits.h"
#include "sweep.h"
#ifdef ML_HAVE_FIT
#include "fit.h"
#endif

namespace py = pybind11;

namespace {

using Pairs = std::vector<std::pair<std::string, double>>;

// A number given as a float or as text with a scale suffix ("16k").
double number(py::handle value, const std::string& what)
{
    // Text goes through the simulator's own parser, and what names the option in its error
    // message. Everything else relies on pybind11's conversion to double, so a Python int works as
    // well as a float.
    if (py::isinstance<py::str>(value)) return memsim::parse_number(value.cast<std::string>(), what);
    return value.cast<double>();
}

// Turns a Python mapping into name and number pairs, in the mapping's own order; None gives an
// empty list. Each value is read by number() under a label of its own: with what "--param" and an
// entry Ron: "16k", an error would name "--param Ron".
Pairs named_numbers(const py::object& mapping, const std::string& what)
{
    Pairs out;
    if (mapping.is_none()) return out;
    for (auto item : mapping.cast<py::dict>()) {
        const std::string name = py::str(item.first);
        out.emplace_back(name, number(item.second, what + " " + name));
    }
    return out;
}

// None means "not given" and stays distinct from 0, so a caller can keep its default for the first
// and use the second as a real value.
std::optional<double> optional_number(const py::object& value, const std::string& what)
{
    if (value.is_none()) return std::nullopt;
    return number(value, what);
}

// A whole number given as an int or as text ("2k"), in [lo, hi].
std::optional<long> optional_whole(const py::object& value, const std::string& what, long lo, long hi)
{
    // All accepted forms are brought to text first, so that parse_whole is the one place that
    // checks wholeness and range. An int goes through its decimal digits and not through a double,
    // which would round values above 2^53. A float is written out in full, so 2.5 reaches the
    // parser as 2.5 and is not cut to 2 here.
    if (value.is_none()) return std::nullopt;
    std::string text;
    if (py::isinstance<py::str>(value))
        text = value.cast<std::string>();
    else if (py::isinstance<py::int_>(value))
        text = py::str(value).cast<std::string>();
    else
        text = memsim::exact_text(value.cast<double>());
    return memsim::parse_whole(text, what, lo, hi);
}

// Loaded once while the file is unchanged: a script's every call by name
// and every batch of a sweep get the same plug-in.
std::shared_ptr<const memhost::Plugin> load(const std::string& file)
{
    // The argument is already a C++ string, so no Python object is touched while the GIL is
    // released. The guard takes the lock again on return and also when loading throws.
    py::gil_scoped_release release;
    return memsim::load_plugin_cached(file);
}

// The run settings of simulate() and sweep(), as keywords.
// Solver steps of a run, when given.
std::optional<long> max_steps(const py::dict& kw)
{
    // A missing key and an explicit None both end as "not given". The value is kept out of
    // run_request() because its users store it elsewhere: simulate() in the run's options,
    // sweep_range() in the plan.
    if (!kw.contains("max_steps")) return std::nullopt;
    return optional_whole(py::reinterpret_borrow<py::object>(kw["max_steps"]), "--max-steps", 1, memsim::kMaxStepsLimit);
}

// Builds the request from the keyword dictionary. An absent or None setting leaves the field as
// RunRequest sets it up, and the labels are the command line's option names. Keys it does not ask
// for, such as max_steps, are passed over. It reads Python objects, so it has to run while the GIL
// is held.
memsim::RunRequest run_request(const py::dict& kw)
{
    memsim::RunRequest rq;
    // Gives None for a missing key, so the lines below need just one test. reinterpret_borrow
    // takes a reference of its own, which keeps the value alive after the dictionary's accessor is
    // gone.
    auto get = [&](const char* key) { return kw.contains(key) ? py::reinterpret_borrow<py::object>(kw[key]) : py::object(py::none()); };
    if (!get("preset").is_none()) rq.preset = get("preset").cast<std::string>();
    rq.no_preset = !get("no_preset").is_none() && get("no_preset").cast<bool>();
    rq.params = named_numbers(get("params"), "--param");
    if (!get("drive").is_none()) rq.drive = get("drive").cast<std::string>();
    // A control given as one text becomes a single map entry; a mapping replaces the whole map and
    // brings its own keys. The test for text has to come first, as text cannot be converted to a
    // map.
    const py::object control = get("control");
    if (py::isinstance<py::str>(control))
        rq.controls[""] = control.cast<std::string>();
    else if (!control.is_none())
        rq.controls = control.cast<std::map<std::string, std::string>>();
    rq.series_resistance = optional_number(get("series_resistance"), "--series-resistance");
    rq.t_end = optional_number(get("t_end"), "--t-end");
    // The tolerances pass the library's own checks here, before any run is prepared.
    if (auto v = optional_number(get("rtol"), "--rtol")) rq.rtol = memsim::check_rtol(*v, "--rtol");
    if (auto v = optional_number(get("atol"), "--atol")) rq.atol = memsim::check_atol(*v, "--atol");
    // The range is checked on the long value, before it is narrowed to int.
    if (auto v = optional_whole(get("points"), "--points", 1, memsim::kMaxOutputRows)) rq.points = static_cast<int>(*v);
    return rq;
}

// Each state becomes a (min, max) tuple under its name; the other figures are copied as they are.
py::dict summary_dict(const memsim::Summary& s)
{
    py::dict states;
    for (const memsim::StateRange& r : s.states) states[py::str(r.name)] = py::make_tuple(r.min, r.max);
    py::dict d;
    d["peak_current"] = s.peak_current;
    d["peak_voltage"] = s.peak_voltage;
    d["loop_area"] = s.loop_area;
    d["pinch_current"] = s.pinch_current;
    d["v_crossings"] = s.v_crossings;
    d["states"] = states;
    return d;
}

// A trajectory's columns (arrays that own their data), row kinds, events
// and solver counters.
py::dict trajectory_dict(const memsim::Trajectory& tr)
{
    // Each column is copied value by value into a fresh NumPy array. The result therefore does not
    // point into the trajectory, which simulate() and run_deck() destroy when they return.
    py::dict columns;
    for (size_t c = 0; c < tr.width(); ++c) {
        py::array_t<double> a(static_cast<py::ssize_t>(tr.rows()));
        double* out = a.mutable_data();
        for (size_t r = 0; r < tr.rows(); ++r) out[r] = tr.at(r, c);
        columns[py::str(tr.columns[c])] = a;
    }
    // The array is sized by the row count but filled from tr.kind, so kind must hold exactly one
    // entry per row: fewer would leave elements unset, more would write past the end.
    py::array_t<int8_t> kind(static_cast<py::ssize_t>(tr.rows()));
    std::copy(tr.kind.begin(), tr.kind.end(), kind.mutable_data());
    py::list events;
    // An event keeps its flag changes as (flag, before, after) tuples, so one event can carry
    // several changes at the same time t.
    for (const memsim::Event& e : tr.events) {
        py::dict ev;
        ev["t"] = e.t;
        ev["signals"] = e.signals;
        ev["before"] = e.before;
        ev["after"] = e.after;
        py::list changes;
        for (const memsim::FlagChange& c : e.changes) changes.append(py::make_tuple(c.flag, c.before, c.after));
        ev["changes"] = changes;
        events.append(ev);
    }
    const memsim::SimStats& st = tr.stats;
    py::dict stats;
    stats["steps"] = st.steps;
    stats["residual_evals"] = st.residual_evals;
    stats["jacobian_evals"] = st.jacobian_evals;
    stats["nonlinear_iterations"] = st.nonlinear_iterations;
    stats["error_test_failures"] = st.error_test_failures;
    stats["convergence_failures"] = st.convergence_failures;
    stats["events"] = st.events;
    stats["mode_changes"] = st.mode_changes;
    stats["restarts"] = st.restarts;
    stats["seconds"] = st.seconds;
    py::dict out;
    out["columns"] = columns;
    // "event" is the per-row array of kinds, as long as the columns; "events" is the separate list
    // with one dictionary per event.
    out["event"] = kind;
    out["events"] = events;
    out["stats"] = stats;
    return out;
}

// One transient run, as prepare_run and simulate make it for `memlab simulate`.
py::dict simulate(const std::shared_ptr<const memhost::Plugin>& plugin, const py::dict& kw)
{
    // All settings are read before the GIL is released, since reading the dictionary needs it. The
    // results are declared outside the block below so that they outlive it and can be converted
    // once the lock is held again.
    const memsim::RunRequest rq = run_request(kw);
    const std::optional<long> steps = max_steps(kw);
    memsim::PreparedRun run;
    memsim::Trajectory tr;
    memsim::Summary summary;
    double library_seconds = 0.0;
    {
        py::gil_scoped_release release;
        memsim::keep_freed_memory(); // as a sweep does, for a script's many runs
        const auto start = std::chrono::steady_clock::now();
        run = memsim::prepare_run(plugin, rq);
        // prepare_run fills in run.options, so the step limit has to be set after it and before
        // simulate. Without a given limit the prepared value stays.
        if (steps) run.options.max_steps = *steps;
        tr = memsim::simulate(*run.circuit, run.options);
        summary = memsim::summarize(*run.circuit, tr);
        library_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The "stats" entry is extended further down through a cast to py::dict. The cast refers to
    // the same dictionary and does not copy it, so the added time shows up in the result.
    py::dict out = trajectory_dict(tr);
    out["deliverable"] = run.deliverable;
    // Both branches are wrapped as py::object because the conditional operator needs one common
    // type. None tells the caller that the run used no preset.
    out["preset"] = run.preset ? py::object(py::str(run.preset->name)) : py::object(py::none());
    out["drive"] = run.circuit->setup().drive.text();
    out["summary"] = summary_dict(summary);
    out["units"] = run.units;
    out["initial_from"] = tr.initial_from;
    out["initial_modes"] = tr.initial_modes;
    // prepare_run, simulate and summarize: the time a call spends in the library.
    out["stats"].cast<py::dict>()["library_seconds"] = library_seconds;
    return out;
}

// Evaluates the equations at one point. The preset supplies the base parameter values,
// evaluate_point gets them together with the caller's parameters, inputs and modes, and the plain
// vectors it returns are then labelled with names from the registration.
py::dict evaluate(const std::shared_ptr<const memhost::Plugin>& plugin, const py::object& params, const py::object& inputs,
                  const py::object& modes_arg, const py::object& preset, bool no_preset)
{
    // None leaves "auto" in place, and a text is handed on unchanged.
    std::string modes_text = "auto";
    if (py::isinstance<py::str>(modes_arg))
        modes_text = modes_arg.cast<std::string>();
    else if (!modes_arg.is_none()) {
        // A list is written as one character per flag, so [0, 1, 1] becomes "011". Other numbers
        // become '?', as in [0, 2] giving "0?", and so are not mistaken for a set flag. The clear
        // removes "auto"; an empty list thus gives an empty text and not the automatic choice.
        modes_text.clear();
        for (int m : modes_arg.cast<std::vector<int>>()) modes_text += m == 0 ? '0' : m == 1 ? '1'
                                                                                             : '?';
    }
    const memsim::PresetParameters base =
        memsim::preset_parameters(plugin->file(), preset.is_none() ? "" : preset.cast<std::string>(), no_preset);
    const memhost::PointValues p =
        memhost::evaluate_point(plugin, base.values, named_numbers(params, "--param"), named_numbers(inputs, "--input"), modes_text);
    const memhost::Registration& reg = plugin->registration();
    py::dict in, record;
    // The values carry no names of their own: position k in p.inputs belongs to position k in
    // reg.inputs. The same pairing holds for parameter_names and record below.
    for (size_t k = 0; k < p.inputs.size(); ++k) in[py::str(reg.inputs[k])] = p.inputs[k];
    for (size_t k = 0; k < p.parameter_names.size(); ++k) record[py::str(p.parameter_names[k])] = p.record[k];
    py::list equations;
    for (const memhost::EquationValues& q : p.equations) {
        const memhost::EquationInfo& e = *q.info;
        py::dict d;
        d["index"] = e.index;
        d["shape"] = memhost::shape_name(e.shape);
        d["range"] = e.range.text();
        // A negative index means that the equation has no differential variable; otherwise it
        // selects an input by its registration position.
        d["differential"] = e.differential >= 0 ? py::object(py::str(reg.inputs[e.differential])) : py::object(py::none());
        // A method the equation does not have is reported as None, which keeps it apart from a
        // method that returned 0.0. The same goes for m, f, df, vmf and vmm.
        d["c1"] = q.c1 ? py::object(py::cast(*q.c1)) : py::object(py::none());
        d["m"] = q.m ? py::object(py::float_(*q.m)) : py::object(py::none());
        d["f"] = q.f ? py::object(py::float_(*q.f)) : py::object(py::none());
        if (q.df) {
            py::dict df;
            // The derivative row holds entries for the inputs listed in df_inputs, not one per
            // input. With df_inputs 0 and 2, the second entry belongs to reg.inputs[2], not to
            // reg.inputs[1].
            for (size_t k = 0; k < q.df->size(); ++k) df[py::str(reg.inputs[q.df_inputs[k]])] = (*q.df)[k];
            d["df"] = df;
        } else {
            d["df"] = py::none();
        }
        d["eqn_dm_p"] = q.dm_p;
        d["eqn_df_p"] = q.df_p;
        d["eqn_tdf_p"] = q.tdf_p;
        d["vmf"] = q.vmf ? py::object(py::int_(*q.vmf)) : py::object(py::none());
        d["vmm"] = q.vmm ? py::object(py::int_(*q.vmm)) : py::object(py::none());
        equations.append(d);
    }
    py::dict out;
    out["inputs"] = in;
    out["parameters"] = record;
    out["modes"] = p.modes;
    out["modes_from"] = p.modes_from;
    out["preset"] = base.from;
    out["zc"] = p.zc;
    out["equations"] = equations;
    return out;
}

memhost::ConformanceReport check(const std::shared_ptr<const memhost::Plugin>& plugin, const py::object& params,
                                 const std::vector<std::pair<int, int>>& exceptions)
{
    // The checks start from the profile belonging to this file. Parameters from the caller replace
    // profile values of the same name, and the caller's exceptions are added to those already
    // there.
    memhost::ConformanceOptions options = memhost::conformance_profile_of_file(plugin->file());
    for (const auto& [name, value] : named_numbers(params, "--param")) options.params[name] = value;
    for (const auto& [eq, input] : exceptions) {
        // Negative indices are rejected here, before any check runs; pybind11 turns
        // invalid_argument into a ValueError. The upper bounds are not tested at this point.
        if (eq < 0 || input < 0)
            throw std::invalid_argument("derivative exception (" + std::to_string(eq) + ", " + std::to_string(input) +
                                        "): expected two indices, EQUATION and INPUT");
        options.derivative_exceptions.push_back({eq, input, "given with derivative_exceptions"});
    }
    // Released last, after all Python arguments have been read. The checks work from the file's
    // path rather than from the loaded plug-in, and the report is a C++ object that pybind11 wraps
    // after the lock is back.
    py::gil_scoped_release release;
    return memhost::check_conformance(plugin->file(), options);
}

// A netlist run, as `memlab run` makes it: the saved vectors.
py::dict run_deck(const std::string& deck, const py::object& rtol, const py::object& atol, const py::object& save)
{
    // Settings given as None leave the RunOptions defaults untouched.
    memcircuit::RunOptions options;
    if (auto v = optional_number(rtol, "--rtol")) options.rtol = *v;
    if (auto v = optional_number(atol, "--atol")) options.atol = *v;
    // A single text is wrapped into a list of one. It needs its own branch because pybind11 does
    // not accept a str as a sequence of strings.
    if (py::isinstance<py::str>(save))
        options.saves = {save.cast<std::string>()};
    else if (!save.is_none())
        options.saves = save.cast<std::vector<std::string>>();
    memcircuit::DeckRun run;
    {
        py::gil_scoped_release release;
        run = memcircuit::run_deck(deck, options);
    }
    // The result has the same columns, events and stats as simulate(), so callers can treat both
    // alike; the deck's own entries are added to it.
    py::dict out = trajectory_dict(run.trajectory);
    out["deck"] = deck;
    out["warnings"] = run.warnings;
    out["unknowns"] = run.unknowns;
    out["devices"] = run.devices;
    return out;
}

// Runs [begin, end) of a sweep given as plain data (so that a worker
// process can rebuild it): {"file", "run": {simulate's keywords}, "grid":
// [texts], "samples": [texts], "runs", "seed"}.
py::dict sweep_range(const py::dict& plan_data, size_t begin, size_t end, unsigned jobs)
{
    // The plan's keys are read directly, so a missing one raises KeyError, unlike the optional
    // settings inside "run". Grid and sample texts are parsed here, in the process that runs the
    // batch.
    memsim::SweepPlan plan;
    plan.base = run_request(plan_data["run"].cast<py::dict>());
    plan.max_steps = max_steps(plan_data["run"].cast<py::dict>());
    for (const std::string& g : plan_data["grid"].cast<std::vector<std::string>>()) plan.grid.push_back(memsim::GridAxis::parse(g));
    for (const std::string& s : plan_data["samples"].cast<std::vector<std::string>>())
        plan.samples.push_back(memsim::Distribution::parse(s));
    plan.runs = *optional_whole(plan_data["runs"], "--runs", 1, memsim::kMaxSweepRuns);
    plan.seed = static_cast<uint64_t>(*optional_whole(plan_data["seed"], "--seed", 0, 1L << 53));
    std::shared_ptr<const memhost::Plugin> plugin = load(plan_data["file"].cast<std::string>());
    // The range belongs to the options and not to the plan: every batch describes the whole sweep
    // and differs just in begin and end.
    memsim::SweepOptions options;
    options.jobs = jobs;
    options.begin = begin;
    options.end = end;
    memsim::SweepTable table;
    {
        py::gil_scoped_release release;
        table = memsim::run_sweep(plugin, plan, options);
    }
    // The names fix the order of the figure columns; table.figures(row) has to return its values
    // in that same order.
    const std::vector<std::string> figures = table.figure_names();
    const auto rows = static_cast<py::ssize_t>(table.rows.size());
    py::array_t<int64_t> index(rows);
    py::array_t<double> values({rows, static_cast<py::ssize_t>(table.keys.size())});
    py::array_t<double> figure_values({rows, static_cast<py::ssize_t>(figures.size())});
    // Unchecked access skips the bounds test on each element. The loop below therefore depends on
    // each row having as many values as there are keys, and as many figures as there are names.
    auto iv = index.mutable_unchecked<1>();
    auto vv = values.mutable_unchecked<2>();
    auto fv = figure_values.mutable_unchecked<2>();
    py::list status, message;
    for (py::ssize_t r = 0; r < rows; ++r) {
        const memsim::SweepRow& row = table.rows[static_cast<size_t>(r)];
        iv(r) = static_cast<int64_t>(row.index);
        for (size_t k = 0; k < row.values.size(); ++k) vv(r, static_cast<py::ssize_t>(k)) = row.values[k];
        const std::vector<double> f = table.figures(row);
        for (size_t k = 0; k < f.size(); ++k) fv(r, static_cast<py::ssize_t>(k)) = f[k];
        // A failed run keeps its row, so index, values, status and message stay aligned by
        // position.
        status.append(row.ok ? "ok" : "failed");
        message.append(row.message);
    }
    py::dict out;
    out["deliverable"] = table.deliverable;
    // This is the size of the whole sweep, not of this batch: for runs 0 to 10 of a sweep of 100
    // it is 100. A caller can use it to work out the remaining ranges.
    out["size"] = plan.size();
    out["keys"] = table.keys;
    out["figures"] = figures;
    out["index"] = index;
    out["values"] = values;
    out["figure_values"] = figure_values;
    out["status"] = status;
    out["message"] = message;
    return out;
}

#ifdef ML_HAVE_FIT
// The fit request from fit()'s keywords, read as `memlab fit` reads its
// options: free as "K[=start][:lo:hi]" texts, fix as {K: V}.
memfit::FitRequest fit_request(const py::dict& kw)
{
    // Missing keys read as None, as in run_request(). For "free" this is not enough: None cannot
    // be converted to a list of texts, so the caller has to pass a list.
    auto get = [&](const char* key) { return kw.contains(key) ? py::reinterpret_borrow<py::object>(kw[key]) : py::object(py::none()); };
    memfit::FitRequest rq;
    for (const std::string& f : get("free").cast<std::vector<std::string>>()) rq.free.push_back(memfit::parse_free(f));
    rq.fixed = named_numbers(get("fix"), "--fix");
    const std::string weights = get("weights").is_none() ? "i" : get("weights").cast<std::string>();
    // An unknown weighting throws here. As fit() reads all its requests first, a bad one stops a
    // comparison before the first fit has started.
    if (weights == "i")
        rq.weights = memfit::Weights::Current;
    else if (weights == "log-i")
        rq.weights = memfit::Weights::LogCurrent;
    else
        throw memfit::FitError("--weights \"" + weights + "\": use i or log-i");
    if (auto v = optional_number(get("series_resistance"), "--series-resistance")) rq.series_resistance = *v;
    if (!get("preset").is_none()) rq.preset = get("preset").cast<std::string>();
    rq.no_preset = !get("no_preset").is_none() && get("no_preset").cast<bool>();
    // The upper bounds 1073741824 and 65536 both fit a 32-bit int, so the narrowing casts cannot
    // overflow.
    if (auto v = optional_whole(get("max_iterations"), "--max-iterations", 1, 1L << 30)) rq.max_iterations = static_cast<int>(*v);
    if (auto v = optional_whole(get("threads"), "--threads", 0, 1L << 16)) rq.threads = static_cast<int>(*v);
    rq.rtol = optional_number(get("rtol"), "--rtol");
    return rq;
}

// The measured record: a file read as `memlab fit --data FILE --columns C`
// reads it, or arrays t, v, i given in memory under the same checks.
memfit::Measurement measurement(const py::dict& data)
{
    // The presence of "file" decides between the two forms. "columns" must then be there as well,
    // though it may be None.
    if (data.contains("file")) {
        const std::string columns = data["columns"].is_none() ? "" : data["columns"].cast<std::string>();
        return memfit::read_measurement(data["file"].cast<std::string>(), columns);
    }
    memfit::Measurement m;
    // Data given in memory has no path, so this word takes its place.
    m.file = "arrays";
    m.t = data["t"].cast<std::vector<double>>();
    m.v = data["v"].cast<std::vector<double>>();
    m.i = data["i"].cast<std::vector<double>>();
    // Samples are paired by position, so the lengths are compared before anything else looks at
    // the values. Arrays of 3, 3 and 2 elements give the message "lengths 3, 3, 2 differ".
    if (m.v.size() != m.t.size() || m.i.size() != m.t.size())
        throw memfit::FitError("arrays t, v, i: lengths " + std::to_string(m.t.size()) + ", " + std::to_string(m.v.size()) +
                               ", " + std::to_string(m.i.size()) + " differ");
    memfit::check_measurement(m);
    return m;
}

// Copies the values into an array that owns its memory; an empty vector gives an array of length
// 0.
py::array_t<double> array_of(const std::vector<double>& values)
{
    py::array_t<double> a(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), a.mutable_data());
    return a;
}

py::dict fit_dict(const memfit::FitResult& r)
{
    py::list free;
    for (const memfit::FittedParameter& p : r.free) {
        py::dict d;
        d["name"] = p.name;
        d["start"] = p.start;
        d["value"] = p.value;
        d["std_error"] = p.std_error;
        d["lo"] = p.lo;
        d["hi"] = p.hi;
        d["log_space"] = p.log_space;
        free.append(d);
    }
    // The correlation arrives as one flat sequence and is laid out row by row in a square array.
    // It must hold k * k numbers: 9 for three free parameters.
    const auto k = static_cast<py::ssize_t>(r.free.size());
    py::array_t<double> correlation({k, k});
    std::copy(r.correlation.begin(), r.correlation.end(), correlation.mutable_data());
    py::dict out;
    out["deliverable"] = r.deliverable;
    out["data_file"] = r.data_file;
    out["free"] = free;
    out["correlation"] = correlation;
    out["parameters"] = r.all;
    out["fixed"] = r.fixed;
    out["t"] = array_of(r.t);
    out["v"] = array_of(r.v);
    out["i_measured"] = array_of(r.i_measured);
    out["i_fitted"] = array_of(r.i_fitted);
    out["rms_relative"] = r.rms_relative;
    out["cost"] = r.cost;
    out["aic"] = r.aic;
    out["bic"] = r.bic;
    out["iterations"] = r.iterations;
    out["simulations"] = r.simulations;
    out["seconds"] = r.seconds;
    out["converged"] = r.converged;
    out["message"] = r.message;
    out["derivatives"] = r.derivatives;
    out["weights"] = r.weights;
    out["json"] = memfit::result_json(r);
    return out;
}

// Fits each plug-in file to the same record with its own request; the
// results in order and their ranking by AIC (BIC for ties).
py::dict fit(const std::vector<std::string>& files, const py::dict& data, const std::vector<py::dict>& requests)
{
    // The two lists go together by position, so files[k] is fitted with requests[k] and their
    // lengths have to match.
    if (files.empty() || files.size() != requests.size()) throw memfit::FitError("name a deliverable, or several to compare");
    // The record is read once and shared by all fits. AIC values can be compared only between fits
    // to the same data.
    const memfit::Measurement m = measurement(data);
    std::vector<memfit::FitRequest> rqs;
    // All requests become plain C++ data here, because their dictionaries cannot be read once the
    // GIL is released.
    for (const py::dict& kw : requests) rqs.push_back(fit_request(kw));
    std::vector<memfit::FitResult> results;
    std::vector<size_t> order;
    {
        py::gil_scoped_release release;
        // The fits run one after the other, and an exception in one ends the whole call. The
        // load() helper above must not be used here: it releases the GIL itself, which is allowed
        // only while the lock is held.
        for (size_t k = 0; k < files.size(); ++k) results.push_back(memfit::fit(memhost::Plugin::load(files[k]), m, rqs[k]));
        // The results stay in the order of the files and the ranking holds indices into them: an
        // order of [2, 0, 1] puts files[2] first.
        order = memfit::rank_by_aic(results);
    }
    py::list out_results;
    for (const memfit::FitResult& r : results) out_results.append(fit_dict(r));
    py::dict out;
    out["results"] = out_results;
    out["order"] = order;
    return out;
}
#endif

} // namespace

PYBIND11_MODULE(_memlab, m)
{
    m.doc() = "Memristor plug-ins and the test-circuit simulator (use the memlab package)";

    // Both classes derive from RuntimeError on the Python side, so a script can catch them by name
    // or together with other runtime errors.
    py::register_exception<memhost::LoadError>(m, "LoadError", PyExc_RuntimeError);
    py::register_exception<memsim::SimError>(m, "SimError", PyExc_RuntimeError);

    // The list file is read again on each call, and a missing file raises RuntimeError. The target
    // is the part of the variant before the first hyphen, so "win32-x86_64" gives "win32".
    m.def("plugins", [] {
        py::list out;
        for (const memhost::ListedPlugin& p : memhost::built_plugin_list()) {
            py::dict d;
            d["name"] = p.name;
            d["target"] = p.target();
            d["variant"] = p.variant;
            d["file"] = p.file;
            out.append(d);
        }
        return out;
    });
    m.def("set_program_dir", &memhost::set_program_dir, py::arg("bin_dir"));
    m.def("resolve", &memsim::resolve_plugin, py::arg("what"), py::arg("target") = "");
    m.def("parse_number", [](const std::string& text, const std::string& what) { return memsim::parse_number(text, what); });

    // Python shares ownership of the plug-in, which lives as long as a script or a running call
    // holds it. No constructor is bound, so scripts get their objects from load, and the
    // properties are read-only.
    py::class_<memhost::Plugin, std::shared_ptr<memhost::Plugin>>(m, "PluginFile")
        .def_property_readonly("file", &memhost::Plugin::file)
        .def_property_readonly("component", [](const memhost::Plugin& p) { return p.registration().path; })
        .def_property_readonly("inputs", [](const memhost::Plugin& p) { return p.registration().inputs; })
        .def_property_readonly("modes", [](const memhost::Plugin& p) { return p.registration().n_modes; });
    // PluginFile is registered with a pointer to a non-const Plugin while the cache hands out
    // const ones, hence the cast. The bound properties only read from it.
    m.def("load", [](const std::string& file) { return std::const_pointer_cast<memhost::Plugin>(load(file)); });
    // The names come from an instance, not from the registration, so a temporary one is created
    // without parameter values and dropped once it has answered.
    m.def("parameter_names", [](const std::shared_ptr<memhost::Plugin>& p) { return memhost::Instance(p, {}).parameter_names(); });
    m.def("describe_json", [](const std::shared_ptr<memhost::Plugin>& p) { return memsim::describe_json(p); });
    m.def("evaluate", [](const std::shared_ptr<memhost::Plugin>& p, const py::object& params, const py::object& inputs, const py::object& modes, const py::object& preset, bool no_preset) { return evaluate(p, params, inputs, modes, preset, no_preset); });
    m.def("check", [](const std::shared_ptr<memhost::Plugin>& p, const py::object& params, const std::vector<std::pair<int, int>>& exceptions) { return check(p, params, exceptions); });

    py::class_<memhost::CheckResult>(m, "CheckResult")
        .def_readonly("name", &memhost::CheckResult::name)
        .def_readonly("failures", &memhost::CheckResult::failures)
        .def_property_readonly("ok", &memhost::CheckResult::ok)
        .def("__repr__", [](const memhost::CheckResult& c) {
            // With two failures in a check called layout this reads "<CheckResult layout failed:
            // 2>".
            return "<CheckResult " + c.name + (c.ok() ? " ok" : " failed: " + std::to_string(c.failures.size())) + ">";
        });
    // A report counts as true when its checks passed, so "if report:" tests the outcome and not
    // whether a report exists. Printing it gives the same text as text().
    py::class_<memhost::ConformanceReport>(m, "ConformanceReport")
        .def_readonly("file", &memhost::ConformanceReport::file)
        .def_readonly("checks", &memhost::ConformanceReport::checks)
        .def_property_readonly("ok", &memhost::ConformanceReport::ok)
        .def("text", &memhost::ConformanceReport::text)
        .def("__str__", &memhost::ConformanceReport::text)
        .def("__bool__", &memhost::ConformanceReport::ok);

    // The settings come as one dictionary rather than as separate arguments, so a new one needs a
    // change in run_request() but not in this binding.
    m.def(
        "simulate", [](const std::shared_ptr<memhost::Plugin>& p, const py::dict& kw) { return simulate(p, kw); },
        py::arg("plugin"), py::arg("settings"));
    m.def("run_deck", &run_deck, py::arg("deck"), py::arg("rtol"), py::arg("atol"), py::arg("save"));
    // begin and end are unsigned, so a negative number from Python is refused with a TypeError
    // before the plan is read.
    m.def("sweep_range", &sweep_range, py::arg("plan"), py::arg("begin"), py::arg("end"), py::arg("jobs") = 0);
#ifdef ML_HAVE_FIT
    // Unlike the two errors above, this one derives from ValueError. It and fit exist only in
    // builds with ML_HAVE_FIT, so Python code has to allow for a module that has neither.
    py::register_exception<memfit::FitError>(m, "FitError", PyExc_ValueError);
    m.def("fit", &fit, py::arg("files"), py::arg("data"), py::arg("requests"));
#endif
}
