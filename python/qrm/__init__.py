"""The maker's instruments from Python.

Links over every kind of the kind table, Fitwell's schemes, calibrations and write steps (the same
checks and records as ``fitwell /writeandterminate``), and the Zephyr-04 wind-tunnel rig::

    import qrm
    conn = qrm.connect(kind="com", port="/dev/ttyUSB0", speed=9600, address=1)
    print(conn.identify())
    data = conn.read("I", 0x100, 64)
    with conn.operation() as op:          # one open, locked link for several calls
        op.write("I", 0x100, b"\\x01\\x02")
        op.read("I", 0x100, 2)

Failures raise :class:`ExchangeError` (one subclass per failure kind, with ``reason`` in Russian
and ``where``). Calls release the GIL; Ctrl+C cancels a running exchange between frames.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import List, NamedTuple, Optional

from . import _qrm
from ._qrm import (  # noqa: F401  (the module's public names)
    BadAnswerError,
    BadRequestError,
    Calibration,
    CancelledError,
    CannotOpenError,
    Connection,
    Error,
    ExchangeError,
    FitwellError,
    LinkBusyError,
    NoAnswerError,
    Operation,
    RefusedError,
    Rig,
    RigError,
    Scheme,
    UnsupportedError,
    connect,
    discover,
    kinds,
    list_ports,
    list_usb,
    read_calibration,
    search_serial,
    write_calibration,
)

__version__: str = _qrm.__version__


class Identification(NamedTuple):
    """An instrument's identification text and what it gives (``str()`` is the text)."""

    text: str
    device_name: str
    tech_number: str
    version: str
    major_version: int
    pid: int
    description: str

    def __str__(self) -> str:
        return self.text


class Discovered(NamedTuple):
    """An instrument that answered the UDP discovery."""

    address: str
    identification: Identification


class SerialDevice(NamedTuple):
    """An instrument the serial search found."""

    speed: int
    address: int
    identification: Identification


class USBDevice(NamedTuple):
    """A USB HID instrument present (tech_number None when it gave none)."""

    tech_number: Optional[str]
    pid: int
    block: int
    path: str


class Point(NamedTuple):
    """A calibration point: the instrument's reading X against the reference value Y."""

    x: float
    y: float
    active: bool


class Finding(NamedTuple):
    """Something about a calibration to decide on before a write; a fault refuses the write."""

    kind: str
    text: str
    fault: bool


@dataclass
class WriteResult:
    """What write_calibration did and where its records are."""

    written: bool
    verified: Optional[bool]
    tech_number: str
    as_found_file: Optional[str]
    as_left_file: Optional[str]
    write_log: str
    report: Optional[str]
    mismatches: List[str] = field(default_factory=list)
    stored_as: List[str] = field(default_factory=list)
    holdings: Optional[str] = None
    messages: List[str] = field(default_factory=list)


def _fitwell_program() -> str:
    """The program whose records a write leaves: the built one from the build tree, else the
    installed one (QRM_FITWELL_PROGRAM names another)."""
    named = os.environ.get("QRM_FITWELL_PROGRAM")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    if os.path.exists(os.path.join(here, "_buildtree.py")):
        return _qrm._fitwell_built
    return _qrm._fitwell_installed


# Write logs are "<tech number>.fitwell.log" and records go to the folders the program would use.
_qrm._set_program(_fitwell_program())

__all__ = [
    "BadAnswerError", "BadRequestError", "Calibration", "CancelledError", "CannotOpenError", "Connection",
    "Discovered", "Error", "ExchangeError", "Finding", "FitwellError", "Identification", "LinkBusyError",
    "NoAnswerError", "Operation", "Point", "RefusedError", "Rig", "RigError", "Scheme", "SerialDevice",
    "USBDevice", "UnsupportedError", "WriteResult", "connect", "discover", "kinds", "list_ports", "list_usb",
    "read_calibration", "search_serial", "write_calibration",
]
