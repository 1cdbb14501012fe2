"""What vadid.timecode shows to Python: names, function objects, the class,
argument binding and the lookup of module-level names at call time."""

import builtins
import fractions
import re
import types
import weakref
from fractions import Fraction

import pytest
from helpers import vectorcall

from vadid import timecode

DROP_RATE = Fraction(30000, 1001)


def member(path):
    """Resolve "name" or "Class.method" without going through descriptors."""
    obj = timecode
    for part in path.split("."):
        obj = vars(obj)[part]
    return obj


# name, qualified name, defaults, annotations in declaration order
FUNCTIONS = [
    ("nominal_rate", "nominal_rate", None, [("fps", "Fraction"), ("return", "int")]),
    ("is_drop_capable", "is_drop_capable", None, [("fps", "Fraction"), ("return", "bool")]),
    ("_drop_count", "_drop_count", None, [("nominal", "int"), ("return", "int")]),
    (
        "tc_to_frames",
        "tc_to_frames",
        None,
        [("tc", "str"), ("nominal", "int"), ("return", "int")],
    ),
    (
        "frames_to_tc",
        "frames_to_tc",
        (False,),
        [("n", "int"), ("nominal", "int"), ("drop", "bool"), ("return", "str")],
    ),
    (
        "__init__",
        "Timecode.__init__",
        (None,),
        [("fps", "Fraction"), ("start_tc", "str | None")],
    ),
    ("__call__", "Timecode.__call__", None, [("frame", "int"), ("return", "str")]),
]


def test_imported_names_are_the_standard_ones():
    assert timecode.re is re
    assert timecode.Fraction is fractions.Fraction
    assert timecode.__doc__ is None
    assert timecode.__name__ == "vadid.timecode"


@pytest.mark.parametrize(
    "name, qualname, defaults, annotations", FUNCTIONS, ids=[f[1] for f in FUNCTIONS]
)
def test_function_object_attributes(name, qualname, defaults, annotations):
    fn = member(qualname)
    assert callable(fn)
    assert fn.__name__ == name
    assert fn.__qualname__ == qualname
    assert fn.__module__ == "vadid.timecode"
    assert fn.__doc__ is None
    assert fn.__kwdefaults__ is None
    if defaults is None:
        assert fn.__defaults__ is None
    else:
        assert type(fn.__defaults__) is tuple
        assert fn.__defaults__ == defaults
        assert fn.__defaults__[0] is defaults[0]
    assert type(fn.__annotations__) is dict
    assert list(fn.__annotations__.items()) == annotations


@pytest.mark.parametrize("qualname", [f[1] for f in FUNCTIONS])
def test_function_dict_is_writable(monkeypatch, qualname):
    fn = member(qualname)
    monkeypatch.setattr(fn, "marker", 1, raising=False)
    assert fn.marker == 1
    assert isinstance(fn.__dict__, dict) and fn.__dict__["marker"] == 1
    monkeypatch.setattr(fn, "__dict__", {"other": 2})
    assert fn.other == 2
    assert not hasattr(fn, "marker")


def test_timecode_is_a_plain_class():
    cls = timecode.Timecode
    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert cls.__mro__ == (cls, object)
    assert cls.__name__ == "Timecode"
    assert cls.__qualname__ == "Timecode"
    assert cls.__module__ == "vadid.timecode"
    assert cls.__doc__ is None
    assert set(vars(cls)) == {
        "__module__",
        "__init__",
        "__call__",
        "__dict__",
        "__weakref__",
        "__doc__",
    }


def test_methods_bind_like_python_functions():
    cls = timecode.Timecode
    init, call = vars(cls)["__init__"], vars(cls)["__call__"]
    assert cls.__init__ is init
    assert cls.__call__ is call

    t = cls(25)
    for name, fn in (("__init__", init), ("__call__", call)):
        bound = getattr(t, name)
        assert isinstance(bound, types.MethodType)
        assert bound.__func__ is fn
        assert bound.__self__ is t

    assert t.__call__(25) == "00:00:01:00"
    assert call(t, 50) == "00:00:02:00"
    t.__init__(DROP_RATE, "01:00:00;00")
    assert (t.nominal, t.drop, t.offset) == (30, True, 107892)

    t.extra = "kept"
    assert vars(t)["extra"] == "kept"
    assert weakref.ref(t)() is t


