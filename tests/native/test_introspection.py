"""The function objects as Python's own tools see them: inspect.signature and
pydoc, pickling and copying by reference, the function type's module, and
what importing a module loads."""

import concurrent.futures
import copy
import inspect
import itertools
import multiprocessing
import pickle
import pydoc
import types

import pytest
from helpers import run_fresh
from PySide6.QtGui import QFont
from PySide6.QtWidgets import QSplashScreen

from vadid import splash, timecode

# ---- Signatures --------------------------------------------------------------
# Each native callable beside the same definition written in Python: inspect
# must see the two alike (names, kinds, defaults, annotation texts).


def nominal_rate(fps: "Fraction") -> "int": ...
def is_drop_capable(fps: "Fraction") -> "bool": ...
def _drop_count(nominal: "int") -> "int": ...
def tc_to_frames(tc: "str", nominal: "int") -> "int": ...
def frames_to_tc(n: "int", nominal: "int", drop: "bool" = False) -> "str": ...


class Timecode:
    def __init__(self, fps: "Fraction", start_tc: "str | None" = None): ...
    def __call__(self, frame: "int") -> "str": ...


def _font(size: "float", weight=QFont.Weight.Normal, italic=False) -> "QFont": ...
def render_splash(dpr: "float" = 2.0) -> "QPixmap": ...


class SplashScreen(QSplashScreen):
    def __init__(self): ...


SIGNATURES = {
    "nominal_rate": (timecode.nominal_rate, nominal_rate),
    "is_drop_capable": (timecode.is_drop_capable, is_drop_capable),
    "_drop_count": (timecode._drop_count, _drop_count),
    "tc_to_frames": (timecode.tc_to_frames, tc_to_frames),
    "frames_to_tc": (timecode.frames_to_tc, frames_to_tc),
    "Timecode.__init__": (timecode.Timecode.__init__, Timecode.__init__),
    "Timecode.__call__": (timecode.Timecode.__call__, Timecode.__call__),
    "Timecode": (timecode.Timecode, Timecode),
    "Timecode instance": (timecode.Timecode(25), object.__new__(Timecode)),
    "bound __call__": (timecode.Timecode(25).__call__, object.__new__(Timecode).__call__),
    "_font": (splash._font, _font),
    "render_splash": (splash.render_splash, render_splash),
    "SplashScreen.__init__": (splash.SplashScreen.__init__, SplashScreen.__init__),
    "SplashScreen": (splash.SplashScreen, SplashScreen),
}


@pytest.mark.parametrize("native, python", SIGNATURES.values(), ids=SIGNATURES.keys())
def test_signature_is_that_of_the_python_definition(native, python):
    found = inspect.signature(native)
    assert found == inspect.signature(python)
    assert str(found) == str(inspect.signature(python))
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in found.parameters.values())


def test_signature_follows_the_function_as_it_is_now(monkeypatch):
    fn = timecode.frames_to_tc
    marker = object()
    monkeypatch.setattr(fn, "__defaults__", (marker,))
    monkeypatch.setattr(fn, "__annotations__", {"n": "Frames", "return": "Text"})
    sig = inspect.signature(fn)
    assert sig.parameters["drop"].default is marker
    assert str(sig) == f"(n: 'Frames', nominal, drop={marker!r}) -> 'Text'"

    # Two defaults cover the last two parameters, as for a Python function.
    monkeypatch.setattr(fn, "__defaults__", (1, 2))
    monkeypatch.setattr(fn, "__annotations__", None)
    assert str(inspect.signature(fn)) == "(n, nominal=1, drop=2)"

    # An assigned signature is kept in __dict__ and wins until it is deleted.
    assigned = inspect.Signature()
    fn.__signature__ = assigned
    try:
        assert fn.__dict__ == {"__signature__": assigned}
        assert inspect.signature(fn) is assigned
    finally:
        del fn.__signature__
    assert fn.__dict__ == {}
    assert str(inspect.signature(fn)) == "(n, nominal=1, drop=2)"


PYDOC_LINES = [
    (
        timecode,
        [
            "nominal_rate(fps: 'Fraction') -> 'int'",
            "is_drop_capable(fps: 'Fraction') -> 'bool'",
            "tc_to_frames(tc: 'str', nominal: 'int') -> 'int'",
            "frames_to_tc(n: 'int', nominal: 'int', drop: 'bool' = False) -> 'str'",
            "Timecode(fps: 'Fraction', start_tc: 'str | None' = None)",
            "__init__(self, fps: 'Fraction', start_tc: 'str | None' = None)",
            "__call__(self, frame: 'int') -> 'str'",
        ],
    ),
    (splash, ["render_splash(dpr: 'float' = 2.0) -> 'QPixmap'", "__init__(self)\n"]),
]


