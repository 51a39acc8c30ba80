# The module against the command line: the same runs bit for bit, the same
# description, evaluation and conformance report, and the same one-line
# messages for bad input.
import json
import math
import threading

import numpy as np
import pytest

import memlab
from conftest import csv_column, read_csv


def test_plugins_lists_the_build(cli):
    status, out, _ = cli("list")
    assert status == 0
    listed = [line.split() for line in out.splitlines()]
    assert [(p["name"], p["variant"], p["file"]) for p in memlab.plugins()] == [tuple(l) for l in listed]
    assert all(p["variant"].startswith(p["target"] + "-") for p in memlab.plugins())


# Each case: simulate's keywords and the same run on the command line. A
# memristor over two periods, a switch with a control input and events, a
# resistor with a triangle drive and a series resistor, a start from no preset.
SIMULATIONS = [
    ("HPmemristor_Joglekar", {}, []),
    ("HPmemristor_Biolek", {"params": {"R_off": "8k"}, "points": 123, "rtol": 1e-7},
     ["--param", "R_off=8000", "--points", "123", "--rtol", "1e-7"]),
    ("controlled_negswitch", {"control": "sine:amp=1,freq=2", "t_end": 1}, ["--control", "sine:amp=1,freq=2", "--t-end", "1"]),
    ("negresistor", {"drive": "triangle:amp=2,freq=3", "series_resistance": 3000, "params": {"R": -500}},
     ["--drive", "triangle:amp=2,freq=3", "--series-resistance", "3000", "--param", "R=-500"]),
    ("Ideal_memristor_1", {"preset": "floor"}, ["--preset", "floor"]),
]


@pytest.mark.parametrize("name,settings,args", SIMULATIONS, ids=[s[0] for s in SIMULATIONS])
def test_simulate_equals_the_command_lines_csv(cli, tmp_path, name, settings, args):
    csv_file = tmp_path / "run.csv"
    status, _, err = cli("simulate", name, *args, "--out", csv_file)
    assert status == 0, err
    header, rows = read_csv(csv_file)
    r = memlab.simulate(name, **settings)
    assert header == [csv_column(n) for n in r.names] + ["event"]  # the module keeps the registered names
    assert len(r) == len(rows)
    for k, column in enumerate(r.names):
        expected = np.array([float(row[k]) for row in rows])  # shortest round-trip text
        assert r[column].dtype == np.float64 and r[column].flags.owndata
        assert np.array_equal(r[column], expected), column
    assert np.array_equal(r.event, [int(row[-1]) for row in rows])
    assert len(r.events) == (r.event == 1).sum()
    assert np.array_equal(r.t, r["time"])
    frame = r.to_pandas()
    assert list(frame.columns) == r.names + ["event"] and np.array_equal(frame["i"].to_numpy(), r["i"])


def test_a_run_shows_its_events_and_summary():
    # The switch's control input crosses its threshold twice per period of 2 Hz over 1 s.
    r = memlab.simulate("controlled_negswitch", control="sine:amp=1,freq=2", t_end=1)
    assert r.stats["events"] >= 2 and len(r.events) == r.stats["mode_changes"]
    for e in r.events:
        assert 0 < e["t"] < 1 and e["before"] != e["after"] and e["signals"]
        assert e["changes"] == [(k, b, a) for k, (b, a) in enumerate(zip(e["before"], e["after"])) if b != a]
    # The summary is taken over the solver's steps, the rows between them: the
    # two agree to the solver's accuracy. w starts at w0 = 2 nm, its least
    # value, to which it returns at the end of each period (to the solver's
    # accuracy: 1e-6 of w0 here, far within the preset's tolerances).
    r = memlab.simulate("HPmemristor_Joglekar")
    lo, hi = r.summary["states"]["w"]
    assert r["w"][0] == 2e-9 and lo == pytest.approx(2e-9, rel=1e-6) and hi == pytest.approx(r["w"].max(), rel=1e-4)
    assert r.summary["peak_current"] == pytest.approx(np.abs(r["i"]).max(), rel=1e-3)


def test_describe_equals_describe_json_for_every_deliverable(cli):
    names = sorted({p["name"] for p in memlab.plugins()})
    assert names
    for name in names:
        status, out, err = cli("describe", name, "--json")
        assert status == 0, err
        assert memlab.Plugin(name).describe() == json.loads(out), name
    # Another variant of the same deliverable, by target.
    status, out, _ = cli("describe", "negresistor", "--json", "--target", "win64")
    p = memlab.Plugin("negresistor", target="win64")
    assert p.describe() == json.loads(out) and "win64" in p.file


def eval_lines(out):
    """{"equation 0": {"eqn_f": "...", ...}, "inputs": ..., "mode flags": ...} from memlab eval's text."""
    sections, current = {}, None
    for line in out.splitlines():
        if line.startswith("equation "):
            current = sections.setdefault(" ".join(line.split()[:2]), {})
        elif line.startswith("  eqn_") and current is not None:
            key, _, value = line.strip().partition(" ")
            current[key] = value.strip()
        elif line.startswith("mode flags"):
            sections["modes"] = line.split()[-1]
    return sections


