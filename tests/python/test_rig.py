"""The rig from Python against the rig simulator on a pty: start, poll, target, stop, and the
context manager's stop on an exception (the zero targets in the rig's memory)."""

from __future__ import annotations

import math
import struct

import pytest

import qrm


def _targets(conn) -> tuple:
    """The rig's target motor speed (R:0) and target air speed (R:0x18) as it holds them."""
    rps = struct.unpack("<f", conn.read("R", 0x00, 4))[0]
    flow = struct.unpack("<f", conn.read("R", 0x18, 4))[0]
    return rps, flow


@pytest.fixture
def rig_port(start_sim):
    path, _ = start_sim("--rig", id_text="ZEPHYR-04 12345678 v4 r2.0")
    return path


def test_start_poll_target_stop(rig_port):
    conn = qrm.connect(port=rig_port)
    rig = qrm.Rig(conn)
    with pytest.raises(ValueError):
        rig.poll()
    with pytest.raises(ValueError):
        rig.start("flow", 31.0)
    rig.start("flow", 5.0, pressure=1000.0)
    assert rig.running and rig.mode == "flow"
    assert rig.info["rps_mode"] is False
    data = rig.poll()
    assert data["link"] is True and data["failure"] is None
    assert data["sent_target"] == 5.0
    assert data["target_flow"] == 5.0
    assert not math.isnan(data["measured_flow"])
    assert math.isnan(data["target_rps"]) or data["target_rps"] >= 0
    rig.set_target(7.5)
    for _ in range(5):
        if rig.poll()["sent_target"] == 7.5:
            break
    assert _targets(conn)[1] == 7.5
    assert rig.stop() is True
    assert not rig.running
    assert _targets(conn) == (0.0, 0.0)


def test_context_manager_stops_on_an_exception(rig_port):
    conn = qrm.connect(port=rig_port)
    with pytest.raises(ZeroDivisionError):
        with qrm.Rig(conn) as rig:
            rig.start("rps", 20.0)
            assert rig.poll()["target_rps"] == 20.0
            assert _targets(conn)[0] == 20.0
            1 / 0
    assert not rig.running
    assert _targets(conn) == (0.0, 0.0)


def test_a_rig_that_is_not_there(tmp_path):
    rig = qrm.Rig(qrm.connect(port=str(tmp_path / "nosuchport")))
    with pytest.raises(qrm.RigError) as caught:
        rig.start("flow", 1.0, timeout=30)
    assert "связь" in str(caught.value)


def test_a_lost_link_polls_as_nan_and_a_stop_that_cannot_reach_the_rig_says_so(start_sim):
    path, sim = start_sim("--rig", id_text="ZEPHYR-04 12345678 v4 r2.0")
    rig = qrm.Rig(qrm.connect(port=path))
    rig.start("flow", 3.0)
    assert rig.poll()["link"] is True
    sim.stop()
    data = rig.poll()
    for _ in range(5):
        if not data["link"]:
            break
        data = rig.poll()
    assert data["link"] is False and data["failure"]
    assert math.isnan(data["measured_flow"]) and math.isnan(data["sent_target"]) and data["errors"] == []
    # The zero writes did not reach the rig: that is no success.
    with pytest.raises(qrm.RigError):
        rig.stop()
    assert not rig.running
