"""The function objects under the protocol that Python's tools and Qt use on
Python functions: each native callable beside the same function of the
plain-Python modules (tests/*/reference.py). Where a compiled function
cannot behave as a Python one, the row says so, as docs/api.md does."""

import builtins
import copy
import dis
import functools
import importlib.util
import inspect
import io
import os
import types
import weakref
from unittest import mock

import pytest
from helpers import run_fresh

from vadid import splash, timecode

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _load(folder):
    path = os.path.join(TESTS, folder, "reference.py")
    found = importlib.util.spec_from_file_location(f"{folder}_reference_loader", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.fresh()


@pytest.fixture(scope="module")
def plain():
    return {"timecode": _load("timecode"), "splash": _load("splash")}


# (module, dotted name) of every function object the two modules make.
FUNCTIONS = [
    ("timecode", "nominal_rate"),
    ("timecode", "is_drop_capable"),
    ("timecode", "_drop_count"),
    ("timecode", "tc_to_frames"),
    ("timecode", "frames_to_tc"),
    ("timecode", "Timecode.__init__"),
    ("timecode", "Timecode.__call__"),
    ("splash", "_font"),
    ("splash", "render_splash"),
    ("splash", "SplashScreen.__init__"),
]
NATIVE = {"timecode": timecode, "splash": splash}


def _resolve(module, dotted):
    obj = module
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


def _code(fn, module):
    code = fn.__code__
    shape = inspect.CO_VARARGS | inspect.CO_VARKEYWORDS | inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS
    return (
        type(code),
        code.co_argcount,
        code.co_varnames[: code.co_argcount],
        code.co_name,
        code.co_qualname,
        code.co_flags & shape,
        code.co_posonlyargcount,
        code.co_kwonlyargcount,
        code.co_filename == module.__file__,
        isinstance(code.co_firstlineno, int),
    )


def _closure(fn, module):
    return fn.__closure__


def _wrapped(fn, module):
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)

    functools.wraps(fn)(wrapper)
    return (
        wrapper.__wrapped__ is fn,
        wrapper.__name__,
        wrapper.__qualname__,
        wrapper.__doc__,
        wrapper.__annotations__ == fn.__annotations__,
        wrapper.__type_params__,
        inspect.signature(wrapper) == inspect.signature(fn),
    )


def _binding(fn, module):
    holder = type("Holder", (), {"f": fn})
    instance = holder()
    bound = instance.f
    return (
        holder.f is fn,
        fn.__get__(None, holder) is fn,
        type(bound) is types.MethodType,
        bound.__func__ is fn,
        bound.__self__ is instance,
    )


def _attributes(fn, module):
    fn.tag = "set"
    try:
        found = (fn.__dict__, fn.tag)
    finally:
        del fn.tag
    return found + (fn.__dict__, hasattr(fn, "tag"))


def _type_params(fn, module):
    with pytest.raises(TypeError) as error:
        fn.__type_params__ = ["T"]
    try:
        fn.__type_params__ = ("T",)
        stored = fn.__type_params__
    finally:
        fn.__type_params__ = ()
    return (fn.__type_params__, stored, str(error.value), "__type_params__" in fn.__dict__)


def _readonly(fn, module):
    found = []
    for name in ("__globals__", "__builtins__", "__closure__"):
        try:
            setattr(fn, name, {})
        except AttributeError:
            found.append(name)
    return found


PROTOCOL = {
    "__code__": _code,
    "__globals__": lambda fn, m: fn.__globals__ is vars(m),
    "__builtins__": lambda fn, m: fn.__builtins__ is vars(builtins),
    "__closure__": _closure,
    "__kwdefaults__": lambda fn, m: fn.__kwdefaults__,
    "__doc__": lambda fn, m: fn.__doc__,
    "__dict__ and attributes": _attributes,
    "__type_params__": _type_params,
    "read-only attributes": _readonly,
    "__get__ binding": _binding,
    "functools.wraps": _wrapped,
    # (The plain modules' annotations are not all written out; signatures
    # with them are test_introspection's.)
    "getfullargspec": lambda fn, m: inspect.getfullargspec(fn)[:6],
    "isroutine": lambda fn, m: inspect.isroutine(fn),
    "copy": lambda fn, m: (copy.copy(fn) is fn, copy.deepcopy(fn) is fn),
    "weakref": lambda fn, m: weakref.ref(fn)() is fn,
}


@pytest.mark.parametrize("probe", PROTOCOL.values(), ids=PROTOCOL.keys())
@pytest.mark.parametrize("where, dotted", FUNCTIONS, ids=[d for _, d in FUNCTIONS])
def test_protocol_is_that_of_the_python_function(plain, where, dotted, probe):
    native_module, plain_module = NATIVE[where], plain[where]
    native = probe(_resolve(native_module, dotted), native_module)
    python = probe(_resolve(plain_module, dotted), plain_module)
    if (dotted, probe) == ("SplashScreen.__init__", _closure):
        # The Python method calls super(), which gives it a __class__ cell; the
        # native one holds its class itself and closes over nothing.
        assert native is None
        assert [cell.cell_contents for cell in python] == [plain_module.SplashScreen]
    else:
        assert native == python


