"""Exact int and str arguments take shortcuts inside vadid.timecode; subclass
instances, values beyond 64 bits and replaced module attributes take the
generic road. Both roads must give the same result or the same exception,
and the same as the plain-Python reading of the module (reference.py)."""

import abc
import fractions as fractions_module
import numbers
import os
import re
import sys
import types
from fractions import Fraction

import pytest
import reference
from helpers import PYTHON_CALLS_OF
from route import SHORTCUTS

from vadid import timecode

DROP_RATE = Fraction(30000, 1001)


class I(int):
    pass


class S(str):
    pass


class F(float):
    pass


def outcome(fn, *args):
    try:
        result = fn(*args)
    except Exception as exc:
        return ("raises", type(exc), str(exc))
    return ("returns", type(result), result)


# --- the plain-Python reading of the module is the oracle -------------------------------

REF = reference.fresh()


# --- frames_to_tc ---------------------------------------------------------------------

COUNTS = [
    0, 1, -1, 1800, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**40 - 1, 2**40, 2**53 - 1, 2**53, 2**53 + 1,
    2**63 - 2, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**63, -2**63 - 1, 10**40,
]
RATES = [1, 24, 25, 30, 50, 60, 120, 1000, 1798, 17982, 2**20, 2**20 + 1, 2**32 + 30, 2**62, 2**63 - 1, 2**63, -25, 0]


@pytest.mark.parametrize("drop", [False, True])
@pytest.mark.parametrize("nominal", RATES)
@pytest.mark.parametrize("n", COUNTS)
def test_frames_to_tc_int_paths_agree(n, nominal, drop):
    fast = outcome(timecode.frames_to_tc, n, nominal, drop)
    assert outcome(timecode.frames_to_tc, I(n), I(nominal), drop) == fast
    assert outcome(timecode.frames_to_tc, I(n), nominal, drop) == fast
    assert outcome(timecode.frames_to_tc, n, I(nominal), drop) == fast
    assert fast == outcome(REF.frames_to_tc, n, nominal, drop)


# --- tc_to_frames -----------------------------------------------------------------------

TEXTS = [
    "01:00:00:00",
    "01:00:00;00",
    "01;00;00;00",
    "00:10:00.00",
    "23:59:59,29",
    " 1:2:3:4 ",
    # around the 64-bit limit: 2562047788015215 h 30 m 7 s is 2**63 - 1 seconds
    "2562047788015215:30:07:00",
    "2562047788015215:30:07:01",
    "2562047788015215:30:07;00",
    "2562047788015216:00:00:00",
    "-2562047788015215:-30:-08:00",
    "-2562047788015215:-30:-08:-1",
    "153722867280912930:00:00;00",
    "9223372036854775807:00:00:00",
    "00:00:00:9223372036854775807",
    "00:00:01:9223372036854775807",
    "00:00:00:9223372036854775808",
    "00:00:00:-9223372036854775808",
    "00:00:00:-9223372036854775809",
    "99999999999999999999:00:00:00",
    # fields of 19 to 38 digits take 128 bits, longer ones the general path
    "9999999999999999999:59:59;29",
    "10000000000000000000:00:00;00",
    "99999999999999999999999999999999999999:99:99;99",
    "00:00:00:99999999999999999999999999999999999999",
    "999999999999999999999999999999999999999:00:00:00",
    "12345678901234567890:12345678901234567890:1:1",
    "0000000000000000000000001:00:00:00",
    "00000000000000000009223372036854775808:00:00:00",
    # fields beyond 128 bits, counted in words up to 640 digits (int() reads
    # those whatever its limit on digits), the general path beyond
    "1" * 34 + ":00:00;00",
    "1" * 35 + ":00:00;00",
    "9" * 35 + ":59:59,29",
    "00:00:00:" + "9" * 60,
    " 1:" + "7" * 60 + ":2:3\n",
    "9" * 640 + ":00:00;00",
    "9" * 641 + ":00:00;00",
    "1" * 641 + ":00:00",
    "1" * 4300 + ":00:00:00",
    "1" * 4301 + ":00:00:00",
    # digits that int() reads but that are not ASCII
    "٠١:٠٠:٠٠:٠٠",
    "０１:００:００;００",
    "0١:00:00:00",
    "𝟎𝟏:00:00:00",
    "¹:00:00:00",
    "01:00:00;0\u0660",
    "٠١,٠٠.٠٠;٠٠",
    "٠١:٠٠:٠٠",
    "٠١:٠٠:٠٠:٠٠:٠٠",
    "٠١:٠٠:٠٠:",
    "٠١:x:٠٠:٠٠:٠٠",
    "\u2003٠١:٠٠:٠٠;٠٠\u2028",
    "٠" * 50 + "1:00:00:00",
    # underscores, signs and white space inside fields
    "0_1:00:00:00",
    "1_000:00:00:00",
    "_1:00:00:00",
    "1_:00:00:00",
    "1__0:00:00:00",
    "+1:00:00:00",
    "-1:00:00:00",
    "1:-5:00;00",
    "1:00:00:+0",
    "+-1:00:00:00",
    "- 1:00:00:00",
    " 1 :00:00:00",
    "1: 2 :3:4",
    "\t1:00:00:00\n",
    "1\xa0:00:00:00",
    "\u30001:00:00:00\u3000",
    "1:00:00:0\x00",
    # not timecodes
    "",
    "01::00:00",
    ":01:00:00",
    "01:00:00:",
    "01:00:00:xx",
    "01:00:00",
    "01:00:00:00:00",
    " 01:00:00 ",
    "1e3:00:00:00",
    "0x10:00:00:00",
]
TEXT_RATES = [1, 25, 30, 60, 2**62, 2**64, -25, 0]