def test_timecode_can_be_subclassed():
    class Shifted(timecode.Timecode):
        def __call__(self, frame):
            return super().__call__(frame + 1)

    t = Shifted(25, "00:00:01:00")
    assert isinstance(t, timecode.Timecode)
    assert t(0) == "00:00:01:01"


# --- argument binding ---------------------------------------------------------

TC = timecode.Timecode(25)

BINDING_ERRORS = [
    # nominal_rate(fps)
    (timecode.nominal_rate, (), {}, "nominal_rate() takes exactly 1 positional argument (0 given)"),
    (timecode.nominal_rate, (25, 30), {}, "nominal_rate() takes exactly 1 positional argument (2 given)"),
    (timecode.nominal_rate, (25, 30), {"fps": 1}, "nominal_rate() takes exactly 1 positional argument (2 given)"),
    (timecode.nominal_rate, (), {"x": 1}, "nominal_rate() takes exactly 1 positional argument (0 given)"),
    (timecode.nominal_rate, (), {"fps": 25, "x": 1}, "nominal_rate() got an unexpected keyword argument 'x'"),
    (timecode.nominal_rate, (25,), {"fps": 25}, "nominal_rate() got multiple values for keyword argument 'fps'"),
    (timecode.nominal_rate, (25,), {"é": 1}, "nominal_rate() got an unexpected keyword argument 'é'"),
    # is_drop_capable(fps)
    (timecode.is_drop_capable, (), {}, "is_drop_capable() takes exactly 1 positional argument (0 given)"),
    (timecode.is_drop_capable, (1, 2, 3), {}, "is_drop_capable() takes exactly 1 positional argument (3 given)"),
    (timecode.is_drop_capable, (), {"rate": 30}, "is_drop_capable() takes exactly 1 positional argument (0 given)"),
    (timecode.is_drop_capable, (30,), {"rate": 30}, "is_drop_capable() got an unexpected keyword argument 'rate'"),
    (timecode.is_drop_capable, (30,), {"fps": 30}, "is_drop_capable() got multiple values for keyword argument 'fps'"),
    # _drop_count(nominal)
    (timecode._drop_count, (), {}, "_drop_count() takes exactly 1 positional argument (0 given)"),
    (timecode._drop_count, (30, 30), {}, "_drop_count() takes exactly 1 positional argument (2 given)"),
    (timecode._drop_count, (), {"nominal": 30, "fps": 1}, "_drop_count() got an unexpected keyword argument 'fps'"),
    (timecode._drop_count, (30,), {"nominal": 30}, "_drop_count() got multiple values for keyword argument 'nominal'"),
    # tc_to_frames(tc, nominal)
    (timecode.tc_to_frames, (), {}, "tc_to_frames() takes exactly 2 positional arguments (0 given)"),
    (timecode.tc_to_frames, ("01:00:00:00",), {}, "tc_to_frames() takes exactly 2 positional arguments (1 given)"),
    (timecode.tc_to_frames, ("01:00:00:00", 25, 3), {}, "tc_to_frames() takes exactly 2 positional arguments (3 given)"),
    (timecode.tc_to_frames, ("01:00:00:00", 25, 3), {"x": 1}, "tc_to_frames() takes exactly 2 positional arguments (3 given)"),
    (timecode.tc_to_frames, (), {"tc": "01:00:00:00"}, "tc_to_frames() takes exactly 2 positional arguments (1 given)"),
    (timecode.tc_to_frames, (), {"nominal": 25}, "tc_to_frames() takes exactly 2 positional arguments (0 given)"),
    (timecode.tc_to_frames, ("01:00:00:00",), {"tc": "x"}, "tc_to_frames() takes exactly 2 positional arguments (1 given)"),
    (timecode.tc_to_frames, ("01:00:00:00",), {"x": 1}, "tc_to_frames() takes exactly 2 positional arguments (1 given)"),
    (timecode.tc_to_frames, ("01:00:00:00",), {"nominal": 25, "foo": 1}, "tc_to_frames() got an unexpected keyword argument 'foo'"),
    (timecode.tc_to_frames, ("01:00:00:00", 25), {"tc": "x"}, "tc_to_frames() got multiple values for keyword argument 'tc'"),
    (timecode.tc_to_frames, ("01:00:00:00", 25), {"nominal": 3}, "tc_to_frames() got multiple values for keyword argument 'nominal'"),
    # frames_to_tc(n, nominal, drop=False)
    (timecode.frames_to_tc, (), {}, "frames_to_tc() takes at least 2 positional arguments (0 given)"),
    (timecode.frames_to_tc, (1,), {}, "frames_to_tc() takes at least 2 positional arguments (1 given)"),
    (timecode.frames_to_tc, (1, 25, True, 4), {}, "frames_to_tc() takes at most 3 positional arguments (4 given)"),
    (timecode.frames_to_tc, (1, 25, True, 4), {"x": 1}, "frames_to_tc() takes at most 3 positional arguments (4 given)"),
    (timecode.frames_to_tc, (), {"drop": True}, "frames_to_tc() takes at least 2 positional arguments (0 given)"),
    (timecode.frames_to_tc, (1,), {"drop": True}, "frames_to_tc() takes at least 2 positional arguments (1 given)"),
    (timecode.frames_to_tc, (), {"nominal": 25, "drop": True}, "frames_to_tc() takes at least 2 positional arguments (0 given)"),
    (timecode.frames_to_tc, (1,), {"n": 1}, "frames_to_tc() takes at least 2 positional arguments (1 given)"),
    (timecode.frames_to_tc, (1, 25), {"drop": True, "x": 1}, "frames_to_tc() got an unexpected keyword argument 'x'"),
    (timecode.frames_to_tc, (1, 25, True), {"drop": False}, "frames_to_tc() got multiple values for keyword argument 'drop'"),
    (timecode.frames_to_tc, (1, 25), {"n": 2}, "frames_to_tc() got multiple values for keyword argument 'n'"),
    # Timecode.__init__(self, fps, start_tc=None): self counts
    (timecode.Timecode, (), {}, "__init__() takes at least 2 positional arguments (1 given)"),
    (timecode.Timecode, (25, None, 3), {}, "__init__() takes at most 3 positional arguments (4 given)"),
    (timecode.Timecode, (), {"start_tc": "01:00:00:00"}, "__init__() takes at least 2 positional arguments (1 given)"),
    (timecode.Timecode, (25,), {"fps": 25}, "__init__() got multiple values for keyword argument 'fps'"),
    (timecode.Timecode, (25, None), {"start_tc": None}, "__init__() got multiple values for keyword argument 'start_tc'"),
    (timecode.Timecode, (25,), {"rate": 25}, "__init__() got an unexpected keyword argument 'rate'"),
    (vars(timecode.Timecode)["__init__"], (), {}, "__init__() takes at least 2 positional arguments (0 given)"),
    # Timecode.__call__(self, frame)
    (TC, (), {}, "__call__() takes exactly 2 positional arguments (1 given)"),
    (TC, (1, 2), {}, "__call__() takes exactly 2 positional arguments (3 given)"),
    (TC, (), {"n": 1}, "__call__() takes exactly 2 positional arguments (1 given)"),
    (TC, (1,), {"frame": 2}, "__call__() got multiple values for keyword argument 'frame'"),
    (TC, (1,), {"n": 1}, "__call__() got an unexpected keyword argument 'n'"),
    (vars(timecode.Timecode)["__call__"], (), {}, "__call__() takes exactly 2 positional arguments (0 given)"),
    (vars(timecode.Timecode)["__call__"], (TC,), {}, "__call__() takes exactly 2 positional arguments (1 given)"),
]


