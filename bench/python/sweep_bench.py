"""Monte Carlo sweep benchmark: 1000 runs of HPmemristor_Joglekar (its
default preset, two periods of a 1 V, 1 Hz sine) with R_on and R_off
lognormal of spread 0.1 (about 10 %).

Measures, each as the median of several repetitions in this one process:
  * the sweep on one job and on every core (memlab.sweep, threads in C++):
    the speed-up against one job, and against cores x 0.8;
  * the same sweep from the command line (memlab sweep, whole process);
  * Python's call overhead per run: the same 1000 runs as 1000 calls of
    memlab.simulate (a Result with NumPy columns each); the time each call
    spends in the library (prepare_run, simulate, summarize, timed in C++)
    against the call's whole time;
  * memlab.simulate from Python threads (the GIL released while a run goes).

Run with the build's module:
    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/sweep_bench.py [--runs 1000] [--repeat 5]
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys
import time

import memlab

NAME = "HPmemristor_Joglekar"
SAMPLE = {"R_on": "lognormal(100,0.1)", "R_off": "lognormal(16k,0.1)"}


def median_time(fn, repeat, cpu=None):
    """Median wall time of fn; cpu (a list) receives the median of this
    process's CPU time over wall time: the cores it was actually given."""
    times, shares = [], []
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        fn()
        times.append(time.perf_counter() - start)
        shares.append((time.process_time() - start_cpu) / times[-1])
    if cpu is not None:
        cpu.append(statistics.median(shares))
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--memlab", default=os.path.join(os.path.dirname(memlab.__file__), "..", "..", "bin", "memlab"))
    args = ap.parse_args()
    cores = os.cpu_count() or 1
    runs, repeat = args.runs, args.repeat

    def sweep(jobs):
        s = memlab.sweep(NAME, sample=SAMPLE, runs=runs, seed=args.seed, jobs=jobs)
        assert not s.failed, s.failed
        return s

    table = sweep(1)  # also warms the caches
    t_one = median_time(lambda: sweep(1), repeat)
    used = []
    t_all = median_time(lambda: sweep(0), repeat, used)

    def cli(jobs):
        subprocess.run([args.memlab, "sweep", NAME, "--sample", "R_on=" + SAMPLE["R_on"], "--sample",
                        "R_off=" + SAMPLE["R_off"], "--runs", str(runs), "--seed", str(args.seed), "--jobs", str(jobs),
                        "--out", "-"], check=True, stdout=subprocess.DEVNULL)

    have_cli = os.path.exists(args.memlab)
    c_one = median_time(lambda: cli(1), repeat) if have_cli else float("nan")
    c_all = median_time(lambda: cli(0), repeat) if have_cli else float("nan")

    # The same runs one Python call each, on one thread.
    plugin = memlab.Plugin(NAME)
    params = [{"R_on": float(a), "R_off": float(b)} for a, b in zip(table["R_on"], table["R_off"])]

    library = []

    def calls():
        library.clear()
        for p in params:
            library.append(memlab.simulate(plugin, params=p).stats["library_seconds"])

    t_calls = median_time(calls, repeat)
    t_library = sum(library)  # of the last repetition

    def threaded():
        with concurrent.futures.ThreadPoolExecutor(cores) as pool:
            list(pool.map(lambda p: memlab.simulate(plugin, params=p), params))

    t_threads = median_time(threaded, repeat)

    per_run = t_one / runs
    overhead = (t_calls - t_library) / runs
    load = os.getloadavg()[0]
    print(f"{NAME}: {runs} runs, R_on and R_off lognormal(.., 0.1), {cores} cores, load {load:.1f}")
    print("| what | time [s] | per run [ms] | ratio |")
    print("|---|---|---|---|")
    print(f"| memlab.sweep, 1 job | {t_one:.3f} | {per_run * 1e3:.3f} | 1 |")
    print(f"| memlab.sweep, every core ({cores}) | {t_all:.3f} | {t_all / runs * 1e3:.3f} | "
          f"speed-up {t_one / t_all:.2f} ({t_one / t_all / cores:.2f} x cores); CPU time / wall time {used[0]:.1f} |")
    if have_cli:
        print(f"| memlab sweep --jobs 1 (process) | {c_one:.3f} | {c_one / runs * 1e3:.3f} | {c_one / t_one:.2f} |")
        print(f"| memlab sweep, every core (process) | {c_all:.3f} | {c_all / runs * 1e3:.3f} | "
              f"speed-up {c_one / c_all:.2f} |")
    print(f"| {runs} calls of memlab.simulate, 1 thread | {t_calls:.3f} | {t_calls / runs * 1e3:.3f} | "
          f"{t_calls / t_one:.2f} |")
    print(f"| of which in the library (prepare_run, simulate, summarize) | {t_library:.3f} | {t_library / runs * 1e3:.3f} | "
          f"Python's part {overhead * 1e6:.1f} us per call = {100 * overhead / (t_library / runs):.1f} % of the run |")
    print(f"| {runs} calls of memlab.simulate, {cores} Python threads | {t_threads:.3f} | {t_threads / runs * 1e3:.3f} | "
          f"speed-up {t_calls / t_threads:.2f} over 1 thread |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