@pytest.mark.parametrize("nominal", TEXT_RATES)
@pytest.mark.parametrize("text", TEXTS, ids=[ascii(t)[:40] for t in TEXTS])
def test_tc_to_frames_paths_agree(text, nominal):
    fast = outcome(timecode.tc_to_frames, text, nominal)
    assert outcome(timecode.tc_to_frames, S(text), I(nominal)) == fast
    assert outcome(timecode.tc_to_frames, S(text), nominal) == fast
    assert outcome(timecode.tc_to_frames, text, I(nominal)) == fast
    assert fast == outcome(REF.tc_to_frames, text, nominal)


def test_long_fields_meet_the_int_digit_limit():
    # The lowest limit int() accepts: a field of 640 digits converts, 641 do not.
    texts = ["9" * 640 + ":00:00;00", "9" * 641 + ":00:00;00", "1:2:3:4:" + "1" * 641]
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    try:
        for text in texts:
            assert outcome(timecode.tc_to_frames, text, 30) == outcome(REF.tc_to_frames, text, 30)
    finally:
        sys.set_int_max_str_digits(limit)


# --- nominal_rate, _drop_count, is_drop_capable -------------------------------------

INT_RATES = [
    0, 1, 2, 25, -5, 2**31, 2**53, 2**53 + 1, 2**53 + 3, 2**63 - 1, 2**63,
    -2**63, 2**64, 10**308, 2**1024,
]
FLOAT_RATES = [
    0.5, 1.5, 2.5, 24.5, 25.5, 29.97, 0.49999999999999994, 2.4999999999999996,
    2.0**52 + 0.5, 2.0**52 + 1, 2.0**53, 2.0**62 - 512, 2.0**62, -2.5, 2.0**63 - 1024, 2.0**63, 2.0**64, 1e20,
    1e300, -0.0, -1e300, 5e-324, float("inf"), float("-inf"), float("nan"),
]
TEXT_RATE_VALUES = ["25", " 25 ", "2_5", "24.5", "25.5", "1e20", "٢٥", "inf", "nan", "x", "30000/1001"]


@pytest.mark.parametrize(
    "value, general",
    [(v, I(v)) for v in INT_RATES]
    + [(v, F(v)) for v in FLOAT_RATES]
    + [(v, S(v)) for v in TEXT_RATE_VALUES]
    + [(True, 1), (False, 0)],
    ids=lambda v: ascii(v)[:30],
)
def test_nominal_rate_paths_agree(value, general):
    fast = outcome(timecode.nominal_rate, value)
    assert outcome(timecode.nominal_rate, general) == fast
    assert fast == outcome(REF.nominal_rate, value)


@pytest.mark.parametrize(
    "value",
    [30, 60, 25, 0, -30, 2**32 + 30, 2**64 + 30, 30 - 2**64, 2**63, True, False],
    ids=repr,
)
def test_drop_count_int_paths_agree(value):
    expected = REF._drop_count(value)
    assert timecode._drop_count(value) == expected
    assert timecode._drop_count(I(value)) == expected
    assert type(timecode._drop_count(value)) is int


@pytest.mark.parametrize(
    "value",
    [30, 60, 29, 2**64 + 30, 2**64 + 60, 30 - 2**64, DROP_RATE],
    ids=repr,
)
def test_is_drop_capable_int_paths_agree(value):
    fast = outcome(timecode.is_drop_capable, value)
    if isinstance(value, int):
        assert outcome(timecode.is_drop_capable, I(value)) == fast
    assert fast == outcome(REF.is_drop_capable, value)


# --- Timecode calls ----------------------------------------------------------------------

