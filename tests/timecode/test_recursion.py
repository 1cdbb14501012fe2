"""Names rebound into a cycle, so that the module's functions call each other
without end: the call ends in RecursionError, as the same code in Python
does, and the process goes on. (Where in the cycle the limit is reached, and
so the message's ending, is the interpreter's business.)"""

import importlib.util
import os
from fractions import Fraction

import pytest

from vadid import timecode

spec = importlib.util.spec_from_file_location(
    "timecode_reference_loader", os.path.join(os.path.dirname(__file__), "reference.py")
)
reference = importlib.util.module_from_spec(spec)
spec.loader.exec_module(reference)

CYCLES = [
    # rebound name, bound to, the call
    ("nominal_rate", "is_drop_capable", lambda m: m.is_drop_capable(2518)),
    ("nominal_rate", "Timecode", lambda m: m.Timecode(25)),
    ("Fraction", "Timecode", lambda m: m.Timecode(Fraction(30000, 1001))),
]


@pytest.mark.parametrize("name, to, call", CYCLES, ids=lambda v: v if isinstance(v, str) else "")
def test_cycle_ends_in_recursion_error(monkeypatch, name, to, call):
    for module in (reference.fresh(), timecode):
        monkeypatch.setattr(module, name, getattr(module, to))
        with pytest.raises(RecursionError, match="^maximum recursion depth exceeded"):
            call(module)
    monkeypatch.undo()
    assert timecode.frames_to_tc(1800, 30, True) == "00:01:00;02"
