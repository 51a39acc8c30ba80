"""Memristor plug-ins and the test-circuit simulator from Python.

    import memlab
    memlab.plugins()                                   # what this build made
    p = memlab.Plugin("HPmemristor_Joglekar")
    p.describe()                                       # as `memlab describe --json`
    p.eval(params={"D": 1e-8}, inputs={"w": 5e-9, "v": 0.5})
    p.check()                                          # the conformance report
    r = memlab.simulate("HPmemristor_Joglekar", params={"R_off": "8k"})
    r.t, r["i"], r["w"], r.events, r.summary, r.to_pandas()
    s = memlab.sweep("HPmemristor_Joglekar", sample={"R_on": "lognormal(100,0.1)"}, runs=100, seed=1)
    f = memlab.fit("HPmemristor_Joglekar", data="meas.csv", free={"R_off": "24k", "u_v": (1.5e-14, 0, None)})
    f.values, f.std_errors, f.correlation, f.aic, f.converged, f.write("fit.json")

Numbers may be given as floats or as text with a scale suffix ("16k",
"10n"). Errors raise exceptions carrying the command line's one-line
messages: ValueError for a bad parameter, waveform, preset or number,
LoadError for a file that is no usable plug-in, SimError when a circuit
cannot be formed or solved, RuntimeError for a name the build did not make.
Simulations release the GIL, so threads run them in parallel.
"""

import json
import math
import os

import numpy as np

from . import _layout, _memlab
from ._memlab import CheckResult, ConformanceReport, LoadError, SimError

# The plug-in list and the presets are found from the bin/ folder of the
# build this package was made by ($MEMLAB_PLUGIN_LIST and $MEMLAB_PRESETS
# still come first), as memlab finds them from its own folder.
_memlab.set_program_dir(os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _layout.BIN_DIR)))

__all__ = [
    "plugins", "Plugin", "simulate", "run", "sweep", "Result", "SweepResult",
    "CheckResult", "ConformanceReport", "LoadError", "SimError", "fit", "compare", "FitResult", "FitError",
]

# The fitter is built only where Ceres Solver is found.
FitError = getattr(_memlab, "FitError", ValueError)


def plugins():
    """Every plug-in of this build: dicts with name, target, variant and file."""
    return _memlab.plugins()


def _deliverable(file):
    base = os.path.basename(file)
    return base[:-3] if base.endswith(".so") else base


class Plugin:
    """One plug-in file: a deliverable name (its first variant built, or the one
    of target "win32", "win64" or "maci64") or a path to a file."""

    def __init__(self, name_or_path, target=None):
        self.file = _memlab.resolve(str(name_or_path), target or "")
        self._plugin = _memlab.load(self.file)

    @property
    def name(self):
        return _deliverable(self.file)

    @property
    def component(self):
        return self._plugin.component

    @property
    def inputs(self):
        """Input names by index; index 0 is time."""
        return list(self._plugin.inputs)

    @property
    def parameters(self):
        """Parameter names in the order setup_eqn asks for them."""
        return list(_memlab.parameter_names(self._plugin))

    def describe(self):
        """What the registration declares: the content of `memlab describe --json`."""
        return json.loads(_memlab.describe_json(self._plugin))

    def eval(self, params=None, inputs=None, modes="auto", preset=None, no_preset=False):
        """Every registered method's output at one point, as `memlab eval`:
        the preset's parameters (default "default"; none with no_preset) with
        params over them, unnamed inputs 0; modes is "auto" (from eqn_mode), a
        string of 0/1 digits or a list of flags."""
        return _memlab.evaluate(self._plugin, params, inputs, modes, preset, bool(no_preset))

    def check(self, params=None, derivative_exceptions=()):
        """The conformance checks, as `memlab check`: a ConformanceReport
        (.ok, .checks, .text()). derivative_exceptions are (equation, input)
        pairs whose Jacobian entries differ from finite differences on purpose."""
        return _memlab.check(self._plugin, params, [tuple(e) for e in derivative_exceptions])

    def simulate(self, **settings):
        return simulate(self, **settings)

    def sweep(self, **settings):
        return sweep(self, **settings)

    def __repr__(self):
        return "<memlab.Plugin %s %s>" % (self.name, self.file)


