"""What a host object can observe, and in which order.

Each row of the table runs one call on vadid.timecode and on a fresh copy of
the plain-Python reading (reference.py), with fresh recorders that share one
log: recording ints and strs as arguments, and the module functions and
`Fraction` rebound in the namespace to wrappers that log each call and hand
back recording results. The outcome (result or exception) and the whole log
must be the same.

Rows marked `plain` leave the namespace as imported, so the native module's
shortcuts are free to run; what they observe comes from patches that the
row makes to the classes or the namespace it uses.
"""

import abc
import sys
from fractions import Fraction

import pytest
import reference
from recording import Log, RecInt, RecStr, _plain

from vadid import timecode

WRAPPED = ("_drop_count", "nominal_rate", "is_drop_capable", "tc_to_frames", "frames_to_tc", "Fraction")
NTSC = Fraction(30000, 1001)


def recording(log, name, fn):
    """fn, logging each call; int and str results come back as recorders."""

    def wrapper(*args, **kwargs):
        log.append(("call", name, _plain(args), _plain(kwargs)))
        result = fn(*args, **kwargs)
        if isinstance(result, int) and not isinstance(result, (bool, RecInt)):
            return log.int(result, f"{name}()")
        if type(result) is str:
            return log.str(result, f"{name}()")
        return result

    return wrapper


def outcome_of(value):
    if isinstance(value, tuple):
        return tuple(outcome_of(v) for v in value)
    if hasattr(value, "__dict__") and not isinstance(value, (type, RecInt, RecStr)):
        return (type(value).__name__, {k: _plain(v) for k, v in vars(value).items()})
    return _plain(value)


# --- rows that set up their own observers -------------------------------------------


def subclass_fps_rebinds_nominal_rate(m, log, patch):
    class Sub(m.Timecode):
        @property
        def fps(self):
            log.append(("get", "fps"))
            patch.setattr(m, "nominal_rate", recording(log, "nominal_rate (rebound)", original))
            return self._fps

        @fps.setter
        def fps(self, value):
            log.append(("set", "fps", _plain(value)))
            self._fps = value

    original = m.nominal_rate
    return Sub(30, "00:00:01;00")


def call_without_frames_to_tc(m, log, patch):
    t = m.Timecode(25)
    patch.delattr(m, "frames_to_tc")
    return t("")


def frames_to_tc_rebound_while_adding(m, log, patch):
    class Frame(int):
        def __add__(self, other):
            log.append(("add", int(self), _plain(other)))
            patch.setattr(m, "frames_to_tc", recording(log, "frames_to_tc (rebound)", original))
            return int(self) + other

    original = m.frames_to_tc
    return m.Timecode(25, "00:00:01:00")(Frame(5))


def re_stand_in(m, log, patch):
    patch.setattr(m, "re", log.stand_in("re", **{"re.split()": ["1", "2", "3", "4"]}))
    return m.tc_to_frames(log.str("1:2:3;4", "tc"), log.int(30, "nominal"))


