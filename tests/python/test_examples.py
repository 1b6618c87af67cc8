"""The examples of python/examples run against the simulators."""

from __future__ import annotations

import csv
import subprocess
import sys

from conftest import DEMO_SCHEME, ID_TEXT, SOURCE, TECH_MEMORY

EXAMPLES = SOURCE / "python" / "examples"


def run(*args, timeout=120):
    return subprocess.run([sys.executable, *map(str, args)], capture_output=True, text=True, timeout=timeout)


def test_find_instruments(start_sim):
    path, _ = start_sim("--address", "2")
    r = run(EXAMPLES / "find_instruments.py", path, "--speeds", "9600", "--addresses", "1-3")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [f"9600\t2\tQRM-DEMO\t12345678\tr1.05\t{ID_TEXT}"]


def test_rig_to_csv(start_sim, tmp_path):
    path, _ = start_sim("--rig", id_text="ZEPHYR-04 12345678 v4 r2.0")
    out = tmp_path / "run.csv"
    r = run(EXAMPLES / "rig_to_csv.py", "--port", path, "--target", "4", "--seconds", "3", out)
    assert r.returncode == 0, r.stderr
    rows = list(csv.DictReader(out.open()))
    assert len(rows) == 3
    assert all(row["sent_target"] == "4.0" and row["measured_flow"] for row in rows)


def test_calibrate_list(start_sim, tmp_path):
    ports = [start_sim(memory=TECH_MEMORY, name=name)[0] for name in ("a", "b")]
    records = tmp_path / "records"
    scheme = tmp_path / "thermo.ini"
    scheme.write_text(DEMO_SCHEME.read_text(encoding="utf-8").replace(
        "DecryptedUseHomeDirectory=1", f"Calibs={records}\nReports={records}"), encoding="utf-8")
    instruments = tmp_path / "instruments.csv"
    instruments.write_text("port,speed,address\n" + "".join(f"{p},115200,1\n" for p in ports))
    references = tmp_path / "references.csv"
    references.write_text("x,y\n80.306,-50\n100,0\n119.397,50\n138.506,100\n110,25,0\nOffset=0.25\nFilter=8\n")
    r = run(EXAMPLES / "calibrate_list.py", scheme, instruments, references, "--reports", tmp_path / "reports")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert [line.split("\t")[:3] for line in lines] == [[p, "24681357", "OK"] for p in ports]
    assert len(list(records.glob("24681357_asfound_*"))) == 2
    assert (tmp_path / "reports" / "12345678.pdf").exists()
