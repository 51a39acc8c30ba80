# memlab.sweep against `memlab sweep`: the same table bit for bit, the same
# with one and four jobs and on a two-worker Dask cluster, and a failing
# point reported as a row while the others finish.
import math

import numpy as np
import pytest

import memlab
from conftest import csv_column, read_csv

# Joglekar over a grid of series resistances, the first of them negative
# (a run that cannot be set up), with random R_on and R_off per run.
NAME = "HPmemristor_Joglekar"
GRID = {"series_resistance": "-100:100:3"}
SAMPLE = {"R_on": "lognormal(100,0.1)", "R_off": ("lognormal", "16k", 0.1)}
RUNS, SEED, T_END = 5, 11, 0.5
CLI_ARGS = ["--grid", "series_resistance=-100:100:3", "--sample", "R_on=lognormal(100,0.1)",
            "--sample", "R_off=lognormal(16k,0.1)", "--runs", RUNS, "--seed", SEED, "--t-end", T_END]


def run(**kw):
    return memlab.sweep(NAME, grid=GRID, sample=SAMPLE, runs=RUNS, seed=SEED, t_end=T_END, **kw)


def same_table(a, b):
    assert list(a.columns) == list(b.columns)
    assert np.array_equal(a.index, b.index)
    for name in a.columns:
        assert np.array_equal(a[name], b[name], equal_nan=True), name
    assert a.status == b.status and a.message == b.message


@pytest.fixture(scope="module")
def one_job():
    return run(jobs=1)


def test_sweep_equals_the_command_lines_table(cli, tmp_path, one_job):
    table = tmp_path / "table.csv"
    status, out, err = cli("sweep", NAME, *CLI_ARGS, "--out", table)
    assert status == 0, err
    assert "%s: 15 runs, 5 failed" % NAME in out
    header, rows = read_csv(table)
    s = one_job
    assert header == [csv_column(c) for c in s.to_pandas().columns]
    assert len(rows) == len(s) == 15
    for k, row in enumerate(rows):
        fields = dict(zip(header, row))
        assert int(fields["index"]) == s.index[k] == k
        for name in s.columns:
            text = fields[csv_column(name)]
            value = float(text) if text else math.nan  # a failed run's figures are empty
            assert value == s[name][k] or (math.isnan(value) and math.isnan(s[name][k])), (k, name)
        assert fields["status"] == s.status[k] and fields["message"] == s.message[k]


def test_a_failing_point_is_a_row_and_the_others_finish(one_job):
    s = one_job
    rs = s["series_resistance"]
    assert sorted(set(rs)) == [-100.0, 0.0, 100.0]
    assert s.failed == [k for k in range(15) if rs[k] < 0] == [0, 1, 2, 3, 4]
    for k in range(15):
        if rs[k] < 0:
            assert s.status[k] == "failed"
            assert s.message[k] == "series_resistance -100: must be a finite value of at least 0"
            assert math.isnan(s["peak_current"][k])
        else:
            assert s.status[k] == "ok" and s.message[k] == ""
            assert s["peak_current"][k] > 0 and s["loop_area"][k] > 0 and s["steps"][k] > 0
            assert s["w_min"][k] <= s["w_max"][k]


def test_samples_are_drawn_per_run_and_a_row_is_the_direct_run(one_job):
    s = one_job
    assert len(set(s["R_on"])) == 15 and len(set(s["R_off"])) == 15
    # Within the 10 % spread of ln: every draw lies within six spreads of the median.
    assert np.all(np.abs(np.log(s["R_on"] / 100)) < 0.6) and np.all(np.abs(np.log(s["R_off"] / 16000)) < 0.6)
    k = 7
    r = memlab.simulate(NAME, params={"R_on": s["R_on"][k], "R_off": s["R_off"][k]},
                        series_resistance=s["series_resistance"][k], t_end=T_END)
    assert s["peak_current"][k] == r.summary["peak_current"]
    assert s["loop_area"][k] == r.summary["loop_area"]
    assert (s["w_min"][k], s["w_max"][k]) == r.summary["states"]["w"]


def test_four_jobs_give_the_same_table(one_job):
    same_table(one_job, run(jobs=4))
    same_table(one_job, run())  # every core


def test_a_dask_cluster_gives_the_same_table(one_job):
    import distributed
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=None, worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        same_table(one_job, run(client=client, batch=2))  # eight batches, the last of one run
        same_table(one_job, run(client=client))


def test_grid_forms_and_an_empty_sweep():
    a = memlab.sweep("negresistor", grid={"R": (-1000, -500, 3), "drive.amp": "1:100:3,log"})
    b = memlab.sweep("negresistor", grid={"R": "-1k:-500:3", "drive.amp": (1, 100, 3, "log")})
    same_table(a, b)
    assert list(a["drive.amp"][:3]) == [1.0, 10.0, 100.0]
    # v = R i behind the preset's 2 kOhm: peak current A / (R + 2000).
    assert np.allclose(a["peak_current"], a["drive.amp"] / (a["R"] + 2000), rtol=1e-2, atol=0)  # the peak over the solver's steps
    with pytest.raises(ValueError, match="expected .FROM, TO, COUNT."):
        memlab.sweep("negresistor", grid={"R": (1, 2)})
    # No grid and no sample: the base run once.
    one = memlab.sweep("negresistor")
    assert len(one) == 1 and one.keys == [] and one.status == ["ok"]
