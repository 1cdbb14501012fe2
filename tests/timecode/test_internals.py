"""The interpreter internals the shortcuts read are each confirmed at import
(native/timecode/shortcuts/internals.hpp), and each outcome is raised as the
audit event "vadid.timecode.internal"; a hook that raises on one refuses it.
A refused internal turns off only what rests on it: every answer stays the
plain-Python one, and the other shortcuts keep answering."""

import os
import sys

import pytest
from helpers import PYTHON_CALLS_OF, run_fresh
from route import SHORTCUTS

pytestmark = pytest.mark.skipif(not SHORTCUTS, reason="reference-only build: no internal is read")

HERE = os.path.dirname(os.path.abspath(__file__))

INTERNALS = [
    "compact_int", "int_digits", "int_from_bytes", "shared_keys", "split_values", "managed_dict",
    "fresh_values", "member_slots", "abc_data", "set_table", "weakref_object", "type_version_tag",
    "unchecked_digits",
]
if sys.version_info >= (3, 13):
    INTERNALS.remove("int_from_bytes")  # the public PyLong_FromUnsignedNativeBytes instead

# argv[1]: this folder; argv[2:]: the internals to refuse.
CALLS = PYTHON_CALLS_OF + """
import json, sys
sys.path.insert(0, sys.argv[1])
events = []
refused = set(sys.argv[2:])

def hook(event, args):
    if event == "vadid.timecode.internal":
        events.append(list(args))
        if args[0] in refused:
            raise RuntimeError("refused")

sys.addaudithook(hook)
from fractions import Fraction
from vadid import timecode
import reference

def outcome(call):
    try:
        return ["returns", repr(call())]
    except Exception as exc:
        return ["raises", type(exc).__name__, str(exc)]

rate = Fraction(30000, 1001)
def calls(m):
    t = m.Timecode(rate, "01:00:00;00")
    return [
        lambda: m.frames_to_tc(1800, 30, True), lambda: m.frames_to_tc(2**40 + 7, 30, True),
        lambda: m.frames_to_tc(10**30, 25), lambda: m.frames_to_tc(-10**30, 30, True),
        lambda: m.tc_to_frames("01:00:00;00", 30), lambda: m.tc_to_frames("1" * 35 + ":00:00;00", 30),
        lambda: m.tc_to_frames("9" * 60 + ":59:59,29", -25), lambda: m.tc_to_frames("1" * 20 + ":00:00", 30),
        lambda: sorted(vars(t).items()), lambda: t(1800), lambda: t(10**30), lambda: t(-7),
        lambda: sorted(vars(m.Timecode(25, "1" * 40 + ":00:00:00")).items()),
        lambda: m.Timecode(25)(7), lambda: m.nominal_rate(rate), lambda: m.is_drop_capable(rate),
    ]

t = timecode.Timecode(rate, "01:00:00;00")
answered = [python_calls(timecode.tc_to_frames, "01:00:00;00", 30),
            python_calls(timecode.frames_to_tc, 1800, 30, True),
            python_calls(t, 1800), python_calls(timecode.Timecode, 25, "01:00:00:00")]
native = [outcome(c) for c in calls(timecode)]
plain = [outcome(c) for c in calls(reference.fresh())]
print(json.dumps([events, answered, native, plain]))
"""


def test_every_internal_is_confirmed(tmp_path):
    events, answered, native, plain = run_fresh(CALLS, tmp_path, HERE)
    assert events == [[name, True] for name in INTERNALS]
    assert answered == [[]] * 4
    assert native == plain


# The internals a shortcut has no generic form of a step for: refused, the
# shortcuts resting on them are off, and those hot calls run Python code.
# Fraction's slots are read and written at their offsets, or Fraction(fps) is
# left to Fraction.__new__ (the fourth hot call makes Timecode(25, ...)).
# A class guard is kept only through the class's version tag: without it,
# Fraction's guard never holds, and the same steps run.
FRACTION_STEPS = [[], [], [], ["Fraction.__new__", "Rational.__float__", "Fraction.numerator",
                               "Fraction.denominator"]]
WITHOUT_GENERIC_FORM = {"member_slots": FRACTION_STEPS, "type_version_tag": FRACTION_STEPS}


@pytest.mark.parametrize("name", INTERNALS)
def test_refused_internal_turns_off_only_its_shortcuts(tmp_path, name):
    events, answered, native, plain = run_fresh(CALLS, tmp_path, HERE, name)
    assert [name, True] in events
    # The hot calls are still answered without running Python code (each has
    # a generic form of the step the refused internal served), but for the
    # shortcuts that rest on it alone ...
    assert answered == WITHOUT_GENERIC_FORM.get(name, [[]] * 4)
    # ... and everything as plain Python answers it.
    assert native == plain
