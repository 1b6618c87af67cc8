"""Fitwell from Python: schemes, calibration files, the checks before a write, and a write whose
records (as-found, write log, as-left) and messages are the command line's, byte for byte."""

from __future__ import annotations

import math
import os
import re
import subprocess
from pathlib import Path

import pytest

import qrm
from conftest import DEMO_CALIB, DEMO_SCHEME, FITWELL, TECH_MEMORY


def _scheme_in(folder: Path) -> Path:
    """The demo scheme keeping its records in folder/records."""
    folder.mkdir(parents=True, exist_ok=True)
    records = folder / "records"
    text = DEMO_SCHEME.read_text(encoding="utf-8").replace(
        "DecryptedUseHomeDirectory=1", f"Calibs={records}\nReports={records}")
    path = folder / "thermo.ini"
    path.write_text(text, encoding="utf-8")
    return path


def test_scheme_and_calibration_files(tmp_path):
    scheme = qrm.Scheme.load(str(DEMO_SCHEME))
    assert scheme.title == "Демо: канал температуры"
    assert scheme.parameters == ["Offset", "Gain", "Filter", "Trim"]
    assert (scheme.x_limits, scheme.max_points) == ((50.0, 200.0), 30)

    calib = qrm.Calibration.load(str(DEMO_CALIB), scheme)
    assert [tuple(p) for p in calib.points][:2] == [(pytest.approx(80.306), -50.0, True), (100.0, 0.0, True)]
    assert calib.active_count == 4
    assert calib.parameters == {"Offset": 0.25, "Gain": pytest.approx(1.0025), "Filter": 8, "Trim": -30}
    assert calib.parameter("K") == pytest.approx(1.0025)  # an alias
    assert calib.curve(100.0) == pytest.approx(0.0, abs=1e-4)
    assert calib.curve(119.397) == pytest.approx(50.0, abs=1e-3)

    calib.set_parameter("Filter", 12)
    calib.add_point(170.0, 180.0)
    saved = tmp_path / "out.dpcalib"
    assert calib.save(str(saved)) is None
    again = qrm.Calibration.load(str(saved), scheme)
    assert (len(again), again.parameter("Filter"), again.points[-1]) == (6, 12, (170.0, 180.0, True))

    with pytest.raises(KeyError):
        calib.set_parameter("NoSuch", 1)
    with pytest.raises(TypeError):
        calib.set_parameter("Filter", 1.5)
    with pytest.raises(FileNotFoundError):
        qrm.Scheme.load(str(tmp_path / "none.ini"))
    junk = tmp_path / "junk.ini"
    junk.write_text("nothing of a scheme\n")
    with pytest.raises(qrm.FitwellError):
        qrm.Scheme.load(str(junk))
    junk_calib = tmp_path / "junk.dpcalib"
    junk_calib.write_bytes(b"\x00\x01\x02")
    with pytest.raises(qrm.FitwellError):
        qrm.Calibration.load(str(junk_calib), scheme)


def test_checks_before_a_write(start_sim, tmp_path):
    scheme = qrm.Scheme.load(str(_scheme_in(tmp_path / "w")))
    calib = qrm.Calibration.load(str(DEMO_CALIB), scheme)
    assert calib.findings() == [] and calib.write_refusal() is None
    calib.set_point(1, x=80.306)  # two active points with the same X: a fault
    calib.set_point(2, y=500.0)   # outside the scheme's Y limits: a fault
    kinds = [(f.kind, f.fault) for f in calib.findings()]
    assert ("duplicate_x", True) in kinds and ("out_of_limits", True) in kinds
    calib.set_point(3, x=float("nan"))
    assert "4" in calib.write_refusal()  # the point named by its number in the table, from 1

    path, _ = start_sim(memory=TECH_MEMORY)
    conn = qrm.connect(port=path, speed=115200)
    with pytest.raises(qrm.FitwellError):
        qrm.write_calibration(conn, scheme, calib)
    calib.set_point(3, x=138.506)
    with pytest.raises(qrm.FitwellError) as refused:
        qrm.write_calibration(conn, scheme, calib)
    assert "Калибровка не записана в прибор" in str(refused.value)
    # Nothing reached the instrument: its point count is still 0.
    assert conn.read("I", 0xF0, 2) == b"\x00\x00"


def _normalized(text: str, folder: Path, port: str) -> str:
    """A record with what must differ between two runs taken out: the folder, the port, the moment."""
    text = text.replace(str(folder), "<folder>").replace(port, "<port>")
    text = re.sub(r"\d\d? [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d", "<time>", text)
    text = re.sub(r"\d{4}-\d\d-\d\d[ _T]\d\d[:-]\d\d[:-]\d\d", "<time>", text)
    text = re.sub(r"\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d", "<time>", text)
    text = re.sub(r"WriteDateTime=([0-9A-F]{2} ?)+", "WriteDateTime=<stamp>", text)
    text = re.sub(r"^DateTime(\d+)=[0-9.,]+$", r"DateTime\1=<time>", text, flags=re.M)
    text = re.sub(r"(Метка времени[^\n]*?)([0-9A-F]{2} )+[0-9A-F]{2}", r"\1<stamp>", text)
    return text


