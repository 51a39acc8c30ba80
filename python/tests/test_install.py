# The package installs from the checkout without network, as the README
# says (pip into a virtual environment that sees Debian's packages), and
# works from there with no path set.
import os
import subprocess
import sys
import textwrap

SOURCE = os.environ.get("ML_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def test_pip_installs_the_package_from_the_checkout(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", "--quiet", SOURCE],
                         capture_output=True, text=True, env=env, timeout=600)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    script = textwrap.dedent("""
        import memlab, sys
        print(memlab.__file__)
        print(len(memlab.plugins()))
        # v = R i behind 2 kOhm: a 1 V sine through R = -1 kOhm peaks at 1 mA.
        print(memlab.simulate("negresistor").summary["peak_current"])
    """)
    run = subprocess.run([str(venv / "bin" / "python"), "-c", script], capture_output=True, text=True, env=env,
                         cwd=tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    where, count, peak = run.stdout.split()
    assert where.startswith(str(venv)) and int(count) > 0
    assert abs(float(peak) - 1e-3) < 1e-5  # the peak over the solver's steps, near the crest
