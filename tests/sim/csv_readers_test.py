"""memlab's CSV as numpy and pandas read it: the column names arrive
unchanged, the comment line with the command, version and units is skipped,
and both readers see the same rows.

usage: csv_readers_test.py MEMLAB PRESET_DIR  (exit 77 when numpy or pandas is missing)
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy
    import pandas
except ImportError as e:
    print(f"skipped: {e}")
    sys.exit(77)

memlab, preset_dir = sys.argv[1], sys.argv[2]
device = "HPmemristor_Joglekar"
with tempfile.TemporaryDirectory() as tmp:
    csv = os.path.join(tmp, "run.csv")
    subprocess.run([memlab, "simulate", device, "--points", "40", "--out", csv], check=True, capture_output=True)
    described = json.loads(subprocess.run([memlab, "describe", device, "--json"], check=True,
                                          capture_output=True, text=True).stdout)
    expected = [i["name"].replace(".", "_") for i in described["inputs"]] + ["event"]

    array = numpy.genfromtxt(csv, delimiter=",", names=True)
    frame = pandas.read_csv(csv, comment="#")
    assert list(array.dtype.names) == expected, (array.dtype.names, expected)
    assert list(frame.columns) == expected, (list(frame.columns), expected)
    assert len(array) == len(frame) == 41, (len(array), len(frame))
    # The circuit's own identity v = p.v - n.v holds in every row both read.
    assert numpy.allclose(frame["v"], frame["p_v"] - frame["n_v"], rtol=0, atol=1e-12)
    assert numpy.array_equal(array["time"], frame["time"].to_numpy())

    with open(csv) as f:
        f.readline()
        comment = f.readline()
    assert comment.startswith("# memlab "), comment
    assert f"command: memlab simulate {device} --points 40 --out {csv}" in comment, comment
    with open(os.path.join(preset_dir, device + ".json")) as f:
        units = json.load(f)["units"]
    for name, unit in list(units.items()) + [("p.v", "V"), ("i", "A"), ("time", "s")]:
        shown = unit or "-"  # a pure number
        assert f" {name.replace('.', '_')}[{shown}]" in comment, (name, unit, comment)
print("numpy and pandas read the CSV alike")