FRAMES = [0, 1, -1, 1800, 2**63 - 1 - 107892, 2**63 - 107892, 2**63 - 1, 2**63, -2**63, 10**30]


@pytest.mark.parametrize("offset", [None, 2**63 - 1, -2**63, 2**64])
@pytest.mark.parametrize("frame", FRAMES)
@pytest.mark.parametrize("rate, start", [(25, "01:00:00:00"), (DROP_RATE, "01:00:00;00")])
def test_timecode_call_paths_agree(rate, start, frame, offset):
    t = timecode.Timecode(rate, start)
    if offset is not None:
        t.offset = offset
    fast = outcome(t, frame)
    assert outcome(t, I(frame)) == fast
    t.offset = I(t.offset)
    assert outcome(t, frame) == fast
    assert fast == outcome(REF.frames_to_tc, frame + t.offset, t.nominal, t.drop)


# --- subclass overrides are honoured -------------------------------------------------


class NeverPositive(int):
    def __gt__(self, other):
        return False


class KeepsRemainder(int):
    def __mod__(self, other):
        return 3


class SevenTimes(int):
    def __rmul__(self, other):
        return 7


class EqualsAll(int):
    __hash__ = int.__hash__

    def __eq__(self, other):
        return True


class FloatsTo2997(int):
    def __float__(self):
        return 29.97


class StripsToHour(str):
    def strip(self, *chars):
        return "01:00:00:00"


class AddsTo1800(int):
    def __add__(self, other):
        return 1800


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: timecode.frames_to_tc(NeverPositive(100), 25), "00:00:00:00"),
        (lambda: timecode.frames_to_tc(KeepsRemainder(100), 25), "00:00:04:03"),
        (lambda: timecode.tc_to_frames("01:00:00:00", SevenTimes(25)), 7),
        (lambda: timecode.tc_to_frames(StripsToHour("junk"), 25), 90000),
        (lambda: timecode._drop_count(EqualsAll(25)), 2),
        (lambda: timecode.nominal_rate(FloatsTo2997(25)), 30),
        (lambda: timecode.Timecode(25, "00:00:01:00")(AddsTo1800(5)), "00:01:12:00"),
    ],
)
def test_subclass_methods_are_used(call, expected):
    assert call() == expected


# --- replaced module attributes take the generic road -------------------------------


def counting(fn):
    def wrapper(*args, **kwargs):
        wrapper.calls += 1
        return fn(*args, **kwargs)

    wrapper.calls = 0
    return wrapper


@pytest.mark.parametrize(
    "name, call, expected, calls",
    [
        ("_drop_count", lambda: timecode.tc_to_frames("01:00:00;00", 30), 107892, 1),
        ("_drop_count", lambda: timecode.tc_to_frames("01:00:00:00", 30), 108000, 0),
        ("_drop_count", lambda: timecode.tc_to_frames("01:00:00;0\u0660", 30), 107892, 1),
        ("_drop_count", lambda: timecode.tc_to_frames("0\u0661:00:00:00", 30), 108000, 0),
        ("_drop_count", lambda: timecode.frames_to_tc(1800, 30, True), "00:01:00;02", 1),
        ("_drop_count", lambda: timecode.frames_to_tc(1800, 30), "00:01:00:00", 0),
        ("_drop_count", lambda: timecode.Timecode(DROP_RATE, "01:00:00;00")(1800), "01:01:00;02", 2),
        ("nominal_rate", lambda: timecode.is_drop_capable(DROP_RATE), True, 1),
        ("nominal_rate", lambda: timecode.is_drop_capable(30), False, 1),
        ("nominal_rate", lambda: timecode.Timecode(25).nominal, 25, 1),
        ("nominal_rate", lambda: timecode.Timecode(DROP_RATE, "01:00:00;00").drop, True, 2),
        ("is_drop_capable", lambda: timecode.Timecode(DROP_RATE, "01:00:00;00").drop, True, 1),
        ("is_drop_capable", lambda: timecode.Timecode(DROP_RATE, "01:00:00:00").drop, False, 0),
        ("tc_to_frames", lambda: timecode.Timecode(25, "01:00:00:00").offset, 90000, 1),
        ("tc_to_frames", lambda: timecode.Timecode(25, "").offset, 0, 0),
        ("frames_to_tc", lambda: timecode.Timecode(25, "01:00:00:00")(1800), "01:01:12:00", 1),
        ("Fraction", lambda: timecode.Timecode(25).fps, Fraction(25), 1),
        ("Fraction", lambda: timecode.is_drop_capable(DROP_RATE), True, 1),
        ("Fraction", lambda: timecode.is_drop_capable(25), False, 0),
        ("re", lambda: timecode.tc_to_frames("01:00:00:00", 25), 90000, 1),
        ("re", lambda: timecode.tc_to_frames(" 01:00:00;00 ", 30), 107892, 1),
    ],
)
def test_replaced_attribute_is_called(monkeypatch, name, call, expected, calls):
    original = getattr(timecode, name)
    if name == "re":
        wrapper = types.SimpleNamespace(split=counting(re.split))
        counter = wrapper.split
    else:
        wrapper = counter = counting(original)
    monkeypatch.setattr(timecode, name, wrapper)
    assert call() == expected
    assert counter.calls == calls