# A memristor at an inner point, a switch with its flag from eqn_mode and
# given, and flags that do not fit (the same message as the command line).
@pytest.mark.parametrize("name,params,inputs,modes,fits", [
    ("HPmemristor_Biolek", {"D": 1e-8, "R_on": 100, "R_off": 16000, "pp": 1, "u_v": 1e-14}, {"w": 5e-9, "v": 0.5, "i": 1e-4}, "auto", True),
    ("controlled_negswitch", {"Threshold": 0.5}, {"vT": 0.7, "v": 0.2, "i": 3e-3}, "auto", True),
    ("controlled_negswitch", {"Threshold": 0.5}, {"vT": 0.7, "v": 0.2, "i": 3e-3}, [0], True),
    ("controlled_negswitch", {}, {}, [0, 1], False),
])
def test_eval_equals_memlab_eval(cli, name, params, inputs, modes, fits):
    p = memlab.Plugin(name)
    mode_text = modes if isinstance(modes, str) else "".join(map(str, modes))
    args = [f"--param={k}={v!r}" for k, v in params.items()] + [f"--input={k}={v!r}" for k, v in inputs.items()]
    status, out, err = cli("eval", name, *args, "--modes=" + mode_text)
    assert (status == 0) == fits, err
    if not fits:
        with pytest.raises(ValueError) as e:
            p.eval(params, inputs, modes)
        assert str(e.value) == err.strip().removeprefix("memlab: ")
        return
    text = eval_lines(out)
    values = p.eval(params, inputs, modes)
    assert values["equations"]
    for q in values["equations"]:
        section = text["equation %d" % q["index"]]
        for slot in ("m", "f"):
            if q[slot] is not None:
                assert float(section["eqn_" + slot]) == q[slot] or (math.isnan(q[slot]) and section["eqn_" + slot] == "nan")
        if q["df"] is not None:
            shown = dict(part.strip().removeprefix("d/d").split(" = ") for part in section["eqn_df"].split(","))
            assert list(shown) == list(q["df"])
            for k, v in shown.items():
                assert float(v) == q["df"][k] or (v == "nan" and math.isnan(q["df"][k])), k
        assert section["eqn_df_p"] == "[%s]" % ",".join(map(str, q["eqn_df_p"]))
    if values["modes"]:
        assert text["modes"] == "".join(map(str, values["modes"]))
        assert values["modes_from"] == ("eqn_mode" if modes == "auto" else "given")
    for k, v in inputs.items():
        assert values["inputs"][k] == v
    for k, v in params.items():
        assert values["parameters"][k] == v


def test_check_is_the_conformance_report(cli):
    for name in ("negresistor", "HPmemristor_Joglekar", "my_memristor_3"):
        status, out, _ = cli("check", name)
        report = memlab.Plugin(name).check()
        assert report.text() == out and report.ok == (status == 0) and bool(report) == report.ok
        assert report.checks and all(c.ok == (not c.failures) for c in report.checks)
    # A window exponent whose derivative check fails at negative bases: not conforming on both sides.
    report = memlab.Plugin("HPmemristor_Joglekar").check(params={"pp": 1.25})
    status, out, _ = cli("check", "HPmemristor_Joglekar", "--param", "pp=1.25")
    assert report.text() == out and status == 1 and not report.ok
    assert any(c.failures for c in report.checks)
    # A declared exception on the Jacobian entry clears that failure.
    plain = memlab.Plugin("my_memristor_3").check()
    status, out, _ = cli("check", "my_memristor_3", "--derivative-exception", "0,4")
    assert plain.ok and status == 0
    assert memlab.Plugin("my_memristor_3").check(derivative_exceptions=[(0, 4)]).text() == out