def _file_of(name, target):
    if isinstance(name, Plugin):
        return name.file
    return _memlab.resolve(str(name), target or "")


class Result:
    """One transient run: .t and a NumPy array per input (r["i"], r.columns),
    .event (0 for an output row, 1 and 2 just before and after the mode flags
    switched), .events, .summary, .stats, .units. Each event is a dict: t,
    signals (the zero-crossing signals that crossed), changes (a (flag,
    before, after) tuple per flag it switched) and before and after (every
    flag; empty for a netlist run, which keeps only the changes)."""

    def __init__(self, data):
        self.deliverable = data.get("deliverable")  # None for a netlist run
        self.deck = data.get("deck")                # None for a device run
        self.preset = data.get("preset")
        self.drive = data.get("drive")
        self.columns = dict(data["columns"])
        self.event = data["event"]
        self.events = list(data["events"])
        self.summary = dict(data.get("summary", {}))
        self.stats = dict(data["stats"])
        self.units = dict(data.get("units", {}))
        self.warnings = list(data.get("warnings", []))
        self.initial_from = list(data.get("initial_from", []))
        self.initial_modes = list(data.get("initial_modes", []))

    @property
    def t(self):
        return self.columns["time"]

    @property
    def names(self):
        return list(self.columns)

    def __getitem__(self, name):
        try:
            return self.columns[name]
        except KeyError:
            raise KeyError("%r is not a column of this run (its columns: %s)" % (name, ", ".join(self.columns))) from None

    def __len__(self):
        return len(self.event)

    def to_pandas(self):
        """The rows as a pandas DataFrame: a column per input and event."""
        pandas = _pandas()
        frame = pandas.DataFrame(self.columns)
        frame["event"] = self.event
        return frame

    def __repr__(self):
        if self.deck is not None:
            return "<memlab.Result %s: %d rows, columns %s>" % (self.deck, len(self), ", ".join(self.columns))
        return "<memlab.Result %s: %d rows, %d events, peak current %g A>" % (
            self.deliverable, len(self), len(self.events), self.summary["peak_current"])


def _pandas():
    try:
        import pandas
    except ImportError:
        raise ImportError("to_pandas needs pandas (Debian package python3-pandas)") from None
    return pandas


def _settings(params, drive, control, t_end, rtol, atol, points, preset, no_preset, series_resistance, max_steps):
    return {"params": dict(params or {}), "drive": drive, "control": control, "t_end": t_end, "rtol": rtol,
            "atol": atol, "points": points, "preset": preset, "no_preset": bool(no_preset),
            "series_resistance": series_resistance, "max_steps": max_steps}


def simulate(name, params=None, drive=None, control=None, t_end=None, rtol=None, atol=None, points=None,
             preset=None, no_preset=False, series_resistance=None, max_steps=None, target=None):
    """A transient run in the test circuit, as `memlab simulate`: the preset
    (default "default"), params over it, drive and control waveforms in the
    command line's text form ("sine:amp=1,freq=2"; control a text for the one
    control input or a dict by input name). name is a deliverable name, a
    file or a Plugin (loaded once for many runs)."""
    plugin = name if isinstance(name, Plugin) else Plugin(name, target)
    settings = _settings(params, drive, control, t_end, rtol, atol, points, preset, no_preset, series_resistance, max_steps)
    return Result(_memlab.simulate(plugin._plugin, settings))


def run(deck, rtol=None, atol=None, save=None):
    """A netlist run, as `memlab run DECK`: a Result with .t and a column per
    saved vector as written (lower case: r["v(out)"]); save (a vector or a
    list) replaces the deck's .save cards; rtol and atol are over its .options."""
    return Result(_memlab.run_deck(os.fspath(deck), rtol, atol, save))