def fields_format_to_str_subclasses(m, log, patch):
    # Odd fields format to a str subclass with its own + and reflected +: the
    # additions of the text run when Python's would, between the formats.
    class Text(str):
        def __add__(self, other):
            log.append(("add", str(self), str(other)))
            return Text(str(self) + other)

        def __radd__(self, other):
            log.append(("radd", str(other), str(self)))
            return Text(other + str(self))

    class Field(int):
        def __format__(self, spec):
            log.append(("format", int(self), spec))
            text = format(int(self), spec)
            return Text(text) if int(self) % 2 else text

    class Count(int):
        def __mod__(self, other):
            return Field(int(self) % other)

        def __floordiv__(self, other):
            return Count(int(self) // other)

    return m.frames_to_tc(Count(1801 + 30 * 3600 * 60), 30)


def metaclass_call_patched(m, log, patch):
    type_call = type.__call__

    def call(cls, *args, **kwargs):
        if cls is Fraction:
            log.append(("ABCMeta.__call__", _plain(args)))
        return type_call(cls, *args, **kwargs)

    patch.setattr(abc.ABCMeta, "__call__", call, raising=False)
    return (m.Timecode(25), m.is_drop_capable(NTSC), m.Timecode(NTSC, "01:00:00;00")(1800))


def handled_while_the_handler_runs(m, log, patch):
    # The except block's assignments run with the swallowed ValueError as the
    # exception being handled, and an error they raise is chained to it.
    class Sub(m.Timecode):
        @property
        def offset(self):
            return self._offset

        @offset.setter
        def offset(self, value):
            handled = sys.exception()
            log.append(("set", "offset", _plain(value), type(handled).__name__, str(handled)))
            if handled is not None:
                raise KeyError("raised by the handler")
            self._offset = value

    try:
        Sub(NTSC, log.str("xx;yy", "start_tc"))
    except KeyError as exc:
        context = exc.__context__
        return ("KeyError", str(exc), type(context).__name__, str(context), sys.exception() is exc)
    return "no error"


def handled_exception_released_after_the_handler(m, log, patch):
    # A failed start timecode: the ValueError lives until the except block's
    # assignments are done, and the exception handled around the
    # construction is the current one again afterwards.
    class Witness:
        def __del__(self):
            log.append(("released",))

    class Bad(ValueError):
        pass

    class Piece:
        def __int__(self):
            raise Bad(Witness())

    class Sub(m.Timecode):
        def __setattr__(self, name, value):
            log.append(("set", name, _plain(value), type(sys.exception()).__name__))
            object.__setattr__(self, name, value)

    patch.setattr(m, "re", log.stand_in("re", **{"re.split()": [Piece(), Piece()]}))
    try:
        raise LookupError("handled around the call")
    except LookupError:
        t = Sub(25, "00:00:00:00")
        log.append(("after", type(sys.exception()).__name__))
    return t


def handled_in_a_generator(m, log, patch):
    # The construction runs in a generator frame, which handles nothing of its
    # own while its caller handles a KeyError: afterwards the generator still
    # handles nothing, whoever resumes it.
    class Sub(m.Timecode):
        def __setattr__(self, name, value):
            log.append(("set", name, type(sys.exception()).__name__))
            object.__setattr__(self, name, value)

    def steps():
        Sub(25, "bad")
        yield type(sys.exception()).__name__
        yield type(sys.exception()).__name__

    g = steps()
    try:
        raise KeyError("handled by the caller")
    except KeyError:
        inside = next(g)
    return inside, next(g)


class Key(str):
    """A keyword name whose == is logged and says True for its alias too."""

    def _make(self, log, alias=None):
        self._log, self._alias = log, alias
        return self

    def __eq__(self, other):
        self._log.append(("eq", str(self), other))
        return str.__eq__(self, other) or other == self._alias

    __hash__ = str.__hash__


def keyword_subclass(m, log, patch):
    return m.tc_to_frames(**{Key("nominal")._make(log): log.int(25, "nominal"),
                             "tc": log.str("00:00:01:00", "tc")})


def keyword_alias(m, log, patch):
    return (m.nominal_rate(**{Key("rate")._make(log, "fps"): log.int(25, "fps")}),
            m.Timecode(**{Key("rate")._make(log, "fps"): 25, Key("at")._make(log, "start_tc"): "00:00:01:00"}).offset)


def keyword_alias_given_twice(m, log, patch):
    # The binding texts are the module's own; the type and
    # the comparisons made are Python's.
    try:
        m.frames_to_tc(1800, 30, **{Key("d")._make(log, "drop"): True, "drop": False})
    except TypeError:
        return "TypeError"


def keyword_eq_raises(m, log, patch):
    class Broken(str):
        def __eq__(self, other):
            log.append(("eq", str(self), other))
            raise ArithmeticError("no comparison")

        __hash__ = str.__hash__

    return m.frames_to_tc(1800, 30, **{Broken("drop"): True})


def namespace_key_of_another_type(m, log, patch):
    # Under a module function's name, a namespace key that is a str subclass
    # with its own ==: each lookup of the name compares with it, as Python's
    # lookup does, and reaches its value; the first call, before it, may
    # have been answered from a lookup remembered while the keys were plain.
    results = [m.frames_to_tc(1800, 30, True)]
    ns = vars(m)
    original = ns["_drop_count"]
    patch.delitem(ns, "_drop_count")
    key = Key("_drop_count")._make(log)
    ns[key] = recording(log, "_drop_count (under a str subclass)", original)
    try:
        results += [m.frames_to_tc(1800, 30, True), m.frames_to_tc(1800, 30, True)]
    finally:
        del ns[key]
    return results


# --- the table ----------------------------------------------------------------------
# (id, wrap the module's names, call(module, log, monkeypatch))

ROWS = [
    ("nominal_rate", True, lambda m, r, p: m.nominal_rate(r.int(30, "fps"))),
    ("nominal_rate clamps", True, lambda m, r, p: m.nominal_rate(r.int(-3, "fps"))),
    ("is_drop_capable 30", True, lambda m, r, p: m.is_drop_capable(r.int(30, "fps"))),
    ("is_drop_capable 25", True, lambda m, r, p: m.is_drop_capable(r.int(25, "fps"))),
    ("is_drop_capable ntsc", True, lambda m, r, p: m.is_drop_capable(NTSC)),
    ("_drop_count", True, lambda m, r, p: m._drop_count(r.int(30, "nominal"))),
    ("tc_to_frames drop", True,
     lambda m, r, p: m.tc_to_frames(r.str(" 01:10:00;02 ", "tc"), r.int(30, "nominal"))),
    ("tc_to_frames non-drop", True,
     lambda m, r, p: m.tc_to_frames(r.str("01:00:00:00", "tc"), r.int(25, "nominal"))),
    ("tc_to_frames period", True,
     lambda m, r, p: m.tc_to_frames(r.str("00:01:00.02", "tc"), r.int(30, "nominal"))),
    ("tc_to_frames field count", True,
     lambda m, r, p: m.tc_to_frames(r.str("01:00:00", "tc"), r.int(30, "nominal"))),
    ("tc_to_frames through re", True, re_stand_in),
    ("tc_to_frames bad field", True,
     lambda m, r, p: m.tc_to_frames(r.str("01:00:00:xx", "tc"), r.int(30, "nominal"))),
    ("frames_to_tc drop", True,
     lambda m, r, p: m.frames_to_tc(r.int(19782, "n"), r.int(30, "nominal"), r.int(1, "drop"))),
    ("frames_to_tc rem equals d", True,
     lambda m, r, p: m.frames_to_tc(r.int(17984, "n"), r.int(30, "nominal"), r.int(1, "drop"))),
    ("frames_to_tc non-drop", True,
     lambda m, r, p: m.frames_to_tc(r.int(90000, "n"), r.int(25, "nominal"))),
    ("frames_to_tc negative", True,
     lambda m, r, p: m.frames_to_tc(r.int(-5, "n"), r.int(30, "nominal"), r.str("x", "drop"))),
    ("frames_to_tc zero rate", True,
     lambda m, r, p: m.frames_to_tc(r.int(5, "n"), r.int(0, "nominal"))),
    ("Timecode drop", True, lambda m, r, p: m.Timecode(NTSC, r.str("01:00:00;00", "start_tc"))),
    ("Timecode int rate", True, lambda m, r, p: m.Timecode(r.int(30, "fps"), r.str("00:01:00;00", "start_tc"))),
    ("Timecode no start", True, lambda m, r, p: m.Timecode(r.int(25, "fps"))),
    ("Timecode empty start", True, lambda m, r, p: m.Timecode(25, r.str("", "start_tc"))),
    ("Timecode bad start", True, lambda m, r, p: m.Timecode(NTSC, r.str("xx;yy", "start_tc"))),
    ("Timecode bad rate", True, lambda m, r, p: m.Timecode(r.str("x", "fps"))),
    ("Timecode list start", True, lambda m, r, p: m.Timecode(25, [";"])),
    ("Timecode call", True,
     lambda m, r, p: m.Timecode(NTSC, r.str("01:00:00;00", "start_tc"))(r.int(1800, "frame"))),
    ("Timecode call non-drop", True, lambda m, r, p: m.Timecode(r.int(25, "fps"))(r.int(7, "frame"))),
    ("subclass fps rebinds nominal_rate", True, subclass_fps_rebinds_nominal_rate),
    ("frames_to_tc removed", True, call_without_frames_to_tc),
    ("frames_to_tc rebound while adding", True, frames_to_tc_rebound_while_adding),
    ("fields format to str subclasses", True, fields_format_to_str_subclasses),
    ("metaclass call patched", False, metaclass_call_patched),
    ("handler sees the swallowed error", True, handled_while_the_handler_runs),
    ("swallowed error released after the handler", False, handled_exception_released_after_the_handler),
    ("handler in a generator", False, handled_in_a_generator),
    ("keyword named by a str subclass", False, keyword_subclass),
    ("keyword matched by its own ==", False, keyword_alias),
    ("keyword by == given twice", False, keyword_alias_given_twice),
    ("keyword whose == raises", False, keyword_eq_raises),
    ("namespace key compared by its own ==", False, namespace_key_of_another_type),
]


def run(module, wrap, call, patch):
    log = Log()
    if wrap:
        for name in WRAPPED:
            patch.setattr(module, name, recording(log, name, getattr(module, name)))
    try:
        result = ("returns", outcome_of(call(module, log, patch)))
    except Exception as exc:
        result = ("raises", type(exc).__name__, str(exc))
    finally:
        patch.undo()
    return result, list(log)


@pytest.mark.parametrize("wrap, call", [row[1:] for row in ROWS], ids=[row[0] for row in ROWS])
def test_native_observes_like_the_reference(monkeypatch, wrap, call):
    expected = run(reference.fresh(), wrap, call, monkeypatch)
    assert run(timecode, wrap, call, monkeypatch) == expected