# A rebound _drop_count is called as Python calls it; what it returns is then
# counted with, whatever it is.
DROP_COUNTS = [0, 2, 4, 30, 31, 1799, 1800, -1, 2**70, True, 2.0, Fraction(5, 2), None]
MIXED_COUNTS = [0, 1799, 1800, 17982, -5, 2**64 + 7, 10**30, True, False,
                1800.0, 0.0, -2.5, float("nan"), float("inf")]


@pytest.mark.parametrize("nominal", [30, 25, 1])
@pytest.mark.parametrize("d", DROP_COUNTS, ids=repr)
def test_rebound_drop_count_agrees(monkeypatch, d, nominal):
    seen = []

    def drop_count(nominal):
        seen.append(nominal)
        return d

    monkeypatch.setattr(timecode, "_drop_count", drop_count)
    monkeypatch.setattr(REF, "_drop_count", drop_count)
    for n in MIXED_COUNTS:
        seen.clear()
        got = outcome(timecode.frames_to_tc, n, nominal, True)
        assert seen == [nominal]
        seen.clear()
        assert got == outcome(REF.frames_to_tc, n, nominal, True), n


@pytest.mark.parametrize("drop", [True, False, 1, "", None])
@pytest.mark.parametrize("n", MIXED_COUNTS, ids=repr)
def test_bool_and_float_counts_agree(n, drop):
    for nominal in (30, 25, 2**33):
        assert outcome(timecode.frames_to_tc, n, nominal, drop) == outcome(
            REF.frames_to_tc, n, nominal, drop
        )


def test_missing_drop_count_is_a_name_error(monkeypatch):
    monkeypatch.delattr(timecode, "_drop_count")
    with pytest.raises(NameError, match="^name '_drop_count' is not defined$"):
        timecode.frames_to_tc(1800.0, 30, True)
    assert timecode.frames_to_tc(1800, 30) == "00:01:00:00"


# ---- Changes to classes and modules that the shortcuts rely on -------------
# The shortcuts for Fraction, re.split and Timecode calls hold only while the
# class or module is as imported; each change below must be seen on the very
# next call.


class SubFraction(Fraction):
    pass


class Sevens:
    def __new__(cls, numerator=0, denominator=None):
        # one free variable (__class__), as Fraction.__new__ has
        self = object.__new__(__class__ and cls)
        self._numerator = 7
        self._denominator = 1
        return self


@pytest.mark.parametrize(
    "target, attribute, value, call, expected",
    [
        (Fraction, "__float__", lambda self: 59.94, lambda: timecode.nominal_rate(DROP_RATE), 60),
        (Fraction, "__float__", lambda self: 24.0, lambda: timecode.Timecode(DROP_RATE).nominal, 24),
        (Fraction, "denominator", property(lambda self: 1000), lambda: timecode.is_drop_capable(DROP_RATE), False),
        (Fraction, "numerator", property(lambda self: 7), lambda: timecode.Timecode(DROP_RATE).fps._numerator, 7),
        # the code of the members whose work the shortcuts do, changed in place
        (numbers.Rational.__float__, "__code__", (lambda self: 59.94).__code__,
         lambda: timecode.nominal_rate(DROP_RATE), 60),
        (Fraction.denominator.fget, "__code__", (lambda a: 1000).__code__,
         lambda: timecode.is_drop_capable(DROP_RATE), False),
        (Fraction.__new__, "__code__", Sevens.__new__.__code__, lambda: timecode.Timecode(DROP_RATE).fps._numerator, 7),
        (Fraction.__new__, "__defaults__", (0, 7), lambda: timecode.Timecode(25).fps, Fraction(25, 7)),
    ],
)
def test_changed_fraction_class_is_used(monkeypatch, target, attribute, value, call, expected):
    assert call() != expected
    monkeypatch.setattr(target, attribute, value)
    assert call() == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda f: timecode.nominal_rate(f),
        lambda f: timecode.is_drop_capable(f),
        lambda f: vars(timecode.Timecode(f, "01:00:00;00")),
    ],
)
@pytest.mark.parametrize("value", [Fraction(30000, 1001), Fraction(60000, 1001), Fraction(2**80, 3), Fraction(25)])
def test_fraction_subclass_agrees_with_fraction(call, value):
    assert outcome(call, value) == outcome(call, SubFraction(value))