class SweepResult:
    """Every run's swept values and summary figures: .columns (a NumPy array
    per key and figure; NaN figures for a failed run), .index, .status ("ok"
    or "failed"), .message (why a run failed), .failed (their indices)."""

    def __init__(self, deliverable, keys, figures, parts):
        self.deliverable = deliverable
        self.keys = list(keys)
        self.figures = list(figures)
        self.index = np.concatenate([p["index"] for p in parts])
        values = np.concatenate([p["values"] for p in parts])
        figure_values = np.concatenate([p["figure_values"] for p in parts])
        self.columns = {}
        for k, key in enumerate(self.keys):
            self.columns[key] = np.ascontiguousarray(values[:, k])
        for k, figure in enumerate(self.figures):
            self.columns[figure] = np.ascontiguousarray(figure_values[:, k])
        self.status = [s for p in parts for s in p["status"]]
        self.message = [m for p in parts for m in p["message"]]

    @property
    def failed(self):
        return [int(i) for i, s in zip(self.index, self.status) if s != "ok"]

    def __getitem__(self, name):
        return self.columns[name]

    def __len__(self):
        return len(self.index)

    def to_pandas(self):
        """The table as a pandas DataFrame, as `memlab sweep --out` writes it."""
        pandas = _pandas()
        frame = pandas.DataFrame({"index": self.index, **self.columns})
        frame["status"] = self.status
        frame["message"] = self.message
        return frame

    def __repr__(self):
        return "<memlab.SweepResult %s: %d runs, %d failed>" % (self.deliverable, len(self), len(self.failed))


def _number_text(v):
    return v if isinstance(v, str) else repr(float(v))


def _grid_text(key, v):
    if isinstance(v, str):
        return "%s=%s" % (key, v)
    v = list(v)
    log = len(v) == 4 and v[3] in ("log", True)
    if len(v) not in (3, 4) or (len(v) == 4 and not log):
        raise ValueError("grid %s: expected (FROM, TO, COUNT) or (FROM, TO, COUNT, \"log\") or \"FROM:TO:COUNT[,log]\"" % key)
    return "%s=%s:%s:%d%s" % (key, _number_text(v[0]), _number_text(v[1]), int(v[2]), ",log" if log else "")


def _sample_text(key, v):
    if isinstance(v, str):
        return "%s=%s" % (key, v)
    kind, a, b = v
    return "%s=%s(%s,%s)" % (key, kind, _number_text(a), _number_text(b))


def _run_batch(plan, begin, end):
    """One batch of a sweep on a worker: the runs [begin, end) on one thread
    (the worker's other threads run other batches)."""
    return _memlab.sweep_range(plan, begin, end, 1)


def sweep(name, grid=None, sample=None, runs=1, seed=1, jobs=None, client=None, batch=None, params=None, drive=None,
          control=None, t_end=None, rtol=None, atol=None, points=None, preset=None, no_preset=False,
          series_resistance=None, max_steps=None, target=None):
    """Runs over a grid and random samples, as `memlab sweep`.

    grid: {KEY: "FROM:TO:COUNT[,log]" or (FROM, TO, COUNT[, "log"])};
    sample: {KEY: "normal(MU,SIGMA)" | "lognormal(MEDIAN,SIGMA)" | "uniform(A,B)"
    or (KIND, A, B)}; a KEY is a parameter, drive.KEY or series_resistance.
    runs per grid point; each run's random numbers come from seed and its
    index, so the table is the same with any jobs (threads, default every
    core) or on a Dask cluster: client, a distributed.Client, gets one task
    per batch of runs (batch runs each; default four batches per worker thread).
    """
    file = _file_of(name, target)
    plan = {
        "file": file,
        "run": _settings(params, drive, control, t_end, rtol, atol, points, preset, no_preset, series_resistance,
                         max_steps),
        "grid": [_grid_text(k, v) for k, v in (grid or {}).items()],
        "samples": [_sample_text(k, v) for k, v in (sample or {}).items()],
        "runs": runs,
        "seed": seed,
    }
    # An empty range prepares the base run and checks the keys here, so a bad
    # setting is an error of this call rather than of every batch.
    head = _memlab.sweep_range(plan, 0, 0, 1)
    total = head["size"]
    if client is None:
        parts = [_memlab.sweep_range(plan, 0, total, 0 if jobs is None else int(jobs))]
    else:
        if batch is None:
            threads = max(1, sum(client.nthreads().values()))
            batch = max(1, math.ceil(total / (4 * threads)))
        batch = int(batch)
        if batch < 1:
            raise ValueError("batch %d: must be at least 1" % batch)
        futures = [client.submit(_run_batch, plan, b, min(b + batch, total), pure=False)
                   for b in range(0, total, batch)]
        parts = client.gather(futures) if futures else []
    parts = [head] + list(parts)
    return SweepResult(head["deliverable"], head["keys"], head["figures"], parts)


