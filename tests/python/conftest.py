"""Fixtures of the qrm module's tests: the project's simulators (qrmtool sim) on a pty and on UDP,
each started for a test and stopped after it; waits are on the simulator's "ready" line with a
deadline."""

from __future__ import annotations

import os
import selectors
import signal
import subprocess
import time
from pathlib import Path
from typing import Dict, List, Optional

import pytest

QRMTOOL = os.environ.get("QRM_TEST_QRMTOOL", "")
FITWELL = os.environ.get("QRM_TEST_FITWELL", "")
SOURCE = Path(os.environ.get("QRM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DEMO_SCHEME = SOURCE / "fitwell" / "demo" / "thermo.ini"
DEMO_CALIB = SOURCE / "fitwell" / "demo" / "demo.dpcalib"
ID_TEXT = "QRM-DEMO 12345678 r1.05"
# The instrument's technological number where the demo scheme reads it (I:0x10).
TECH_MEMORY = "I 0x0010: " + " ".join(f"{b:02X}" for b in b"24681357") + "\n"


def _sim_environment() -> Dict[str, str]:
    env = dict(os.environ)
    # The simulator is a plain program: it needs no preloaded sanitizer runtime of the interpreter's.
    env.pop("LD_PRELOAD", None)
    return env


class Sim:
    """One `qrmtool sim` process; `lines` holds what it said on stderr before "ready"."""

    def __init__(self, args: List[str], deadline: float = 20.0) -> None:
        if not QRMTOOL:
            pytest.skip("QRM_TEST_QRMTOOL names no qrmtool")
        self.process = subprocess.Popen(
            [QRMTOOL, "sim", *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=_sim_environment(),
        )
        self.lines: List[str] = []
        self._wait_ready(deadline)

    def _wait_ready(self, deadline: float) -> None:
        end = time.monotonic() + deadline
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        selector.register(self.process.stderr, selectors.EVENT_READ)
        out = b""
        err = b""
        while b"ready\n" not in out:
            left = end - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                self.stop()
                raise RuntimeError(f"simulator not ready: {out!r} {err!r}")
            for key, _ in selector.select(left):
                chunk = os.read(key.fileobj.fileno(), 4096)
                if key.fileobj is self.process.stdout:
                    out += chunk
                else:
                    err += chunk
        selector.close()
        self.lines = err.decode(errors="replace").splitlines()

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


@pytest.fixture(autouse=True)
def _own_folders(tmp_path, monkeypatch):
    """Each test keeps its settings and lock files in its own folder."""
    monkeypatch.setenv("AppData", str(tmp_path / "appdata"))
    if not os.environ.get("QRM_LOCK_DIR"):
        (tmp_path / "locks").mkdir()
        monkeypatch.setenv("QRM_LOCK_DIR", str(tmp_path / "locks"))


@pytest.fixture
def start_sim(tmp_path):
    """start_sim(*options, name="tty") -> (path, Sim): the instrument simulator on a pty."""
    sims: List[Sim] = []

    def start(*options: str, name: str = "tty", memory: Optional[str] = None, id_text: str = ID_TEXT):
        path = tmp_path / name
        args = ["--serial", str(path), "--id", id_text, *options]
        if memory is not None:
            memory_file = tmp_path / (name + ".mem")
            memory_file.write_text(memory)
            args += ["--memory", str(memory_file)]
        sim = Sim(args)
        sims.append(sim)
        return str(path), sim

    yield start
    for sim in sims:
        sim.stop()


@pytest.fixture
def instrument(start_sim):
    """The simulated instrument on a pty, with the demo's identification."""
    path, _ = start_sim()
    return path