@pytest.mark.parametrize("where, dotted", FUNCTIONS, ids=[d for _, d in FUNCTIONS])
def test_what_a_compiled_function_cannot_do(where, dotted):
    fn = _resolve(NATIVE[where], dotted)
    # Not a Python function, and its body is not its code object: the code
    # object cannot be replaced, and running it does nothing of the function's.
    assert not inspect.isfunction(fn)
    code = fn.__code__
    assert fn.__code__ is code  # made once
    with pytest.raises(AttributeError):
        fn.__code__ = code.replace()
    dis.dis(code, file=io.StringIO())
    made = types.FunctionType(code, {})
    with pytest.raises(AssertionError):
        made(*range(code.co_argcount))


def test_partial_and_patch_reach_the_function(plain):
    for module in timecode, plain["timecode"]:
        assert functools.partial(module.frames_to_tc, nominal=30)(1800, drop=True) == "00:01:00;02"
        # Names are looked up when a function runs: a patched function is the one called.
        with mock.patch.object(module, "nominal_rate", return_value=25) as patched:
            assert module.is_drop_capable(module.Fraction(60000, 1001)) is False
        assert patched.call_args == mock.call(module.Fraction(60000, 1001))
        assert module.is_drop_capable(module.Fraction(60000, 1001)) is True


# ---- Qt connections ------------------------------------------------------------
# PySide takes a bound method apart through its function's __code__ to pass it
# only the arguments it takes. Each row runs in an interpreter of its own, so
# that a crash fails the row; the module's frames_to_tc and nominal_rate are
# replaced by recorders, which the callables reach through the namespace.

# The start of each row's script: a signal source with one- and two-argument signals.
QT_SOURCE = """
import json, os, sys
os.environ["QT_QPA_PLATFORM"] = "offscreen"
from PySide6.QtCore import QObject, Signal
from PySide6.QtWidgets import QApplication

app = QApplication([])


class Source(QObject):
    one = Signal(int)
    two = Signal(int, int)
"""

QT_SCRIPT = QT_SOURCE + """
import importlib.util

which, row, reference = sys.argv[1:4]
if which == "native":
    from vadid import timecode as module
else:
    found = importlib.util.spec_from_file_location("loader", reference)
    loader = importlib.util.module_from_spec(found)
    found.loader.exec_module(loader)
    module = loader.fresh()


class Host(QObject):
    def __init__(self, source, tc):
        super().__init__()
        self.tc = tc
        source.one.connect(self.tc.__call__)


source = Source()
tc = module.Timecode(25, "00:00:01:00")
log = []
module.frames_to_tc = lambda n, nominal, drop=False: log.append(["format", n, nominal, drop])
module.nominal_rate = lambda fps: log.append(["nominal", repr(fps)]) or 25
# PySide reports an exception of a slot through sys.excepthook.
sys.excepthook = lambda kind, value, tb: log.append(["raised", kind.__name__, str(value)])

if row == "bound __call__":
    source.one.connect(tc.__call__)
    source.one.emit(5)
elif row == "method of a host QObject":
    host = Host(source, tc)
    source.one.emit(5)
elif row == "bound method, more signal arguments":
    source.two.connect(tc.__call__)
    source.two.emit(5, 6)
elif row == "module function":
    source.one.connect(module.is_drop_capable)
    source.one.emit(5)
elif row == "module function, more signal arguments":
    source.two.connect(module.is_drop_capable)
    source.two.emit(5, 6)
elif row == "lambda":
    source.two.connect(lambda n: tc(n))
    source.two.emit(5, 6)
print(json.dumps(log))
"""

QT_ROWS = [
    "bound __call__",
    "method of a host QObject",
    "bound method, more signal arguments",
    "module function",
    "module function, more signal arguments",
    "lambda",
]


@pytest.mark.parametrize("row", QT_ROWS)
def test_qt_connection_is_that_of_the_python_module(tmp_path, row):
    reference = os.path.join(TESTS, "timecode", "reference.py")
    native, python = (run_fresh(QT_SCRIPT, tmp_path, which, row, reference) for which in ("native", "python"))
    if row == "module function, more signal arguments":
        # A compiled callable connected directly gets every argument of the
        # signal; PySide counts the parameters of Python functions only.
        assert python == [["nominal", "5"]]
        assert native == [
            ["raised", "TypeError", "is_drop_capable() takes exactly 1 positional argument (2 given)"]
        ]
    else:
        assert native == python
        assert native  # the slot ran


SWEEP_SCRIPT = QT_SOURCE + """
from vadid import splash, timecode

raised = []
sys.excepthook = lambda kind, value, tb: raised.append(kind.__name__)
window = splash.SplashScreen()
target = eval(sys.argv[1], {"timecode": timecode, "splash": splash, "tc": timecode.Timecode(25),
                            "window": window})
source = Source()
source.one.connect(target)
source.two.connect(target)
source.one.emit(2)
source.two.emit(2, 3)
print(json.dumps(raised))
"""

# Every callable of the two modules, as a host may hand it to connect().
CALLABLES = [
    "timecode.nominal_rate",
    "timecode.is_drop_capable",
    "timecode._drop_count",
    "timecode.tc_to_frames",
    "timecode.frames_to_tc",
    "timecode.Timecode",
    "timecode.Timecode.__init__",
    "timecode.Timecode.__call__",
    "tc.__init__",
    "tc.__call__",
    "splash._font",
    "splash.render_splash",
    "splash.SplashScreen.__init__",
    "window.__init__",
]


@pytest.mark.parametrize("target", CALLABLES)
def test_no_connection_of_a_callable_ends_the_host(tmp_path, target):
    # The calls may raise (an int is no timecode text, an instance is made
    # once); the process must live on to report them.
    raised = run_fresh(SWEEP_SCRIPT, tmp_path, target)
    assert all(name.endswith("Error") for name in raised)