def _free_texts(free):
    """free as `memlab fit --free` texts "K[=start][:lo:hi]": a list of such
    texts, or {K: start}, {K: (start, lo, hi)} (None leaves a side open, a
    start of None takes the preset's value) or {K: None}."""
    if free is None:
        return []
    if isinstance(free, str):
        return [free]
    if not isinstance(free, dict):
        return [str(f) for f in free]
    texts = []
    for key, plan in free.items():
        if plan is None:
            texts.append(str(key))
        elif isinstance(plan, (str, int, float)):
            texts.append("%s=%s" % (key, _number_text(plan)))
        else:
            plan = list(plan)
            if len(plan) != 3:
                raise ValueError("free %s: expected START, (START, LO, HI) or \"START:LO:HI\"" % key)
            start, lo, hi = ("" if x is None else _number_text(x) for x in plan)
            texts.append("%s%s:%s:%s" % (key, "=" + start if start else "", lo, hi))
    return texts


def _fix_dict(fix):
    """fix as {K: V} or a list of "K=V" texts."""
    if fix is None:
        return {}
    if isinstance(fix, dict):
        return dict(fix)
    out = {}
    for text in ([fix] if isinstance(fix, str) else fix):
        key, eq, value = str(text).partition("=")
        if not eq or not key:
            raise FitError('--fix "%s": expected K=V' % text)
        out[key] = value
    return out


class FitResult:
    """One fit: .values and .std_errors by free parameter (inf where the data
    do not determine it), .names (their order), .correlation (NumPy, in that
    order), .rms (residual RMS as a share of the current range), .aic, .bic,
    .cost, .iterations, .simulations, .converged, .message (why the solver
    stopped), .parameters (every value the device ran with), .t, .v,
    .i_measured, .i_fitted at the optimum; .to_preset() and .write(path) give
    what `memlab fit --out` writes."""

    def __init__(self, data):
        self.deliverable = data["deliverable"]
        self.data_file = data["data_file"]
        self.free = [dict(p) for p in data["free"]]
        self.names = [p["name"] for p in self.free]
        self.values = {p["name"]: p["value"] for p in self.free}
        self.std_errors = {p["name"]: p["std_error"] for p in self.free}
        self.correlation = data["correlation"]
        self.parameters = dict(data["parameters"])
        self.fixed = list(data["fixed"])
        self.t, self.v = data["t"], data["v"]
        self.i_measured, self.i_fitted = data["i_measured"], data["i_fitted"]
        self.rms = data["rms_relative"]
        self.cost, self.aic, self.bic = data["cost"], data["aic"], data["bic"]
        self.iterations, self.simulations = data["iterations"], data["simulations"]
        self.seconds = data["seconds"]
        self.converged = data["converged"]
        self.message = data["message"]
        self.derivatives = data["derivatives"]
        self.weights = data["weights"]
        self._json = data["json"]

    def to_preset(self):
        """The result as the preset file's content (a dict); its preset "fit"
        runs the fitted device."""
        return json.loads(self._json)

    def write(self, path):
        """Writes the preset file `memlab fit --out` writes:
        `memlab simulate NAME --preset PATH:fit` runs it."""
        with open(path, "w") as f:
            f.write(self._json)

    def __repr__(self):
        return "<memlab.FitResult %s: %s, %s, residual RMS %.3g%%>" % (
            self.deliverable, ", ".join("%s=%.6g" % kv for kv in self.values.items()),
            "converged" if self.converged else "NOT CONVERGED", self.rms * 100)


