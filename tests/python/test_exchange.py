"""The links: each call's main path, a failure per kind with its exception, the GIL released during
an exchange, and Ctrl+C cancelling a running one between frames."""

from __future__ import annotations

import os
import re
import signal
import threading

import pytest

import qrm
from conftest import ID_TEXT, Sim


def test_calls_on_a_pty_instrument(instrument, tmp_path):
    conn = qrm.connect(kind="com", port=instrument, speed=9600, address=1)
    assert repr(conn) == f"<qrm.Connection com port={instrument} speed=9600 address=1>"
    ident = conn.identify()
    assert str(ident) == ID_TEXT
    assert (ident.device_name, ident.tech_number, ident.version, ident.major_version) == ("QRM-DEMO", "12345678", "r1.05", 1)

    # More than one frame each way (64-byte blocks), bytes and the other buffer forms.
    data = bytes(range(200))
    conn.write("I", 0x100, data)
    assert conn.read("i", 0x100, 200) == data
    conn.write("I", 0x100, bytearray(b"\x07\x08"))
    conn.write("I", 0x102, [9, 10])
    assert conn.read("I", 0x100, 4) == b"\x07\x08\x09\x0a"
    conn.send_dw()

    # One operation: the calls share the open link; the connection's own calls on this thread go
    # through it instead of waiting for the lock it holds.
    with conn.operation() as op:
        op.write("I", 0x200, b"\xaa\xbb")
        assert op.read("I", 0x200, 2) == b"\xaa\xbb"
        assert conn.read("I", 0x200, 2) == b"\xaa\xbb"
        assert str(op.identify()) == ID_TEXT
        op.release()
        assert op.read("I", 0x201, 1) == b"\xbb"
    with pytest.raises(ValueError):
        op.read("I", 0, 1)

    # The connection file the programs and qrmtool read.
    ini = tmp_path / "exchange.ini"
    conn.save_ini(str(ini))
    again = qrm.Connection.from_ini(str(ini))
    assert (again.kind, again.port, again.speed, again.address) == ("com", instrument, 9600, 1)
    assert again.read("I", 0x200, 2) == b"\xaa\xbb"


def test_arguments_are_checked_before_any_frame(instrument):
    conn = qrm.connect(port=instrument)
    for call, error in [
        (lambda: qrm.connect(kind="nosuchkind", port=instrument), ValueError),
        (lambda: qrm.connect(kind="com"), ValueError),
        (lambda: qrm.connect(kind="udp"), ValueError),
        (lambda: qrm.connect(kind="usb", tech="123"), ValueError),
        (lambda: conn.read("II", 0, 1), ValueError),
        (lambda: conn.read("I", 0, 0), ValueError),
        (lambda: conn.read("I", -1, 1), ValueError),
        (lambda: conn.write("I", 0, b""), ValueError),
        (lambda: conn.write("I", 0, "text"), TypeError),
        (lambda: qrm.Connection.from_ini("/nonexistent/exchange.ini"), FileNotFoundError),
    ]:
        with pytest.raises(error):
            call()
    assert "com" in qrm.kinds() and "udp" in qrm.kinds()
    # The system's lists, whatever this machine has.
    assert all(isinstance(p, str) for p in qrm.list_ports())
    assert all(isinstance(d, qrm.USBDevice) for d in qrm.list_usb())


@pytest.mark.parametrize(
    "options, error, reason",
    [
        (["--silent"], qrm.NoAnswerError, "не отвечает"),
        (["--refuse"], qrm.RefusedError, None),
        (["--bad-checksum", "100"], qrm.BadAnswerError, None),
    ],
)
def test_instrument_failures_raise_their_kind(start_sim, options, error, reason):
    path, _ = start_sim(*options)
    conn = qrm.connect(port=path)
    with pytest.raises(error) as caught:
        conn.read("I", 0x100, 4)
    e = caught.value
    assert isinstance(e, qrm.ExchangeError) and isinstance(e, qrm.Error)
    assert e.what == "read I 0x0100 4"
    assert e.reason and str(e).startswith("read I 0x0100 4: ")
    assert e.kind == {qrm.NoAnswerError: "no_answer", qrm.RefusedError: "refused", qrm.BadAnswerError: "bad_answer"}[error]
    if reason:
        assert reason in e.reason


