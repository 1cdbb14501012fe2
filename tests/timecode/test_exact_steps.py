"""The steps of the general path that the shared layer answers from the
values when the operands are exact built-in values whose operation runs no
host code: +, -, *, //, %, divmod() and comparisons of small exact ints,
format(int, "02d"), and runs of + on exact str. They are steps of the
reference route and must give what the operations give: each case runs on
vadid.timecode and on the plain-Python reading, results and exceptions
compared, across the bounds where the answer from the values stops (31 bits,
64 bits) and with the signs and zeros that floor division and the padding
care about.

`_drop_count` is rebound to the same plain function in both modules, so that
the shortcut build takes the general path too (its shortcuts rely on the
module's own `_drop_count`)."""

import pytest
import reference

from vadid import timecode

BOUNDS = [0, 1, 2**30 - 1, 2**30, 2**31 - 1, 2**31, 2**62, 2**63, -1, -(2**31) + 1, -(2**31), -(2**40)]
COUNTS = [0, 2, 1798, 1799, 1800, 17984, 2589408, *BOUNDS[2:], -5]
RATES = [30, 60, 25, 1, 2, -7, -30, 0, 2**30, 2**31 + 1, -(2**33)]
TEXTS = ["01:00:00;00", "-1:00:00;00", "00:00:-1;-3", "2147483647:00:00;00",
         "99999999999999999999:00:00:00", "00:10:00,02", "00:00:01:00"]


def plain_drop_count(nominal):
    if nominal == 30:
        return 2
    return 4


def outcome(call):
    try:
        value = call()
    except Exception as exc:  # the type and the message are compared
        return ("raises", type(exc).__name__, str(exc))
    return ("returns", type(value).__name__, value)


@pytest.fixture
def modules(monkeypatch):
    plain = reference.fresh()
    for m in (timecode, plain):
        monkeypatch.setattr(m, "_drop_count", plain_drop_count)
    return timecode, plain


def same(modules, call):
    native, plain = modules
    assert outcome(lambda: call(native)) == outcome(lambda: call(plain))


@pytest.mark.parametrize("drop", [True, False])
@pytest.mark.parametrize("nominal", RATES)
def test_frames_to_tc(modules, nominal, drop):
    for n in COUNTS:
        same(modules, lambda m, n=n: m.frames_to_tc(n, nominal, drop))


@pytest.mark.parametrize("nominal", RATES)
def test_tc_to_frames(modules, nominal):
    for text in TEXTS:
        same(modules, lambda m, text=text: m.tc_to_frames(text, nominal))


@pytest.mark.parametrize("fps", [*BOUNDS, 30, 60, True, False, 29.97, 2**31 + 0.5])
def test_rate_functions(modules, fps):
    same(modules, lambda m: (m.nominal_rate(fps), m.is_drop_capable(fps), m._drop_count(fps)))


@pytest.mark.parametrize("start", ["00:00:00;00", "01:00:00:00", "-1:00:00:00", "bad"])
def test_timecode_calls(modules, start):
    for frame in COUNTS:
        same(modules, lambda m, frame=frame: (lambda t: (t.offset, t(frame)))(m.Timecode(30, start)))
