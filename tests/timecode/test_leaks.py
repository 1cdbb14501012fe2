"""Repeated calls of every vadid.timecode path, failing ones included, must
leave the interpreter's count of allocated memory blocks where it was."""

import gc
import sys
from fractions import Fraction

import pytest
from helpers import non_string_keyword

from vadid import timecode

WARMUP = 1000
CALLS = 20000
SLACK = 10  # blocks; a leak of one object per call shows as thousands

DROP_RATE = Fraction(30000, 1001)
DROP_TC = timecode.Timecode(DROP_RATE, "01:00:00;00")
PLAIN_TC = timecode.Timecode(25, "01:00:00:00")


class I(int):
    pass


class S(str):
    pass


class Falsy:
    def __bool__(self):
        raise ZeroDivisionError("no truth value")


def blocks_after(fn, args, kwargs, exc, calls):
    catch = exc or ()
    for _ in range(calls):
        try:
            fn(*args, **kwargs)
        except catch:
            pass
    gc.collect()
    return sys.getallocatedblocks()


def growth(fn, args=(), kwargs=None, exc=None):
    kwargs = kwargs or {}
    if exc is not None:
        with pytest.raises(exc):
            fn(*args, **kwargs)
    else:
        fn(*args, **kwargs)
    before = blocks_after(fn, args, kwargs, exc, WARMUP)
    return blocks_after(fn, args, kwargs, exc, CALLS) - before


T = timecode.Timecode
tcf = timecode.tc_to_frames
ftc = timecode.frames_to_tc