def test_fraction_too_large_for_a_float_fails_alike():
    huge = Fraction(10**400, 3)
    assert outcome(timecode.nominal_rate, huge) == outcome(timecode.nominal_rate, SubFraction(huge))
    with pytest.raises(OverflowError):
        timecode.nominal_rate(huge)


def test_constructed_fps_is_a_new_plain_fraction():
    rate = Fraction(30000, 1001)
    tc = timecode.Timecode(rate)
    assert tc.fps == rate and tc.fps is not rate and type(tc.fps) is Fraction
    assert type(timecode.Timecode(25).fps) is Fraction


def test_patched_re_split_is_used(monkeypatch):
    seen = []
    real = re.split
    monkeypatch.setattr(re, "split", lambda p, s: seen.append(s) or real(p, s))
    assert timecode.tc_to_frames("01:00:00;00", 30) == 107892
    assert seen == ["01:00:00;00"]


def test_class_attribute_shadowing_an_instance_field_is_honoured(monkeypatch):
    tc = timecode.Timecode(25, "01:00:00:00")
    assert tc(0) == "01:00:00:00"
    monkeypatch.setattr(timecode.Timecode, "offset", property(lambda self: 25), raising=False)
    assert tc(0) == "00:00:01:00"
    monkeypatch.undo()
    assert tc(0) == "01:00:00:00"


def test_reassigned_call_method_is_used(monkeypatch):
    tc = timecode.Timecode(25)
    monkeypatch.setattr(timecode.Timecode, "__call__", lambda self, frame: f"frame {frame}")
    assert tc(3) == "frame 3"
    monkeypatch.undo()
    assert tc(3) == "00:00:00:03"


def test_subclass_call_and_fields():
    class Shifted(timecode.Timecode):
        @property
        def offset(self):
            return 50

        @offset.setter
        def offset(self, value):
            pass

    class Loud(timecode.Timecode):
        def __call__(self, frame):
            return super().__call__(frame).replace(":", "-")

    assert Shifted(25, "01:00:00:00")(0) == "00:00:02:00"
    assert Loud(25)(26) == "00-00-01-01"


@pytest.mark.parametrize("name", ["offset", "nominal", "drop"])
def test_missing_instance_field_raises_like_python(name):
    tc = timecode.Timecode(25)
    delattr(tc, name)
    with pytest.raises(AttributeError) as err:
        tc(0)
    assert str(err.value) == f"'Timecode' object has no attribute '{name}'"


def _readd(tc):
    offset = tc.offset
    del tc.offset
    tc.offset = offset + 1


def _combined(tc):
    vars(tc)[1] = "a key of another type"


def _own_dict(tc):
    tc.__dict__ = dict(vars(tc), offset=tc.offset + 1)


def _shadow(tc):
    tc.nominal, tc.drop = 25, False


@pytest.mark.parametrize("change", [_readd, _combined, _own_dict, _shadow, lambda tc: None])
@pytest.mark.parametrize("called_first", [False, True])
def test_instance_storage_changes_are_read_like_python(change, called_first):
    # Fields stored in the instance's values, in a dict made from them, in a
    # combined dict or in a dict of the host's own, before and after the
    # instance was first called, and a second instance made after the first.
    first = timecode.Timecode(DROP_RATE, "01:00:00;00")
    if called_first:
        first(0)
    change(first)
    later = timecode.Timecode(DROP_RATE, "00:59:59;29")
    for tc in (first, later):
        for frame in (0, 1800, 2**40):
            expected = REF.frames_to_tc(frame + tc.offset, tc.nominal, tc.drop)
            assert tc(frame) == expected
    assert list(vars(later)) == ["fps", "nominal", "drop", "start_tc", "offset"]


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((), {"frame": 1}, "00:00:00:01"),
        ((), {}, "__call__() takes exactly 2 positional arguments (1 given)"),
        ((1, 2), {}, "__call__() takes exactly 2 positional arguments (3 given)"),
        ((), {"n": 1}, "__call__() takes exactly 2 positional arguments (1 given)"),
        ((1,), {"frame": 1}, "__call__() got multiple values for keyword argument 'frame'"),
    ],
)
def test_instance_call_binding(args, kwargs, expected):
    tc = timecode.Timecode(25)
    if expected.startswith("00:"):
        assert tc(*args, **kwargs) == expected
    else:
        with pytest.raises(TypeError) as err:
            tc(*args, **kwargs)
        assert str(err.value) == expected


# ---- Calling the class -------------------------------------------------------
# Timecode(...) is answered directly while the class is as made; type's own
# call (type.__call__) is the reference for what calling it does.


