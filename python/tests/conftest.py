# Shared by the memlab module's tests: the command line built beside the
# module, to compare with, and reading its CSV tables.
import csv
import os
import subprocess

import pytest

MEMLAB = os.environ.get("ML_MEMLAB", "")


@pytest.fixture(scope="session")
def cli():
    """Runs memlab with the given arguments; returns (status, stdout, stderr)."""
    if not MEMLAB or not os.path.exists(MEMLAB):
        pytest.fail("ML_MEMLAB does not name the memlab program (run these tests through ctest)")

    def run(*args):
        p = subprocess.run([MEMLAB, *map(str, args)], capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout, p.stderr

    return run


def read_csv(path):
    """Header and rows of a CSV file, fields as text."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]
