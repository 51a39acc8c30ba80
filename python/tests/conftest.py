# Shared by the memlab module's tests: the command line built beside the
# module, to compare with, and reading its CSV tables.
import csv
import os
import re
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
    """Header and rows of a CSV file, fields as text; the comment line
    ("# memlab ...; command: ...; units: ...") left out."""
    with open(path, newline="") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].startswith("#")]
    return rows[0], rows[1:]


def csv_column(name):
    """A column's name in memlab's CSV: every character but a letter, a digit
    or '_' made '_' ("p.v" -> "p_v"), so that numpy and pandas take it as it is."""
    return re.sub(r"[^A-Za-z0-9_]", "_", name)