CASES = {
    # nominal_rate
    "rate int": (timecode.nominal_rate, (25,), {}, None),
    "rate float": (timecode.nominal_rate, (29.97,), {}, None),
    "rate text": (timecode.nominal_rate, ("29.97",), {}, None),
    "rate Fraction": (timecode.nominal_rate, (DROP_RATE,), {}, None),
    "rate big int": (timecode.nominal_rate, (2**80,), {}, None),
    "rate subclass": (timecode.nominal_rate, (I(25),), {}, None),
    "rate keyword": (timecode.nominal_rate, (), {"fps": 25}, None),
    "rate None": (timecode.nominal_rate, (None,), {}, TypeError),
    "rate bad text": (timecode.nominal_rate, ("30000/1001",), {}, ValueError),
    "rate inf": (timecode.nominal_rate, (float("inf"),), {}, OverflowError),
    "rate nan": (timecode.nominal_rate, (float("nan"),), {}, ValueError),
    "rate huge int": (timecode.nominal_rate, (2**1100,), {}, OverflowError),
    "rate no args": (timecode.nominal_rate, (), {}, TypeError),
    "rate two args": (timecode.nominal_rate, (25, 30), {}, TypeError),
    "rate unexpected kw": (timecode.nominal_rate, (), {"fps": 25, "x": 1}, TypeError),
    "rate duplicate kw": (timecode.nominal_rate, (25,), {"fps": 25}, TypeError),
    "rate missing kw": (timecode.nominal_rate, (), {"x": 1}, TypeError),
    "rate non-str kw": (non_string_keyword, (timecode.nominal_rate, 25), {}, TypeError),
    # is_drop_capable, _drop_count
    "capable Fraction": (timecode.is_drop_capable, (DROP_RATE,), {}, None),
    "capable int": (timecode.is_drop_capable, (30,), {}, None),
    "capable bytes": (timecode.is_drop_capable, (b"30",), {}, TypeError),
    "capable bad text": (timecode.is_drop_capable, ("x",), {}, ValueError),
    "capable no args": (timecode.is_drop_capable, (), {}, TypeError),
    "count 30": (timecode._drop_count, (30,), {}, None),
    "count keyword": (timecode._drop_count, (), {"nominal": 25}, None),
    "count text": (timecode._drop_count, ("30",), {}, None),
    "count duplicate kw": (timecode._drop_count, (30,), {"nominal": 30}, TypeError),
    "count non-str kw": (non_string_keyword, (timecode._drop_count, 30), {}, TypeError),
    # tc_to_frames
    "parse drop": (tcf, ("01:00:00;00", 30), {}, None),
    "parse plain": (tcf, ("01:00:00:00", 25), {}, None),
    "parse keywords": (tcf, (), {"tc": "01:00:00:00", "nominal": 25}, None),
    "parse subclasses": (tcf, (S("01:00:00;00"), I(30)), {}, None),
    "parse int64 edge": (tcf, ("2562047788015215:30:07:01", 1), {}, None),
    "parse big": (tcf, ("99999999999999999999:00:00;00", 25), {}, None),
    "parse unicode digits": (tcf, ("٠١:٠٠:٠٠:٠٠", 25), {}, None),
    "parse unicode drop": (tcf, ("01:00:00;0\u0660", 30), {}, None),
    "parse unicode bad field": (tcf, ("٠١:x:٠٠:٠٠", 30), {}, ValueError),
    "parse unicode few fields": (tcf, ("٠١:٠٠:٠٠", 30), {}, ValueError),
    "parse too few fields": (tcf, ("01:00:00", 25), {}, ValueError),
    "parse too many fields": (tcf, (" 01:00:00:00:00 ", 25), {}, ValueError),
    "parse bad field": (tcf, ("01:00:00:xx", 25), {}, ValueError),
    "parse empty field": (tcf, ("01::00:00", 25), {}, ValueError),
    "parse empty text": (tcf, ("", 25), {}, ValueError),
    "parse digit limit": (tcf, ("1" * 4301 + ":00:00:00", 25), {}, ValueError),
    "parse None": (tcf, (None, 25), {}, AttributeError),
    "parse bad rate": (tcf, ("01:00:00:00", None), {}, TypeError),
    "parse bad drop rate": (tcf, ("01:00:00;00", "x"), {}, TypeError),
    "parse one arg": (tcf, ("01:00:00:00",), {}, TypeError),
    "parse missing kw": (tcf, (), {"nominal": 25}, TypeError),
    "parse unexpected kw": (tcf, ("01:00:00:00", 25), {"x": 1}, TypeError),
    "parse duplicate kw": (tcf, ("01:00:00:00", 25), {"tc": "x"}, TypeError),
    "parse non-str kw": (non_string_keyword, (tcf, "01:00:00:00", 25), {}, TypeError),
    # frames_to_tc
    "format drop": (ftc, (1800, 30, True), {}, None),
    "format plain": (ftc, (90000, 25), {}, None),
    "format keywords": (ftc, (), {"n": 1800, "nominal": 30, "drop": True}, None),
    "format negative": (ftc, (-5, 30, True), {}, None),
    "format big": (ftc, (10**20, 30, True), {}, None),
    "format int64 edge": (ftc, (2**63 - 1, 1000, True), {}, None),
    "format subclasses": (ftc, (I(1800), I(30), True), {}, None),
    "format wide frames": (ftc, (119, 120), {}, None),
    "format float count": (ftc, (1800.0, 30), {}, ValueError),
    "format float count drop": (ftc, (1800.0, 30, True), {}, ValueError),
    "format nan count": (ftc, (float("nan"), 30, True), {}, None),
    "format bool count": (ftc, (True, 30, True), {}, None),
    "format float rate": (ftc, (1800, 29.97, True), {}, ValueError),
    "format text count": (ftc, ("x", 30), {}, TypeError),
    "format zero rate": (ftc, (5, 0), {}, ZeroDivisionError),
    "format bad drop": (ftc, (5, 30, Falsy()), {}, ZeroDivisionError),
    "format too many": (ftc, (1, 25, True, 4), {}, TypeError),
    "format missing kw": (ftc, (1,), {"drop": True}, TypeError),
    "format duplicate kw": (ftc, (1, 25, True), {"drop": False}, TypeError),
    "format unexpected kw": (ftc, (1, 25), {"x": 1}, TypeError),
    "format non-str kw": (non_string_keyword, (ftc, 1, 25), {}, TypeError),
    # Timecode construction
    "object drop": (T, (DROP_RATE, "01:00:00;00"), {}, None),
    "object ratio text": (T, ("30000/1001", "00:59:59;29"), {}, None),
    "object plain": (T, (25, "01:00:00:00"), {}, None),
    "object no start": (T, (25,), {}, None),
    "object empty start": (T, (25, ""), {}, None),
    "object keywords": (T, (), {"fps": 25, "start_tc": "01:00:00:00"}, None),
    "object bad start swallowed": (T, (25, "bad"), {}, None),
    "object bad drop start swallowed": (T, (DROP_RATE, "xx;yy"), {}, None),
    "object short start swallowed": (T, (25, "01:00:00"), {}, None),
    "object int start": (T, (25, 5), {}, TypeError),
    "object list start": (T, (25, ["a"]), {}, AttributeError),
    "object None rate": (T, (None,), {}, TypeError),
    "object bytes rate": (T, (b"25",), {}, TypeError),
    "object zero ratio": (T, ("1/0",), {}, ZeroDivisionError),
    "object nan rate": (T, (float("nan"),), {}, ValueError),
    "object no args": (T, (), {}, TypeError),
    "object too many": (T, (25, None, 3), {}, TypeError),
    "object duplicate kw": (T, (25,), {"fps": 25}, TypeError),
    "object unexpected kw": (T, (25,), {"rate": 25}, TypeError),
    "object non-str kw": (non_string_keyword, (vars(T)["__init__"], PLAIN_TC, 25), {}, TypeError),
    # Timecode calls
    "call drop": (DROP_TC, (1800,), {}, None),
    "call plain": (PLAIN_TC, (1800,), {}, None),
    "call keyword": (PLAIN_TC, (), {"frame": 5}, None),
    "call big": (PLAIN_TC, (2**70,), {}, None),
    "call subclass": (DROP_TC, (I(1800),), {}, None),
    "call unbound": (vars(T)["__call__"], (DROP_TC, 1800), {}, None),
    "call None": (PLAIN_TC, (None,), {}, TypeError),
    "call float": (PLAIN_TC, (1.5,), {}, ValueError),
    "call no args": (PLAIN_TC, (), {}, TypeError),
    "call too many": (PLAIN_TC, (1, 2), {}, TypeError),
    "call duplicate kw": (PLAIN_TC, (1,), {"frame": 2}, TypeError),
    "call non-str kw": (non_string_keyword, (vars(T)["__call__"], PLAIN_TC, 1), {}, TypeError),
    # attributes of the function objects
    "annotations": (getattr, (ftc, "__annotations__"), {}, None),
    "defaults": (getattr, (vars(T)["__init__"], "__defaults__"), {}, None),
    "qualname": (getattr, (vars(T)["__call__"], "__qualname__"), {}, None),
    "bound method": (getattr, (PLAIN_TC, "__call__"), {}, None),
}