@pytest.mark.parametrize(
    "fn, args, kwargs, message", BINDING_ERRORS, ids=[case[-1] for case in BINDING_ERRORS]
)
def test_binding_errors(fn, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message


def fresh(text):
    """An equal str that is not the interned literal."""
    return "".join(list(text))


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: timecode.nominal_rate(fps=25), 25),
        (lambda: timecode.nominal_rate(**{fresh("fps"): 25}), 25),
        (lambda: timecode.is_drop_capable(fps=DROP_RATE), True),
        (lambda: timecode._drop_count(nominal=30), 2),
        (lambda: timecode.tc_to_frames(nominal=25, tc="01:00:00:00"), 90000),
        (lambda: timecode.tc_to_frames("01:00:00:00", **{fresh("nominal"): 25}), 90000),
        (lambda: timecode.frames_to_tc(drop=True, nominal=30, n=1800), "00:01:00;02"),
        (lambda: timecode.frames_to_tc(1800, 30, **{}), "00:01:00:00"),
        (lambda: timecode.frames_to_tc(1800, nominal=30, drop=1), "00:01:00;02"),
        (lambda: timecode.Timecode(start_tc="01:00:00:00", fps=25)(frame=0), "01:00:00:00"),
        (lambda: vars(timecode.Timecode)["__call__"](TC, frame=25), "00:00:01:00"),
    ],
)
def test_keyword_arguments_bind(call, expected):
    result = call()
    assert type(result) is type(expected)
    assert result == expected