def _fit_call(names, data, t, v, i, columns, free, fix, weights, series_resistance, preset, no_preset, rtol,
              max_iterations, threads, target):
    if not hasattr(_memlab, "fit"):
        raise RuntimeError("this build of memlab has no fitter (Ceres Solver was not found when it was built)")
    if (data is None) == (t is None and v is None and i is None):
        raise ValueError("give the record as data=FILE or as arrays t, v and i, not both")
    if data is not None:
        record = {"file": os.fspath(data), "columns": columns}
    else:
        if t is None or v is None or i is None:
            raise ValueError("arrays t, v and i: give all three")
        record = {"t": np.asarray(t, dtype=float).ravel(), "v": np.asarray(v, dtype=float).ravel(),
                  "i": np.asarray(i, dtype=float).ravel()}
    plugins = [n if isinstance(n, Plugin) else Plugin(n, target) for n in names]
    free_texts = _free_texts(free)
    fixed = _fix_dict(fix)
    common = {"weights": weights, "series_resistance": series_resistance, "preset": preset,
              "no_preset": bool(no_preset), "rtol": rtol, "max_iterations": max_iterations, "threads": threads}
    if len(plugins) == 1:
        requests = [dict(common, free=free_texts, fix=fixed)]
    else:
        # As `memlab fit --compare`: each device gets the free and fixed
        # parameters that are its own; every name must be somebody's.
        def key(text):
            return text.split("=", 1)[0].split(":", 1)[0]

        known = [set(p.parameters) for p in plugins]
        requests = [dict(common, free=[f for f in free_texts if key(f) in k], fix={n: x for n, x in fixed.items() if n in k})
                    for k in known]
        for f in free_texts:
            if not any(key(f) in k for k in known):
                raise FitError("--free %s: not a parameter of any compared deliverable" % key(f))
        for n in fixed:
            if not any(n in k for k in known):
                raise FitError("--fix %s: not a parameter of any compared deliverable" % n)
        for p, rq in zip(plugins, requests):
            if not rq["free"]:
                raise FitError("%s: none of the --free parameters is one of its parameters" % p.name)
    out = _memlab.fit([p.file for p in plugins], record, requests)
    results = [FitResult(r) for r in out["results"]]
    return [results[k] for k in out["order"]]


def fit(name, data=None, t=None, v=None, i=None, columns=None, free=None, fix=None, weights="i",
        series_resistance=None, preset=None, no_preset=False, rtol=None, max_iterations=100, threads=0,
        compare=None, target=None):
    """A device's parameters fitted to a measured record, as `memlab fit`: a
    FitResult.

    data: a table file (columns picked by name, or columns="T,V,I"), or the
    record as arrays t, v, i. free: {K: START | (START, LO, HI)} or a list
    of "K[=start][:lo:hi]" texts; fix: {K: V}; weights "i" or "log-i";
    numbers as floats or texts with a scale suffix. compare: further
    deliverables fitted to the same record; then the result is the list of
    every fit ranked by AIC (BIC for ties), best first, as memlab.compare.
    Bad data or a bad request raises FitError (a ValueError) with the
    command line's message; the GIL is released while fitting.
    """
    names = [name] + list(compare or [])
    ranked = _fit_call(names, data, t, v, i, columns, free, fix, weights, series_resistance, preset, no_preset,
                       rtol, max_iterations, threads, target)
    return ranked if compare else ranked[0]


def compare(names, data=None, **settings):
    """Several deliverables fitted to the same record, as `memlab fit
    --compare A,B,...`: their FitResults ranked by AIC (BIC for ties), best
    first. Settings as for fit; each device takes the free and fixed
    parameters that are its own."""
    names = list(names)
    if not names:
        raise FitError("name a deliverable, or several with --compare A,B,...")
    return fit(names[0], data, compare=names[1:] or None, **settings) if len(names) > 1 else [fit(names[0], data, **settings)]