@pytest.mark.parametrize("module, lines", PYDOC_LINES, ids=["timecode", "splash"])
def test_pydoc_shows_the_parameters(module, lines):
    text = pydoc.render_doc(module, renderer=pydoc.plaintext)
    for line in lines:
        assert line in text


# ---- Pickling and copying ----------------------------------------------------

FUNCTIONS = [
    timecode.nominal_rate,
    timecode.is_drop_capable,
    timecode._drop_count,
    timecode.tc_to_frames,
    timecode.frames_to_tc,
    timecode.Timecode.__init__,
    timecode.Timecode.__call__,
    splash._font,
    splash.render_splash,
    splash.SplashScreen.__init__,
]


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f"{f.__module__}.{f.__qualname__}")
def test_functions_pickle_and_copy_by_reference(fn):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(fn, protocol)) is fn, protocol
    assert copy.copy(fn) is fn
    assert copy.deepcopy(fn) is fn
    assert copy.deepcopy([fn, fn]) == [fn, fn]


def test_process_pool_maps_frames_to_tc():
    frames = range(0, 40000, 997)
    expected = [timecode.frames_to_tc(n, 30, True) for n in frames]
    # A fresh interpreter for each worker: the function travels by name alone.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        found = list(
            pool.map(timecode.frames_to_tc, frames, itertools.repeat(30), itertools.repeat(True))
        )
    assert found == expected


# ---- The function type ---------------------------------------------------------


def test_function_type_module_is_text_and_each_function_has_its_own(monkeypatch):
    for ftype in type(timecode.frames_to_tc), type(splash._font):
        assert (ftype.__module__, ftype.__qualname__) == ("vadid", "native_function")
        # Each function's own __module__ is a member of the type, as for a
        # Python function (monkeypatch and inspect.getattr_static rely on that).
        assert type(vars(ftype)["__module__"]) is types.MemberDescriptorType
    ftype = type(timecode.frames_to_tc)

    fn = timecode.tc_to_frames
    monkeypatch.setattr(fn, "__module__", "elsewhere")
    assert fn.__module__ == "elsewhere"
    assert timecode.frames_to_tc.__module__ == "vadid.timecode"
    assert ftype.__module__ == "vadid"
    assert "__module__" not in fn.__dict__
    monkeypatch.delattr(fn, "__module__")
    assert fn.__module__ is None  # as for a Python function


# ---- What importing loads ------------------------------------------------------


@pytest.mark.parametrize(
    "module, dependencies",
    [
        ("vadid.timecode", ["re", "fractions"]),
        ("vadid.splash", ["os", "PySide6.QtCore", "PySide6.QtGui", "PySide6.QtWidgets"]),
    ],
)
def test_import_loads_only_the_dependencies(tmp_path, module, dependencies):
    found = run_fresh(
        """
        import importlib, json, sys

        module, dependencies = sys.argv[1], sys.argv[2:]
        for name in dependencies:
            importlib.import_module(name)
        # An import hook of an editable install (a finder object on the meta
        # path, not one of the import system's classes) loads what it needs
        # itself, the first time it finds a module: let it do so first.
        for finder in sys.meta_path:
            if not isinstance(finder, type) and hasattr(finder, "find_spec"):
                finder.find_spec(module, None)
        before = set(sys.modules)
        m = importlib.import_module(module)
        loaded = sorted(set(sys.modules) - before)
        inspect_loaded = "inspect" in sys.modules
        names = list(vars(m))

        import inspect, pickle

        for value in list(vars(m).values()):
            if type(value).__name__ == "native_function":
                inspect.signature(value)
                pickle.loads(pickle.dumps(value))
        print(json.dumps({
            "loaded": loaded,
            "inspect": inspect_loaded,
            "names kept": list(vars(m)) == names,
        }))
        """,
        tmp_path,
        module,
        *dependencies,
        env={"QT_QPA_PLATFORM": "offscreen"},
    )
    assert found["loaded"] == ["vadid", module]
    assert found["names kept"]
    if module == "vadid.timecode":
        assert not found["inspect"]