def made_by(call, *args):
    """The outcome of a constructor call, an instance shown by its attributes."""
    result = outcome(call, *args)
    if result[0] == "returns" and isinstance(result[2], timecode.Timecode):
        return result[:2] + (vars(result[2]),)
    return result


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((25,), {}),
        ((DROP_RATE, "01:00:00;00"), {}),
        ((25, "bad"), {}),
        ((25,), {"start_tc": "00:00:01:00"}),
        ((), {"fps": 25}),
        ((), {}),
        ((25, None, 1), {}),
        ((None,), {}),
        ((2**80, "00:00:01:00"), {}),
    ],
    ids=repr,
)
def test_class_call_is_type_call(args, kwargs):
    direct = made_by(lambda *a: timecode.Timecode(*a, **kwargs), *args)
    assert direct == made_by(lambda *a: type.__call__(timecode.Timecode, *a, **kwargs), *args)


@pytest.mark.parametrize(
    "attribute, value, expected",
    [
        ("__init__", lambda self, fps, start_tc=None: setattr(self, "rate", fps), {"rate": 25}),
        ("__init__", lambda self, fps, start_tc=None: 5, "__init__() should return None, not 'int'"),
    ],
)
def test_changed_class_call_is_used(monkeypatch, attribute, value, expected):
    monkeypatch.setattr(timecode.Timecode, attribute, value)
    direct = made_by(timecode.Timecode, 25)
    assert direct == made_by(lambda fps: type.__call__(timecode.Timecode, fps), 25)
    assert direct[2] == expected


# ---- Host changes along the lookups the skipped steps make ------------------
# Each row changes something that the reference path, or the library code it
# calls, reads: a name added to a module the library code looks names up in
# (shadowing a builtin), a function's defaults, a finaliser that rebinds a
# module name while __init__ assigns, a class's __new__ set and deleted. The
# module must then do what the plain-Python reading does under the same
# change. Each row runs on a fresh copy of the reading and on the module, the
# change undone in between.


def _raiser(*args, **kwargs):
    raise RuntimeError("raised by the host")


class _Rebinds:
    """An old field value whose finaliser rebinds nominal_rate in `module`."""

    def __init__(self, module):
        self.module = module

    def __del__(self):
        self.module.nominal_rate = lambda fps: 99


def _existing_instance_reinitialised(module):
    own = module.nominal_rate
    try:
        t = module.Timecode(30)
        t.fps = _Rebinds(module)
        module.Timecode.__init__(t, 25)
        return (t.nominal, t.offset, t.drop)
    finally:
        module.nominal_rate = own


def _rational_after(make):
    """isinstance(DROP_RATE, numbers.Rational) after `make` from empty ABC
    caches, with ABCMeta's __subclasscheck__ answering False: True only from
    Rational's cache, as the Fraction(fps) in `make` leaves it."""
    numbers.Rational._abc_caches_clear()
    make()
    check = abc.ABCMeta.__subclasscheck__
    code = check.__code__
    check.__code__ = (lambda cls, subclass: False).__code__
    try:
        return isinstance(DROP_RATE, numbers.Rational)
    finally:
        check.__code__ = code


def _set_split_maxsplit_default(mp, value):
    # A keyword default where split has them (its dict changed, not
    # replaced), else its positional one.
    if re.split.__kwdefaults__ is not None:
        mp.setitem(re.split.__kwdefaults__, "maxsplit", value)
    else:
        mp.setattr(re.split, "__defaults__", (value, 0))


HOST_CHANGES = [
    pytest.param(
        lambda mp, m: mp.setattr(fractions_module, "isinstance", lambda o, c: False, raising=False),
        [lambda m: m.is_drop_capable(DROP_RATE), lambda m: vars(m.Timecode(DROP_RATE))],
        id="fractions.isinstance added"),
    pytest.param(
        lambda mp, m: mp.setattr(fractions_module, "super", _raiser, raising=False),
        [lambda m: m.is_drop_capable(30), lambda m: vars(m.Timecode(25))],
        id="fractions.super added"),
    pytest.param(
        lambda mp, m: mp.setattr(numbers, "int", lambda v: v + 1, raising=False),
        [lambda m: m.nominal_rate(Fraction(29)), lambda m: m.Timecode(Fraction(29)).nominal],
        id="numbers.int added"),
    pytest.param(
        lambda mp, m: mp.setattr(m.Timecode.__init__, "__defaults__", ("01:00:00:00",)),
        [lambda m: m.Timecode(25).offset, lambda m: m.Timecode(fps=25).offset],
        id="__init__.__defaults__ rebound"),
    pytest.param(
        lambda mp, m: mp.setattr(m.Timecode.__init__, "__defaults__", None),
        [lambda m: vars(m.Timecode(25)), lambda m: vars(m.Timecode(fps=25))],
        id="__init__.__defaults__ None"),
    pytest.param(
        lambda mp, m: None,
        [_existing_instance_reinitialised],
        id="finaliser during __init__ rebinds nominal_rate"),
    pytest.param(
        lambda mp, m: _set_split_maxsplit_default(mp, 1),
        [lambda m: m.tc_to_frames("01:00:00:00", 25), lambda m: vars(m.Timecode(25, "01:00:00:00"))],
        id="re.split's maxsplit default changed in place"),
    pytest.param(
        lambda mp, m: mp.setattr(numbers.Rational, "__float__", lambda self: 15.0),
        [lambda m: m.nominal_rate(DROP_RATE)],
        id="Rational.__float__ rebound"),
    pytest.param(
        lambda mp, m: None,
        [lambda m: _rational_after(lambda: m.Timecode(DROP_RATE, "01:00:00;00")),
         lambda m: _rational_after(lambda: m.is_drop_capable(DROP_RATE))],
        id="Fraction(fps) fills numbers.Rational's ABC cache"),
]


