"""The type stubs say what the extension has: every class, function and method on both sides, and
every public call documented."""

from __future__ import annotations

import ast
from pathlib import Path

import qrm
from qrm import _qrm


def _stub_names():
    tree = ast.parse((Path(qrm.__file__).parent / "_qrm.pyi").read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
    return names


def test_stubs_match_the_extension():
    stubs = _stub_names()
    own = {name for name in dir(_qrm) if not name.startswith("__") and name != "Bytes"}
    assert set(stubs) == own - {"_fitwell_installed", "_fitwell_built"}
    for name, methods in stubs.items():
        item = getattr(_qrm, name)
        if methods is None:
            assert callable(item)
            if not name.startswith("_"):
                assert item.__doc__ and len(item.__doc__) > 40, name
            continue
        actual = {m for m in vars(item) if not m.startswith("_") or m in ("__init__", "__enter__", "__exit__", "__len__")}
        if issubclass(item, BaseException):
            continue
        if "__init__" not in methods:
            actual.discard("__init__")  # made by the module only; pybind11's own refuses
        assert methods == actual, name
        assert item.__doc__, name
