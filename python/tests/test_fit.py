# memlab.fit against `memlab fit`: the same fitted values and the same preset
# file for the same options, the shipped noisy record's true parameters
# recovered, the record given as arrays fitted as the file is, and bad data
# refused with the command line's message.
import json
import os

import numpy as np
import pytest

import memlab

NAME = "HPmemristor_Joglekar"
DATA = os.path.join(os.environ.get("ML_SOURCE_DIR", ""), "fit", "examples", "joglekar_noisy.csv")
# The record was simulated from the default preset with 1% noise (README,
# memlab fit's worked example); the starts are 50% off.
TRUTH = {"R_off": 16000.0, "u_v": 1e-14, "w0": 2e-9}
FREE = {"R_off": "24k", "u_v": 1.5e-14, "w0": ("3n", 0, None)}
CLI_FREE = ["--free", "R_off=24k", "--free", "u_v=1.5e-14", "--free", "w0=3n:0:"]

pytestmark = pytest.mark.skipif(not hasattr(memlab._memlab, "fit"), reason="this build has no fitter")


@pytest.fixture(scope="module")
def result():
    return memlab.fit(NAME, data=DATA, free=FREE)


def without_times(preset):
    # The wall-clock time is the one figure two runs of the same fit differ in.
    preset = json.loads(json.dumps(preset))
    del preset["fit"]["seconds"]
    return preset


def test_fit_equals_the_command_lines_result(cli, tmp_path, result):
    out = tmp_path / "f.json"
    status, _, err = cli("fit", NAME, "--data", DATA, *CLI_FREE, "--out", out)
    assert status == 0, err
    written = json.loads(out.read_text())
    cli_free = {p["name"]: p for p in written["fit"]["free"]}
    assert result.names == ["R_off", "u_v", "w0"] == list(cli_free)
    for name in result.names:
        assert result.values[name] == cli_free[name]["value"], name
        assert result.std_errors[name] == cli_free[name]["std_error"], name
    assert (result.aic, result.bic, result.iterations) == (written["fit"]["aic"], written["fit"]["bic"], written["fit"]["iterations"])
    assert result.converged and written["fit"]["converged"]
    # The whole preset file, and write() gives it too.
    assert without_times(result.to_preset()) == without_times(written)
    mine = tmp_path / "mine.json"
    result.write(mine)
    assert without_times(json.loads(mine.read_text())) == without_times(written)


def test_fit_recovers_the_true_parameters(result):
    r = result
    for name, truth in TRUTH.items():
        # As the command line's test: within 2% or three standard errors.
        assert abs(r.values[name] - truth) <= max(0.02 * truth, 3 * r.std_errors[name]), name
    c = r.correlation
    assert c.shape == (3, 3)
    assert np.allclose(np.diag(c), 1.0) and np.allclose(c, c.T, rtol=0, atol=1e-12)
    # R_off and u_v pull the drift in opposite directions: strongly anti-correlated.
    assert c[0, 1] < -0.9
    # Noise of 1% of the peak is 0.5% of the current range (from -peak to +peak).
    assert 0.004 < r.rms < 0.006
    # The residual sum reproduces the information criteria: n ln(cost/n) + 2k, + k ln n.
    n, k = len(r.i_measured), 3
    assert r.aic == pytest.approx(n * np.log(r.cost / n) + 2 * k, rel=1e-12)
    assert r.bic == pytest.approx(n * np.log(r.cost / n) + k * np.log(n), rel=1e-12)
    assert np.sqrt(np.mean((r.i_fitted - r.i_measured) ** 2)) / np.ptp(r.i_measured) == pytest.approx(r.rms, rel=1e-9)


def test_arrays_fit_as_the_file_does(result):
    a = memlab.fit(NAME, t=list(result.t), v=result.v, i=result.i_measured, free=FREE)
    assert a.values == result.values and a.std_errors == result.std_errors


def test_fixed_parameter_holds_and_compare_ranks_by_aic():
    fixed = memlab.fit(NAME, data=DATA, free=["R_off=24k"], fix={"u_v": "2e-14"})
    assert fixed.parameters["u_v"] == 2e-14 and fixed.fixed == ["u_v"]
    # With the true mobility the fit of R_off alone is better: a lower AIC.
    true_mu = memlab.fit(NAME, data=DATA, free=["R_off=24k"], fix=["u_v=1e-14"])
    ranked = memlab.compare([NAME, NAME], data=DATA, free=["R_off=24k"])
    assert len(ranked) == 2 and ranked[0].aic <= ranked[1].aic
    assert true_mu.aic < fixed.aic


@pytest.mark.parametrize("settings, cli_args", [
    ({"columns": "time,v,current_x"}, ["--columns", "time,v,current_x"]),   # a missing column
    ({"free": ["R_off=24k", "bogus=1"]}, ["--free", "R_off=24k", "--free", "bogus=1"]),  # not a parameter
    ({"free": ["R_off=24k"], "fix": {"R_off": 1}}, ["--free", "R_off=24k", "--fix", "R_off=1"]),  # fixed and free
    ({"weights": "log"}, ["--weights", "log"]),
])
def test_bad_requests_raise_the_command_lines_message(cli, settings, cli_args):
    kw = {"free": ["R_off=24k"], **settings}
    args = cli_args if "free" in settings else ["--free", "R_off=24k", *cli_args]
    status, _, err = cli("fit", NAME, "--data", DATA, *args)
    assert status == 1
    with pytest.raises(memlab.FitError) as e:
        memlab.fit(NAME, data=DATA, **kw)
    assert isinstance(e.value, ValueError)
    assert err.strip() == "memlab: " + str(e.value)


def test_bad_arrays_are_refused():
    t = np.linspace(0, 1, 5)
    with pytest.raises(memlab.FitError, match="lengths 5, 4, 5 differ"):
        memlab.fit(NAME, t=t, v=t[:4], i=t, free=["R_off"])
    with pytest.raises(memlab.FitError, match="increas"):
        memlab.fit(NAME, t=t[::-1], v=t, i=t, free=["R_off"])
    with pytest.raises(ValueError, match="not both"):
        memlab.fit(NAME, data=DATA, t=t, v=t, i=t, free=["R_off"])