def _records(folder: Path, port: str) -> dict:
    out = {}
    for file in sorted((folder / "records").iterdir()):
        kind = re.sub(r"_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d", "_<time>", file.name)
        out[kind] = _normalized(file.read_text(encoding="utf-8"), folder, port)
    return out


@pytest.mark.skipif(not FITWELL or not os.access(FITWELL, os.X_OK), reason="the fitwell program is not built")
def test_write_leaves_the_command_lines_records(start_sim, tmp_path):
    cli_port, _ = start_sim(memory=TECH_MEMORY, name="cli")
    py_port, _ = start_sim(memory=TECH_MEMORY, name="py")
    cli_dir, py_dir = tmp_path / "cli-work", tmp_path / "py-work"

    # The command line's write with as-found and verify.
    cli_scheme = _scheme_in(cli_dir)
    exchange = cli_dir / "exchange.ini"
    qrm.connect(port=cli_port, speed=115200).save_ini(str(exchange))
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY")}
    run = subprocess.run([FITWELL, f"/scheme:{cli_scheme}", f"/exchange:{exchange}", f"/calib:{DEMO_CALIB}",
                          "/writeandterminate", "/asfound", "/verify"],
                         env=env, capture_output=True, timeout=120)
    cli_lines = run.stderr.decode().splitlines()
    assert run.returncode == 0, cli_lines

    # The same from Python.
    scheme = qrm.Scheme.load(str(_scheme_in(py_dir)))
    calib = qrm.Calibration.load(str(DEMO_CALIB), scheme)
    result = qrm.write_calibration(qrm.connect(port=py_port, speed=115200), scheme, calib, asfound=True, verify=True)
    assert (result.written, result.verified, result.tech_number) == (True, True, "24681357")
    assert result.write_log == str(py_dir / "records" / "24681357.fitwell.log")
    assert Path(result.as_found_file).parent == py_dir / "records"
    assert Path(result.as_left_file).name.startswith("24681357_asleft_")

    cli_records, py_records = _records(cli_dir, cli_port), _records(py_dir, py_port)
    assert sorted(py_records) == ["24681357.fitwell.log", "24681357_asfound_<time>.dpcalib",
                                  "24681357_asleft_<time>.dpcalib"]
    for name in cli_records:
        assert py_records[name].splitlines() == cli_records[name].splitlines(), name
    # The lines the command line says after the connection's description.
    assert [_normalized(l, py_dir, py_port) for l in result.messages] == [
        _normalized(l, cli_dir, cli_port) for l in cli_lines[1:]]

    # The instrument holds the calibration, as a read gives it.
    back = qrm.read_calibration(qrm.connect(port=py_port, speed=115200), scheme)
    assert back.tech_number == "24681357"
    assert [(round(p.x, 3), p.y) for p in back.points] == [(round(p.x, 3), p.y) for p in calib.points if p.active]
    assert back.parameters == pytest.approx(calib.parameters)


def test_a_write_the_link_stops_raises_its_failure(start_sim, tmp_path):
    path, sim = start_sim("--silent", memory=TECH_MEMORY)
    scheme = qrm.Scheme.load(str(_scheme_in(tmp_path / "w")))
    calib = qrm.Calibration.load(str(DEMO_CALIB), scheme)
    with pytest.raises(qrm.NoAnswerError) as caught:
        qrm.write_calibration(qrm.connect(port=path, speed=115200), scheme, calib, asfound=False, verify=False,
                              tech_number="24681357")
    result = caught.value.result
    assert result.written is False and result.verified is None
    log = Path(result.write_log).read_text(encoding="utf-8")
    assert log.rstrip().endswith("Overall: ошибка!")


def test_report_of_a_write(start_sim, tmp_path):
    path, _ = start_sim(memory=TECH_MEMORY)
    scheme = qrm.Scheme.load(str(_scheme_in(tmp_path / "w")))
    calib = qrm.Calibration.load(str(DEMO_CALIB), scheme)
    pdf = tmp_path / "report.pdf"
    result = qrm.write_calibration(qrm.connect(port=path, speed=115200), scheme, calib, report=str(pdf))
    assert result.report == str(pdf)
    assert pdf.read_bytes().startswith(b"%PDF")
    assert f"Отчёт о калибровке сохранён в \"{pdf}\"" in result.messages
    # A report path that cannot be written refuses the write before any frame.
    with pytest.raises(qrm.FitwellError):
        qrm.write_calibration(qrm.connect(port=path, speed=115200), scheme, calib,
                              report=str(tmp_path / "no" / "such" / "folder" / "r.pdf"))
    assert not math.isnan(calib.curve(120.0))