@pytest.mark.parametrize("fn, args, kwargs, exc", CASES.values(), ids=list(CASES))
def test_repeated_calls_do_not_leak(fn, args, kwargs, exc):
    assert growth(fn, args, kwargs, exc) <= SLACK


@pytest.mark.parametrize(
    "name, fn, args",
    [
        ("_drop_count", tcf, ("01:00:00;00", 30)),
        ("_drop_count", ftc, (1800, 30, True)),
        ("_drop_count", T, (DROP_RATE, "01:00:00;00")),
        ("_drop_count", DROP_TC, (1800,)),
        ("re", tcf, ("01:00:00:00", 25)),
        ("Fraction", T, (25,)),
        ("nominal_rate", timecode.is_drop_capable, (30,)),
        ("frames_to_tc", PLAIN_TC, (0,)),
    ],
)
def test_name_errors_do_not_leak(monkeypatch, name, fn, args):
    monkeypatch.delattr(timecode, name)
    assert growth(fn, args, None, NameError) <= SLACK


def _raises_lookup(nominal):
    raise LookupError(nominal)


@pytest.mark.parametrize(
    "drop_count, args, exc",
    [
        (lambda nominal: 2, (1800, 30, True), None),
        (lambda nominal: 2.0, (1800, 30, True), ValueError),
        (lambda nominal: 2, (1800.0, 30, True), ValueError),
        (lambda nominal: 0, (-5, 30, True), None),
        (lambda nominal: True, (1800, 30, True), None),
        (_raises_lookup, (1800, 30, True), LookupError),
    ],
    ids=["int", "float", "float count", "clamped", "bool", "raises"],
)
def test_rebound_drop_count_does_not_leak(monkeypatch, drop_count, args, exc):
    monkeypatch.setattr(timecode, "_drop_count", drop_count)
    assert growth(ftc, args, None, exc) <= SLACK
