"""Names rebound into a cycle, so that the module's functions call each other
without end: the call ends in RecursionError, as the same code in Python
does, and the process goes on. (Where in the cycle the limit is reached, and
so the message's ending, is the interpreter's business.)"""

import importlib.util
import os
from fractions import Fraction

import helpers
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


# Cycles in a fresh interpreter each (a stack overflow there fails the test
# instead of ending pytest), on a thread of each stack size and on the main
# thread. A level of the native chain takes several times the stack of a
# Python level, and more again in the sanitizer build; the call must still end
# in RecursionError, never in a crash, and the module works on afterwards.
STACK_CYCLE = """
import json, sys, threading
from vadid import timecode


class Count:
    # Its comparison with 0 asks frames_to_tc again: a cycle through an
    # operator, which no call of the module's own makes.
    def __gt__(self, other):
        return timecode.frames_to_tc(self, 25)


case, size = sys.argv[1], int(sys.argv[2])
if case == "operator":
    start = lambda: timecode.frames_to_tc(Count(), 25)
else:
    timecode.nominal_rate = getattr(timecode, case)
    start = lambda: timecode.Timecode(25)
seen = []


def run():
    try:
        start()
    except RecursionError as exc:
        seen.append(str(exc))
    seen.append(timecode.frames_to_tc(1800, 30))


if size:
    threading.stack_size(size)
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
else:
    run()
print(json.dumps(seen))
"""


@pytest.mark.parametrize("stack", [256 << 10, 512 << 10, 8 << 20, 0],
                         ids=["256 KiB thread", "512 KiB thread", "8 MiB thread", "main thread"])
@pytest.mark.parametrize("case", ["Timecode", "is_drop_capable", "operator"])
def test_cycle_on_any_stack_ends_in_recursion_error(tmp_path, case, stack):
    message, after = helpers.run_fresh(STACK_CYCLE, tmp_path, case, stack)
    assert message.startswith("maximum recursion depth exceeded")
    assert after == "00:01:00:00"