@pytest.mark.parametrize(
    "defaults, args, expected",
    [
        ((True,), (1800, 30), "00:01:00;02"),
        ((30, True), (1800,), "00:01:00;02"),
        ((0, 30, True), (), "00:00:00;00"),
        (("x", 1800, 30, False), (), "00:01:00:00"),
        ((), (1800, 30), "frames_to_tc() takes exactly 3 positional arguments (2 given)"),
        (None, (1800, 30), "frames_to_tc() takes exactly 3 positional arguments (2 given)"),
        ((30, True), (), "frames_to_tc() takes at least 1 positional argument (0 given)"),
    ],
)
def test_defaults_are_read_at_each_call(monkeypatch, defaults, args, expected):
    monkeypatch.setattr(timecode.frames_to_tc, "__defaults__", defaults)
    try:
        result = timecode.frames_to_tc(*args)
    except TypeError as exc:
        result = str(exc)
    assert result == expected


def test_default_outlives_its_tuple_during_the_call(monkeypatch):
    class Flag:
        def __bool__(self):
            return True

    class Count(int):
        def __gt__(self, other):
            # The only tuple holding the default goes away mid-call.
            timecode.frames_to_tc.__defaults__ = (False,)
            return int(self) > other

    monkeypatch.setattr(timecode.frames_to_tc, "__defaults__", (Flag(),))
    assert timecode.frames_to_tc(Count(1800), 30) == "00:01:00;02"
    assert timecode.frames_to_tc(1800, 30) == "00:01:00:00"


@pytest.mark.parametrize(
    "qualname, args, message",
    [
        ("nominal_rate", (25, 1), "nominal_rate() keywords must be strings"),
        ("is_drop_capable", (25, 1), "is_drop_capable() keywords must be strings"),
        ("_drop_count", (30, 1), "_drop_count() keywords must be strings"),
        ("tc_to_frames", ("01:00:00:00", 25, 1), "tc_to_frames() keywords must be strings"),
        ("frames_to_tc", (1, 25, 1), "frames_to_tc() keywords must be strings"),
        ("Timecode.__init__", (TC, 25, 1), "__init__() keywords must be strings"),
        ("Timecode.__call__", (TC, 1, 1), "__call__() keywords must be strings"),
    ],
)
def test_non_string_keyword_from_c(qualname, args, message):
    member(qualname)(*args[:-1])
    with pytest.raises(TypeError) as info:
        vectorcall(member(qualname), args, (1,))
    assert str(info.value) == message


# --- names looked up when a function runs ---------------------------------------


def test_replaced_nominal_rate_reaches_callers(monkeypatch):
    rate = Fraction(24000, 1001)
    assert timecode.is_drop_capable(rate) is False
    monkeypatch.setattr(timecode, "nominal_rate", lambda fps: 30)
    assert timecode.is_drop_capable(rate) is True
    t = timecode.Timecode(rate, "01:00:00;00")
    assert (t.nominal, t.drop, t.offset) == (30, True, 107892)
    assert t(1800) == "01:01:00;02"