def test_link_failures_raise_their_kind(tmp_path, instrument):
    with pytest.raises(qrm.CannotOpenError) as caught:
        qrm.connect(port=str(tmp_path / "nosuchport")).identify()
    assert caught.value.kind == "cannot_open"
    assert str(tmp_path / "nosuchport") in str(caught.value)
    # A switching box has outputs 1 .. 16: another is refused before anything is sent.
    with pytest.raises(qrm.BadRequestError) as caught:
        qrm.connect(kind="rs485box", port=instrument, address=17).read("I", 0, 4)
    assert caught.value.kind == "bad_request"
    # A connection file may name a kind this library keeps settings for but does not drive.
    ini = tmp_path / "modbus.ini"
    ini.write_text("[ExchangeInterface]\neiInterface=7\neiIPAddress=127.0.0.1\neiIPPort=502\n")
    with pytest.raises(qrm.UnsupportedError):
        qrm.Connection.from_ini(str(ini)).read("I", 0, 4)


def test_udp_and_discovery(tmp_path):
    sim = Sim(["--udp", "0", "--id", "QRM-NET 87654321 r2.01"])
    try:
        port = int(next(re.search(r":(\d+)$", l).group(1) for l in sim.lines if l.startswith("sim: udp")))
        conn = qrm.connect(kind="udp", host="127.0.0.1", ip_port=port)
        assert conn.identify().tech_number == "87654321"
        conn.write("I", 0x40, b"\x01\x02\x03")
        assert conn.read("I", 0x40, 3) == b"\x01\x02\x03"
        # The binary framing has codes for the areas R, F, I, P and D only.
        with pytest.raises(qrm.BadRequestError):
            conn.read("Z", 0, 4)
        found = qrm.discover(to="127.0.0.1", ip_port=port, listen_ms=1000)
        assert [(d.address, str(d.identification)) for d in found] == [("127.0.0.1", "QRM-NET 87654321 r2.01")]
    finally:
        sim.stop()


def test_serial_search_reports_as_it_goes(start_sim):
    path, _ = start_sim("--address", "3")
    steps, seen = [], []
    found = qrm.search_serial(path, speeds=[9600], addresses=[1, 2, 3], wait_ms=100,
                              progress=lambda label, position, count: steps.append((position, count)),
                              found=seen.append)
    assert [(d.speed, d.address, str(d.identification)) for d in found] == [(9600, 3, ID_TEXT)]
    assert seen == found
    assert steps and all(count == 3 for _, count in steps)
    # A callback's exception ends the search and comes out.
    with pytest.raises(ZeroDivisionError):
        qrm.search_serial(path, speeds=[9600], addresses=[1, 2, 3], progress=lambda *a: 1 / 0)


def test_the_gil_is_free_while_an_exchange_waits(start_sim, instrument):
    silent, _ = start_sim("--silent", name="silent")
    main_done = threading.Event()
    seen = {}

    def reader():
        try:
            qrm.connect(port=silent).read("I", 0, 4)
        except qrm.NoAnswerError:
            pass
        # Set before the call returned only if this thread let the interpreter run meanwhile.
        seen["main ran during the call"] = main_done.is_set()

    thread = threading.Thread(target=reader)
    thread.start()
    assert str(qrm.connect(port=instrument).identify()) == ID_TEXT
    main_done.set()
    thread.join(30)
    assert seen == {"main ran during the call": True}


def _interrupt_soon():
    timer = threading.Timer(0.4, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_cancels_between_frames(start_sim, tmp_path):
    # 20 frames of 64 bytes, 200 ms each: Ctrl+C comes during the first few.
    path, _ = start_sim("--delay", "200")
    conn = qrm.connect(port=path)
    timer = _interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        conn.write("I", 0x1000, b"\x55" * 64 * 20)
    timer.join()
    # The write stopped between frames: the last blocks never reached the instrument, and the
    # link is free for the next call.
    assert conn.read("I", 0x1000 + 64 * 19, 64) == bytes(64)
    assert conn.read("I", 0x1000, 1) == b"\x55"


def test_a_handler_that_does_not_raise_leaves_the_cancelled_error(start_sim):
    path, _ = start_sim("--delay", "200")
    conn = qrm.connect(port=path)
    caught = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: caught.append(number))
    try:
        timer = _interrupt_soon()
        with pytest.raises(qrm.CancelledError) as error:
            conn.read("I", 0, 64 * 20)
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert caught == [signal.SIGINT]
    assert error.value.kind == "cancelled"