PYTHON_CALLS_AS_CACHE_FILLS = PYTHON_CALLS_OF + """
import json, numbers
from fractions import Fraction
from vadid import timecode

rate = Fraction(30000, 1001)
numbers.Rational._abc_caches_clear()
print(json.dumps([python_calls(timecode.is_drop_capable, r) for r in (30, rate, rate)]))
"""


@pytest.mark.skipif(not SHORTCUTS, reason="reference-only build: every call runs Python code")
def test_rational_cache_decides_fraction_rates_only(tmp_path):
    # In an interpreter of its own, away from what other tests leave behind
    # (caches they filled, guards they broke for good).
    from helpers import run_fresh

    int_rate, first, later = run_fresh(PYTHON_CALLS_AS_CACHE_FILLS, tmp_path)
    # Fraction(int) checks no ABC: an int rate is answered whatever the cache holds.
    assert int_rate == []
    # A Fraction rate: the first call runs Fraction(fps), whose isinstance
    # check fills the cache; the next one is answered.
    assert "Fraction.__new__" in first and "ABCMeta.__subclasscheck__" in first
    assert later == []


PYTHON_CALLS_AS_RE_CACHES_CHANGE = PYTHON_CALLS_OF + """
import json, re
from vadid import timecode

args = (timecode.tc_to_frames, "01:00:00;00", 30)
runs = [python_calls(*args)]
# Other code's patterns push the separator out of re's caches, and the caches
# are cleared: the text is split here all the same, while re.split is the
# standard function.
for i in range(2 * re._MAXCACHE):
    re.split("x{%d}" % i, "xx")
runs.append(python_calls(*args))
re.purge()
runs.append(python_calls(*args))
print(json.dumps(runs))
"""


@pytest.mark.skipif(not SHORTCUTS, reason="reference-only build: every call runs Python code")
def test_re_split_answered_whatever_re_caches_hold(tmp_path):
    from helpers import run_fresh

    assert run_fresh(PYTHON_CALLS_AS_RE_CACHES_CHANGE, tmp_path) == [[], [], []]


def _outcomes(calls, module):
    # Argument binding fails with the module's own fixed texts.
    found = [outcome(call, module) for call in calls]
    return [("raises", TypeError, "binding") if o[:2] == ("raises", TypeError) and
            "positional argument" in o[2] else o for o in found]


@pytest.mark.parametrize("change, calls", HOST_CHANGES)
def test_host_change_is_seen_as_python_sees_it(monkeypatch, change, calls):
    plain = reference.fresh()
    with monkeypatch.context() as mp:
        change(mp, plain)
        expected = _outcomes(calls, plain)
    with monkeypatch.context() as mp:
        change(mp, timecode)
        got = _outcomes(calls, timecode)
    assert got == expected


NEW_SET_AND_DELETED = """
import json, sys
sys.path.insert(0, sys.argv[1])
import reference
from vadid import timecode

def outcome(call):
    try:
        return ["returns", sorted(vars(call()))]
    except Exception as exc:
        return ["raises", type(exc).__name__, str(exc)]

found = []
for module in (reference.fresh(), timecode):
    cls = module.Timecode
    cls.__new__ = lambda c, *a, **k: object.__new__(c)
    del cls.__new__
    found.append([outcome(lambda: cls(25)), outcome(lambda: cls(fps=25))])
print(json.dumps(found))
"""


def test_new_set_and_deleted_is_seen_as_python_sees_it(tmp_path):
    # Setting and deleting __new__ leaves a class's instance creation in
    # Python's generic form for good: the row runs in an interpreter of its own.
    from helpers import run_fresh

    here = os.path.dirname(os.path.abspath(__file__))
    plain, native = run_fresh(NEW_SET_AND_DELETED, tmp_path, here)
    assert native == plain
    assert plain[0][0] == "raises"


