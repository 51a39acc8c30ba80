"""Monte Carlo sweep benchmark: 1000 runs of HPmemristor_Joglekar (its
default preset, two periods of a 1 V, 1 Hz sine) with R_on and R_off
lognormal of spread 0.1 (about 10 %).

Every repetition measures each form below once, one after the other, so a
busy phase of a shared machine slows them alike; the figures are medians
over the repetitions.

  * Scaling: memlab.sweep on one job and on every core (threads in C++),
    against a peer that shares nothing between runs: the same sweep handed
    to a pool of separate worker processes, one per core, through sweep's
    client= hook (batches of runs, as a Dask cluster gets them). The peer's
    speed-up is what this machine gives independent work on every core at
    that moment; the threads' speed-up is set against it and against
    0.8 x cores.
  * Python's call overhead: the same runs as one memlab.simulate call each
    (a Result with NumPy columns per call), given a Plugin and given the
    name, against the same runs inside memlab.sweep(jobs=1), in chunks of
    100 runs (a sweep of its own seed each) taken in turn, so that both see
    the machine alike even where its speed drifts within seconds: per-run
    time of the calling thread's CPU (what other processes on the machine
    do not take) and of the wall clock, as the median over the chunks.
  * The command line (memlab sweep, whole process) and memlab.simulate from
    Python threads (the GIL released while a run goes).
  * What the machine takes from a run when every other core is busy: the
    1-job sweep's CPU time in the calling thread while cores - 1 worker
    processes each spin a loop of arithmetic (no shared memory, no
    allocation, nothing of memlab), against the same sweep with those cores
    idle. cores / (that ratio) is the speed-up the machine alone leaves.

Run with the build's module:
    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/sweep_bench.py [--runs 1000] [--repeat 5]
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import statistics
import subprocess
import sys
import time

import numpy as np

import memlab

NAME = "HPmemristor_Joglekar"
SAMPLE = {"R_on": "lognormal(100,0.1)", "R_off": "lognormal(16k,0.1)"}
CHUNK = 100  # runs per chunk of the overhead's measurement


class PoolClient:
    """What memlab.sweep asks of a Dask client, over a process pool."""

    def __init__(self, pool, workers):
        self.pool, self.workers = pool, workers

    def nthreads(self):
        return {k: 1 for k in range(self.workers)}

    def submit(self, fn, *args, pure=False):
        return self.pool.apply_async(fn, args)

    def gather(self, futures):
        return [f.get() for f in futures]


class Timer:
    """Wall, process CPU and calling-thread CPU time of one call."""

    def __init__(self):
        self.wall, self.cpu, self.thread = [], [], []

    def __call__(self, fn):
        w, c, t = time.perf_counter(), time.process_time(), time.thread_time()
        out = fn()
        self.thread.append(time.thread_time() - t)
        self.cpu.append(time.process_time() - c)
        self.wall.append(time.perf_counter() - w)
        return out

    def median(self, what="wall"):
        return statistics.median(getattr(self, what))


def spin(seconds):
    """Arithmetic only, for the given wall time (one per busy core)."""
    x, end = 1.0, time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(10000):
            x = x * 1.0000001 + 1e-9
    return x


def ratio_median(a, b):
    """Median over repetitions of a[k] / b[k]."""
    return statistics.median(x / y for x, y in zip(a, b))


def same_table(a, b):
    return all(np.array_equal(a[c], b[c], equal_nan=True) for c in a.columns) and a.status == b.status


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--memlab", default=os.path.join(os.path.dirname(memlab.__file__), "..", "..", "bin", "memlab"))
    args = ap.parse_args()
    cores = os.cpu_count() or 1
    runs, repeat = args.runs, args.repeat
    load_before = os.getloadavg()[0]

    def sweep(jobs=None, client=None):
        s = memlab.sweep(NAME, sample=SAMPLE, runs=runs, seed=args.seed, jobs=jobs, client=client)
        assert not s.failed, s.failed
        return s

    table = sweep(1)  # also warms the caches
    plugin = memlab.Plugin(NAME)
    params = [{"R_on": float(a), "R_off": float(b)} for a, b in zip(table["R_on"], table["R_off"])]
    # The calls run the sweep's very runs.
    for k in (0, runs - 1):
        r = memlab.simulate(plugin, params=params[k])
        assert r.summary["peak_current"] == table["peak_current"][k] and r.stats["steps"] == table["steps"][k]

    def calls(target, chunk):
        for p in chunk:
            memlab.simulate(target, params=p)

    # The overhead's chunks: runs of their own seed each, and their parameters.
    chunk_runs = min(CHUNK, runs)
    chunks = []
    for k in range(max(1, runs // chunk_runs)):
        s = memlab.sweep(NAME, sample=SAMPLE, runs=chunk_runs, seed=args.seed + 1 + k, jobs=1)
        chunks.append((args.seed + 1 + k, [{"R_on": float(a), "R_off": float(b)} for a, b in zip(s["R_on"], s["R_off"])]))

    def chunk_sweep(seed):
        return memlab.sweep(NAME, sample=SAMPLE, runs=chunk_runs, seed=seed, jobs=1)

    def threaded():
        with concurrent.futures.ThreadPoolExecutor(cores) as pool:
            for _ in pool.map(lambda p: memlab.simulate(plugin, params=p), params):
                pass

    def cli(jobs):
        subprocess.run([args.memlab, "sweep", NAME, "--sample", "R_on=" + SAMPLE["R_on"], "--sample",
                        "R_off=" + SAMPLE["R_off"], "--runs", str(runs), "--seed", str(args.seed), "--jobs", str(jobs),
                        "--out", "-"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    have_cli = os.path.exists(args.memlab)
    one, every, peer, threads, cli_one, cli_every = (Timer() for _ in range(6))
    in_sweep, by_plugin, by_name = Timer(), Timer(), Timer()
    alone, beside = Timer(), Timer()
    with multiprocessing.get_context("spawn").Pool(cores) as pool:
        client = PoolClient(pool, cores)
        assert same_table(sweep(client=client), table)  # starts and warms the workers
        for _ in range(repeat):
            one(lambda: sweep(1))
            assert same_table(every(lambda: sweep(0)), table)
            peer(lambda: sweep(client=client))
            alone(lambda: sweep(1))
            spins = [pool.apply_async(spin, (1.5 * one.wall[-1] + 0.5,)) for _ in range(cores - 1)]
            time.sleep(0.3)  # the spinning processes are up
            beside(lambda: sweep(1))
            for f in spins:
                f.get()
            threads(threaded)
            for k, (seed, chunk) in enumerate(chunks):
                forms = [lambda: in_sweep(lambda: chunk_sweep(seed)), lambda: by_plugin(lambda: calls(plugin, chunk)),
                         lambda: by_name(lambda: calls(NAME, chunk))]
                for f in forms[k % 3:] + forms[:k % 3]:  # each form first as often as the others
                    f()
            if have_cli:
                cli_one(lambda: cli(1))
                cli_every(lambda: cli(0))
    load_after = os.getloadavg()[0]

    t_one, t_all, t_peer = one.median(), every.median(), peer.median()
    speed_up = ratio_median(one.wall, every.wall)
    peer_speed_up = ratio_median(one.wall, peer.wall)
    print(f"{NAME}: {runs} runs, R_on and R_off lognormal(.., 0.1), {cores} cores, medians of {repeat} repetitions, "
          f"load {load_before:.1f} before, {load_after:.1f} after")
    print("| what | time [s] | per run [ms] | ratio |")
    print("|---|---|---|---|")
    print(f"| memlab.sweep, 1 job | {t_one:.3f} | {t_one / runs * 1e3:.3f} | 1 |")
    print(f"| memlab.sweep, every core ({cores} threads) | {t_all:.3f} | {t_all / runs * 1e3:.3f} | "
          f"speed-up {speed_up:.2f} = {speed_up / cores:.2f} x cores; CPU time / wall time "
          f"{ratio_median(every.cpu, every.wall):.1f} |")
    print(f"| peer: the same sweep on {cores} worker processes | {t_peer:.3f} | {t_peer / runs * 1e3:.3f} | "
          f"speed-up {peer_speed_up:.2f} = {peer_speed_up / cores:.2f} x cores |")
    if have_cli:
        print(f"| memlab sweep --jobs 1 (process) | {cli_one.median():.3f} | {cli_one.median() / runs * 1e3:.3f} | "
              f"{ratio_median(cli_one.wall, one.wall):.2f} |")
        print(f"| memlab sweep, every core (process) | {cli_every.median():.3f} | "
              f"{cli_every.median() / runs * 1e3:.3f} | speed-up {ratio_median(cli_one.wall, cli_every.wall):.2f} |")
    machine = ratio_median(beside.thread, alone.thread)
    print(f"| memlab.sweep, 1 job, {cores - 1} other cores idle (thread CPU) | {alone.median('thread'):.3f} | "
          f"{alone.median('thread') / runs * 1e3:.3f} | 1 |")
    print(f"| the same beside {cores - 1} processes of arithmetic (thread CPU) | {beside.median('thread'):.3f} | "
          f"{beside.median('thread') / runs * 1e3:.3f} | {machine:.3f}: speed-up {cores / machine:.2f} = "
          f"{1 / machine:.2f} x cores left by the machine |")
    n_chunks = len(chunks) * repeat
    print(f"| memlab.sweep(jobs=1) of {chunk_runs} runs, {n_chunks} times | {in_sweep.median():.3f} | "
          f"{in_sweep.median() / chunk_runs * 1e3:.3f} | 1 |")
    for label, t in (("a Plugin", by_plugin), ("the name", by_name)):
        print(f"| the same as {chunk_runs} calls of memlab.simulate given {label} | {t.median():.3f} | "
              f"{t.median() / chunk_runs * 1e3:.3f} | {ratio_median(t.wall, in_sweep.wall):.3f} (thread CPU "
              f"{ratio_median(t.thread, in_sweep.thread):.3f}) |")
    print(f"| {runs} calls of memlab.simulate, {cores} Python threads | {threads.median():.3f} | "
          f"{threads.median() / runs * 1e3:.3f} | speed-up {by_plugin.median() / chunk_runs / (threads.median() / runs):.2f} over 1 thread |")
    print()
    goal = 0.8 * cores
    print(f"Speed-up on every core: {speed_up:.2f}, goal {goal:.1f} (0.8 x cores): {'met' if speed_up >= goal else 'NOT met'}; "
          f"threads against the process peer: {ratio_median(peer.wall, every.wall):.2f}; a run's CPU time beside "
          f"{cores - 1} busy cores: x{machine:.3f}, which leaves a speed-up of {cores / machine:.2f}")
    for label, t in (("a Plugin", by_plugin), ("the name", by_name)):
        cpu = ratio_median(t.thread, in_sweep.thread) - 1
        wall = ratio_median(t.wall, in_sweep.wall) - 1
        per_call = statistics.median(a - b for a, b in zip(t.thread, in_sweep.thread)) / chunk_runs
        print(f"Python call overhead given {label}: {100 * cpu:+.1f} % of a run in thread CPU time "
              f"({per_call * 1e6:+.0f} us per call), {100 * wall:+.1f} % in wall time; "
              f"goal below 5 %: {'met' if max(cpu, wall) < 0.05 else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