# Each case: what the module is asked, the exception it raises, and the
# command line that gets the same input.
ERRORS = [
    (lambda: memlab.Plugin("nosuch"), RuntimeError, ["describe", "nosuch"]),
    (lambda: memlab.Plugin("negresistor", target="win99"), RuntimeError, ["describe", "negresistor", "--target", "win99"]),
    (lambda: memlab.Plugin("/nonexistent/x.so"), memlab.LoadError, ["describe", "/nonexistent/x.so"]),
    (lambda: memlab.simulate("negresistor", params={"Q": 1}), ValueError, ["simulate", "negresistor", "--param", "Q=1"]),
    (lambda: memlab.simulate("negresistor", drive="sine:amp=x"), ValueError, ["simulate", "negresistor", "--drive", "sine:amp=x"]),
    (lambda: memlab.simulate("negresistor", drive="wobble"), ValueError, ["simulate", "negresistor", "--drive", "wobble"]),
    (lambda: memlab.simulate("negresistor", preset="nosuch"), ValueError, ["simulate", "negresistor", "--preset", "nosuch"]),
    (lambda: memlab.simulate("negresistor", t_end=-1), memlab.SimError, ["simulate", "negresistor", "--t-end", "-1"]),
    (lambda: memlab.simulate("negresistor", rtol=0), ValueError, ["simulate", "negresistor", "--rtol", "0"]),
    (lambda: memlab.simulate("negresistor", points="2.5"), ValueError, ["simulate", "negresistor", "--points", "2.5"]),
    (lambda: memlab.simulate("negresistor", max_steps=0), ValueError, ["simulate", "negresistor", "--max-steps", "0"]),
    (lambda: memlab.simulate("negresistor", max_steps=3), memlab.SimError, ["simulate", "negresistor", "--max-steps", "3"]),
    (lambda: memlab.simulate("negresistor", no_preset=True), memlab.SimError, ["simulate", "negresistor", "--no-preset"]),
    (lambda: memlab.simulate("negresistor", control="dc:value=1"), memlab.SimError, ["simulate", "negresistor", "--control", "dc:value=1"]),
    (lambda: memlab.Plugin("negresistor").eval(inputs={"zz": 1}), ValueError, ["eval", "negresistor", "--input", "zz=1"]),
    (lambda: memlab.Plugin("negresistor").eval(modes="01"), ValueError, ["eval", "negresistor", "--modes", "01"]),
    (lambda: memlab.sweep("negresistor", grid={"Q": "1:2:2"}), ValueError, ["sweep", "negresistor", "--grid", "Q=1:2:2"]),
    (lambda: memlab.sweep("negresistor", grid={"R": "1:2"}), ValueError, ["sweep", "negresistor", "--grid", "R=1:2"]),
    (lambda: memlab.sweep("negresistor", sample={"R": "gamma(1,2)"}), ValueError, ["sweep", "negresistor", "--sample", "R=gamma(1,2)"]),
    (lambda: memlab.sweep("negresistor", runs=0), ValueError, ["sweep", "negresistor", "--runs", "0"]),
]


@pytest.mark.parametrize("call,kind,args", ERRORS, ids=[" ".join(e[2]) for e in ERRORS])
def test_errors_carry_the_command_lines_message(cli, call, kind, args):
    status, _, err = cli(*args)
    assert status == 1 and err.startswith("memlab: ") and err.count("\n") == 1
    with pytest.raises(kind) as e:
        call()
    assert str(e.value) == err[len("memlab: "):-1]


def test_numbers_take_scale_suffixes_and_bad_ones_are_named():
    a = memlab.simulate("negresistor", params={"R": "-1k"}, t_end="500m", points=10)
    b = memlab.simulate("negresistor", params={"R": -1000.0}, t_end=0.5, points=10)
    assert np.array_equal(a["i"], b["i"]) and a.t[-1] == 0.5
    with pytest.raises(ValueError, match='--param R: "-1x1" is not a number'):
        memlab.simulate("negresistor", params={"R": "-1x1"})
    with pytest.raises(KeyError, match="is not a column of this run"):
        a["w"]


def test_threads_run_simulations_side_by_side():
    # The GIL is released inside simulate: runs from several threads give
    # exactly the runs made one after another.
    settings = [{"params": {"R_off": r}} for r in (8000, 12000, 16000, 20000)]
    alone = [memlab.simulate("HPmemristor_Joglekar", **s)["i"] for s in settings]
    results = [None] * len(settings)

    def work(k):
        results[k] = memlab.simulate("HPmemristor_Joglekar", **settings[k])["i"]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(settings))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(alone, results):
        assert np.array_equal(a, b)


DECK = """a memristor behind a resistor
V1 in 0 SIN(0 1 1)
R1 in mid 1k
.model JOG HPmemristor_Joglekar R_on=100 R_off=16k D=10n u_v=1e-14 pp=1 w0=2n
N1 mid 0 JOG
.options reltol=1e-7
.tran 5m 2
.save v(mid) i(v1) @n1[w]
.end
"""


def test_run_equals_memlab_run(cli, tmp_path):
    deck = tmp_path / "divider.cir"
    deck.write_text(DECK)
    csv_file = tmp_path / "run.csv"
    status, _, err = cli("run", deck, "--out", csv_file)
    assert status == 0, err
    header, rows = read_csv(csv_file)
    r = memlab.run(deck)
    assert r.names == ["time", "v(mid)", "i(v1)", "@n1[w]"] and r.deck == str(deck)
    assert header == [csv_column(n) for n in r.names] + ["event"]
    for k, name in enumerate(r.names):
        assert np.array_equal(r[name], [float(row[k]) for row in rows]), name
    # The state moves away from its start and the current follows the sine's sign.
    assert r["@n1[w]"][0] == 2e-9 and r["@n1[w]"].max() > 3e-9
    # --save replaces the deck's list.
    only = memlab.run(deck, save=["v(mid)"])
    assert only.names == ["time", "v(mid)"] and np.array_equal(only["v(mid)"], r["v(mid)"])


def test_a_bad_deck_carries_the_command_lines_message(cli, tmp_path):
    deck = tmp_path / "bad.cir"
    deck.write_text(DECK.replace("R1 in mid 1k", "R1 in mid"))
    status, _, err = cli("run", deck)
    assert status == 1 and err.startswith("memlab: ")
    with pytest.raises(RuntimeError) as e:
        memlab.run(deck)
    assert str(e.value) == err.strip().splitlines()[-1][len("memlab: "):]
    assert str(deck) + ":3:" in str(e.value)