# ---- Standard-library code patched before the module is imported ------------
# Host code that patches the library before importing vadid.timecode (a
# site-wide shim, a test double installed in conftest) leaves the module
# nothing standard to record: every call must then do what plain Python does
# under the patch. Each row patches in a fresh interpreter, imports the module
# and a copy of the plain-Python reading, and runs the hot calls on both; the
# row without a patch shows that each patch changes some answer.

PATCHED_BEFORE_IMPORT = PYTHON_CALLS_OF + """
import json, sys
sys.path.insert(0, sys.argv[2])
import numbers, re
from fractions import Fraction

F = Fraction
DROP, DROP60 = F(30000, 1001), F(60000, 1001)
patch = sys.argv[1]
if patch.startswith("Fraction.__new__ wrapped"):
    standard_new = Fraction.__new__

    def doubling_new(cls, numerator=0, denominator=None):
        if type(numerator) is int:
            numerator *= 2
        return standard_new(cls, numerator, denominator)

    # As a class body leaves it, or as a plain function (called the same way).
    Fraction.__new__ = doubling_new if patch.endswith("function") else staticmethod(doubling_new)
elif patch == "Rational.__float__ replaced":
    numbers.Rational.__float__ = lambda self: 2 * self.numerator / self.denominator
elif patch == "Fraction.denominator replaced":
    Fraction.denominator = property(lambda self: 1001)
elif patch == "re.split wrapped":
    standard_split = re.split

    def split(pattern, string, maxsplit=0, flags=0):
        return standard_split(pattern, string, maxsplit, flags)[::-1]

    re.split = split
elif patch == "re.split's defaults changed":
    if re.split.__kwdefaults__ is not None:
        re.split.__kwdefaults__ = {"maxsplit": 2, "flags": 0}
    else:
        re.split.__defaults__ = (2, 0)
else:
    assert patch == "none"

import reference
from vadid import timecode


def outcome(call):
    try:
        return repr(call())
    except Exception as exc:
        return [type(exc).__name__, str(exc)]


def fields(make):
    try:
        t = make()
    except Exception as exc:
        return [type(exc).__name__, str(exc)]
    return [outcome(lambda: getattr(t, name)) for name in ("fps", "nominal", "drop", "offset",
                                                          "start_tc")] + \\
        [outcome(lambda: t(1800)), outcome(lambda: t(0))]


def hot_calls(m):
    return [
        fields(lambda: m.Timecode(25)),
        fields(lambda: m.Timecode(30, "01:00:00:00")),
        fields(lambda: m.Timecode(DROP, "01:00:00;00")),
        fields(lambda: m.Timecode(DROP60, "00:10:00;00")),
        outcome(lambda: m.nominal_rate(DROP)),
        outcome(lambda: m.nominal_rate(25)),
        outcome(lambda: m.is_drop_capable(DROP)),
        outcome(lambda: m.is_drop_capable(DROP60)),
        outcome(lambda: m.is_drop_capable(30)),
        outcome(lambda: m.tc_to_frames("01:00:00;00", 30)),
        outcome(lambda: m.tc_to_frames("01:02:03:04", 25)),
        outcome(lambda: m.frames_to_tc(1800, 30, True)),
        outcome(lambda: m.frames_to_tc(1800, 25)),
    ]


plain = reference.fresh()
# Twice: whatever the module records at its first calls is in place at the second.
print(json.dumps([[hot_calls(timecode), hot_calls(timecode)], hot_calls(plain)]))
"""

LIBRARY_PATCHES = [
    "Fraction.__new__ wrapped",
    "Fraction.__new__ wrapped, a plain function",
    "Rational.__float__ replaced",
    "Fraction.denominator replaced",
    "re.split wrapped",
    "re.split's defaults changed",
]


@pytest.fixture(scope="module")
def unpatched(tmp_path_factory):
    from helpers import run_fresh

    here = os.path.dirname(os.path.abspath(__file__))
    return run_fresh(PATCHED_BEFORE_IMPORT, tmp_path_factory.mktemp("unpatched"), "none", here)


@pytest.mark.parametrize("patch", LIBRARY_PATCHES)
def test_library_patched_before_import_is_honoured(tmp_path, unpatched, patch):
    from helpers import run_fresh

    here = os.path.dirname(os.path.abspath(__file__))
    (first, second), plain = run_fresh(PATCHED_BEFORE_IMPORT, tmp_path, patch, here)
    assert plain != unpatched[1]
    assert first == plain
    assert second == plain