def test_replaced_frames_to_tc_reaches_calls(monkeypatch):
    t = timecode.Timecode(25, "00:00:01:00")
    monkeypatch.setattr(timecode, "frames_to_tc", lambda *args, **kwargs: (args, kwargs))
    assert t(5) == ((30, 25, False), {})


def test_replaced_re_reaches_tc_to_frames(monkeypatch):
    calls = []

    class RecordingRe:
        def split(self, *args, **kwargs):
            calls.append(list(args) + list(kwargs.values()))
            return ["1", "2", "3", "4"]

    monkeypatch.setattr(timecode, "re", RecordingRe())
    assert timecode.tc_to_frames("  09:09:09:09 ", 25) == 93079
    assert len(calls) == 1
    assert "09:09:09:09" in calls[0]


def test_replaced_fraction_reaches_timecode(monkeypatch):
    seen = []

    def fake_fraction(value):
        seen.append(value)
        return DROP_RATE

    monkeypatch.setattr(timecode, "Fraction", fake_fraction)
    t = timecode.Timecode(25, "01:00:00;00")
    assert t.fps == DROP_RATE
    assert (t.nominal, t.drop, t.offset) == (30, True, 107892)
    # once for the fps attribute, once inside is_drop_capable
    assert seen == [25, DROP_RATE]


@pytest.mark.parametrize(
    "name, call",
    [
        ("_drop_count", lambda: timecode.tc_to_frames("01:00:00;00", 30)),
        ("_drop_count", lambda: timecode.frames_to_tc(1800, 30, True)),
        ("_drop_count", lambda: timecode.Timecode(DROP_RATE, "01:00:00;00")),
        ("re", lambda: timecode.tc_to_frames("01:00:00:00", 25)),
        ("re", lambda: timecode.Timecode(25, "01:00:00:00")),
        ("nominal_rate", lambda: timecode.is_drop_capable(30)),
        ("nominal_rate", lambda: timecode.Timecode(25)),
        ("Fraction", lambda: timecode.is_drop_capable(30)),
        ("Fraction", lambda: timecode.Timecode(25)),
        ("is_drop_capable", lambda: timecode.Timecode(DROP_RATE, "01:00:00;00")),
        ("tc_to_frames", lambda: timecode.Timecode(25, "01:00:00:00")),
        ("frames_to_tc", lambda: timecode.Timecode(25)(0)),
    ],
)
def test_removed_name_raises_name_error(monkeypatch, name, call):
    monkeypatch.delattr(timecode, name)
    with pytest.raises(NameError) as info:
        call()
    assert type(info.value) is NameError
    assert str(info.value) == f"name '{name}' is not defined"


def test_removed_drop_count_only_matters_for_drop_frame(monkeypatch):
    monkeypatch.delattr(timecode, "_drop_count")
    assert timecode.tc_to_frames("00:01:00:00", 30) == 1800
    assert timecode.frames_to_tc(1800, 30) == "00:01:00:00"
    assert timecode.Timecode(DROP_RATE, "00:01:00:00")(0) == "00:01:00:00"


def test_builtins_are_the_fallback(monkeypatch):
    seen = []

    def three(nominal):
        seen.append(nominal)
        return 3

    monkeypatch.setattr(builtins, "_drop_count", three, raising=False)
    # the module's own binding comes first
    assert timecode.tc_to_frames("00:01:00;00", 30) == 1798
    assert seen == []

    monkeypatch.delattr(timecode, "_drop_count")
    assert timecode.tc_to_frames("00:01:00;00", 30) == 1797
    assert timecode.frames_to_tc(1800, 30, True) == "00:01:00;03"
    assert seen == [30, 30]


def test_round_is_bound_at_import(monkeypatch):
    calls = []

    def wrong_round(*args):
        calls.append(args)
        return -7

    monkeypatch.setattr(builtins, "round", wrong_round)
    results = [timecode.nominal_rate(25.5), timecode.nominal_rate(2.5)]
    monkeypatch.undo()
    assert results == [26, 2]
    assert calls == []
