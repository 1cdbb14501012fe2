"""Differential runs between the two native routes of vadid.timecode: the
installed build, which answers what it can through its shortcuts, and a
build of the same sources without them (every call on the reference path),
loaded side by side in this process.

Both sides get the same case: the same arguments and the same changes by host
code to every namespace and object that the reference path and the code it
calls read, so that a shortcut that skips a step whose outcome the change
decides shows up as a difference. A case is plain JSON (differential.py has
VALUE, ACT and TARGET):

    {"call": NAME, "args": [VALUE, ...], "kwargs": {...},
     "rebind": [[NAME, TARGET], ...],       # vadid.timecode's namespace
     "host": [CHANGE, ...],                 # before the call
     "steps": [STEP, ...],                  # after it
     "abc_caches": "empty"}                 # optional: see below

CHANGE is one of
    ["name", NS, NAME, BINDING]   NS: timecode, re, fractions, numbers, abc or
                                  builtins; BINDING: ["delete"], ["value",
                                  VALUE], ["wrap"] (logs, then does what the
                                  name did), ["raise", EXC], ["builtin", NAME]
                                  (another builtin), ["original"] (as before
                                  the case: rebound back, or deleted again)
    ["defaults", FN, [VALUE, ...] | null]   FN: a key of FUNCTIONS below
    ["kwdefaults", FN, {NAME: VALUE} | null]
    ["code", FN, "other" | "original"]      Python functions only
    ["module_class", NS]                    NS's module object becomes an instance
                                            of a ModuleType subclass that logs
                                            every attribute fetched from it
    ["attr", CLASS, NAME, BINDING]          CLASS: Timecode, Fraction, Rational,
                                            ABCMeta; BINDING as above, or
                                            ["property", VALUE], ["method",
                                            VALUE], ["new"] (a logging __new__)
    ["patch", CLASS, NAME, BINDING]         an attr change made, the module's
                                            functions called, and undone
    ["annotations", CLASS]                  CLASS.__annotations__ read (3.12
                                            stores {} in the class)
    ["reload", "re"]                        importlib.reload(re): re's names
                                            bound anew to its own code
    ["other_key", NS, "add" | "remove"]     the int key 1 added to NS, or removed
    ["nested", NS, NAME, BINDING, BINDING]  the first binding written while a
                                            dict watcher of the host's, taken
                                            after the module's, writes the
                                            second under the same key and calls
                                            the module's functions (logged)
STEP is one of
    ["call", VALUE] / ["call_kw", VALUE]    the instance called with a frame
    ["init", [VALUE, ...]]                  Timecode.__init__(instance, ...)
    ["make", [VALUE, ...]]                  a new instance, which later steps use
    ["set", NAME, VALUE] / ["del", NAME]    on the instance
    ["set_class", "sub" | "back"]           __class__ assignment
    ["fn", NAME, [VALUE, ...]]              a module function, as first bound
    ["host", CHANGE]
VALUE, besides differential.py's kinds, may be
    ["fin", VALUE, CHANGE]   an object that applies CHANGE when it is finalised
                             (VALUE is what it holds, for the log)

The outcome of each side is the outcome of the call and of every step (result
type and value, or exception type and message), the instance's attributes
after each, and the ordered log of what the case's objects saw; the two sides
must agree on all of it.

Both routes start from the same state. The harness undoes every change after
each route and then checks that it left nothing changed (HostState); when it
cannot, it fails loudly (batches.HarnessFailure) rather than run later cases
in a changed process. The caches of the numbers ABCs (which isinstance
checks fill, and which decide whether a later check runs __subclasscheck__)
are part of that state: each route starts from the caches as they were
before the case, or, for a case marked "abc_caches": "empty", from empty
ones, so that a route that skips a check with a lasting effect on them
shows; after the case they are as before it."""

import _abc
import abc
import builtins
import ctypes
import fractions
import gc
import importlib.machinery
import importlib.util
import json
import numbers
import os
import re
import sys
import types
import weakref

from fuzz import differential
from fuzz.batches import HarnessFailure

import vadid.timecode as shortcut_module

# Cases rebind builtins; the harness's own code (this module's and
# differential's) keeps the real ones, as names of its own modules.
for _module in (differential, sys.modules[__name__]):
    for _name, _builtin in vars(builtins).items():
        if not _name.startswith("__"):
            vars(_module).setdefault(_name, _builtin)

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "routes_corpus")
ROUTE_SHORTCUTS = b"vadid.timecode route: shortcuts"
ROUTE_REFERENCE = b"vadid.timecode route: reference only"

_type, _len, _list, _dict, _repr, _getattr, _setattr, _delattr, _isinstance = (
    type, len, list, dict, repr, getattr, setattr, delattr, isinstance)
_MISSING = object()

# The classes and functions cases change, as imported: a case may rebind the
# names that lead to them (abc.ABCMeta, fractions.Fraction, re.split).
FRACTION, RATIONAL, ABCMETA = fractions.Fraction, numbers.Rational, abc.ABCMeta
RE_SPLIT, RE_COMPILE = re.split, re._compile
LIBRARY_CLASSES = {"Fraction": FRACTION, "Rational": RATIONAL, "ABCMeta": ABCMETA}


def route_of(path):
    with open(path, "rb") as fh:
        data = fh.read()
    if ROUTE_SHORTCUTS in data:
        return "shortcuts"
    if ROUTE_REFERENCE in data:
        return "reference only"
    return "unknown"


def load_reference(site):
    """vadid.timecode from the reference-only build unpacked in `site`, as a
    module of that name that sys.modules does not hold."""
    folder = os.path.join(site, "vadid")
    names = [n for n in os.listdir(folder) if n.startswith("timecode.") and n.endswith(".so")]
    if not names:
        raise FileNotFoundError(f"no timecode module in {folder}")
    path = os.path.join(folder, names[0])
    if route_of(path) != "reference only":
        raise RuntimeError(f"{path} is not a reference-only build")
    loader = importlib.machinery.ExtensionFileLoader("vadid.timecode", path)
    spec = importlib.util.spec_from_file_location("vadid.timecode", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# ---- What host code changes ------------------------------------------------------

NAMESPACES = {"re": re, "fractions": fractions, "numbers": numbers, "abc": abc,
              "builtins": builtins}

# The names each namespace's code reads on the way of a call (the module's
# own, re.split and re._compile, Fraction.__new__ for an int or a Rational,
# the numerator and denominator getters, Rational.__float__, ABCMeta's
# checks) and a few that nothing reads.
NAMES = {
    "timecode": ["re", "Fraction", "nominal_rate", "is_drop_capable", "_drop_count",
                 "tc_to_frames", "frames_to_tc", "Timecode", "round", "float", "int"],
    "re": ["split", "_compile", "_cache", "_cache2", "isinstance", "type", "RegexFlag",
           "Pattern", "_compiler", "len", "_MAXCACHE", "_MAXCACHE2", "KeyError", "DEBUG"],
    "fractions": ["super", "Fraction", "type", "int", "isinstance", "numbers", "float",
                  "Decimal", "str", "_RATIONAL_FORMAT", "math", "operator", "ValueError",
                  "TypeError"],
    "numbers": ["int", "Rational", "Real", "float", "Integral", "ABCMeta"],
    "abc": ["_abc_instancecheck", "_abc_subclasscheck", "ABCMeta", "isinstance", "type"],
    "builtins": ["super", "isinstance", "type", "int", "float", "round", "str", "len",
                 "Fraction", "re", "nominal_rate", "_drop_count", "frames_to_tc",
                 "tc_to_frames", "is_drop_capable", "repr", "format", "divmod", "KeyError"],
}
OTHER_BUILTINS = ["int", "float", "str", "type", "bool", "len", "repr", "abs"]



def shield_re():
    """What re.split's own code reads is no part of a case (route_strategies.py):
    while the routes run, the builtins that cases rebind for the other library
    code reach re's modules under their standard values, as names of those
    modules. Returns what undoes it."""
    added = []
    for module in (re, re._compiler, re._parser):
        for name in NAMES["builtins"]:
            if name in vars(builtins) and name not in vars(module):
                vars(module)[name] = vars(builtins)[name]
                added.append((module, name))

    def undo():
        for module, name in added:
            vars(module).pop(name, None)
    return undo


def _functions(module):
    """The functions whose state a case may change, for one side."""
    timecode = vars(module)
    cls = timecode["Timecode"]
    return {
        "Timecode.__init__": vars(cls)["__init__"],
        "Timecode.__call__": vars(cls)["__call__"],
        "nominal_rate": timecode["nominal_rate"],
        "is_drop_capable": timecode["is_drop_capable"],
        "_drop_count": timecode["_drop_count"],
        "tc_to_frames": timecode["tc_to_frames"],
        "frames_to_tc": timecode["frames_to_tc"],
        "Fraction.__new__": vars(FRACTION)["__new__"].__func__,
        "Fraction.numerator": vars(FRACTION)["numerator"].fget,
        "Fraction.denominator": vars(FRACTION)["denominator"].fget,
        "Rational.__float__": vars(RATIONAL)["__float__"],
        "ABCMeta.__instancecheck__": vars(ABCMETA)["__instancecheck__"],
        "ABCMeta.__subclasscheck__": vars(ABCMETA)["__subclasscheck__"],
        "re.split": RE_SPLIT,
        "re._compile": RE_COMPILE,
    }


FUNCTION_NAMES = list(_functions(shortcut_module))
PYTHON_FUNCTIONS = [n for n in FUNCTION_NAMES if "." in n and not n.startswith("Timecode")]
CLASSES = ["Timecode", "Fraction", "Rational", "ABCMeta"]
CLASS_ATTRS = {
    "Timecode": ["__new__", "__init__", "__call__", "fps", "nominal", "drop", "offset",
                 "start_tc", "__setattr__", "__getattribute__", "__getattr__"],
    "Fraction": ["__new__", "__float__", "numerator", "denominator", "__init__", "__eq__",
                 "__setattr__", "__getattribute__", "__class__", "__round__"],
    "Rational": ["__float__", "numerator", "denominator", "__subclasshook__", "__new__"],
    "ABCMeta": ["__instancecheck__", "__subclasscheck__", "__call__"],
}


def _other_code(name):
    """A code object with the same free variables as `name`'s, doing something else."""
    if name == "Fraction.__new__":
        def other(cls, numerator=0, denominator=None):
            raise TypeError("other code of Fraction.__new__")
    elif name in ("Fraction.numerator", "Fraction.denominator"):
        def other(a):
            return 1001
    elif name == "Rational.__float__":
        def other(self):
            return 15.0
    elif name.startswith("ABCMeta."):
        def other(cls, instance):
            return False
    elif name == "re.split":
        def other(pattern, string, maxsplit=0, flags=0):
            return ["1", "2", "3", "4"]
    else:  # re._compile
        def other(pattern, flags):
            raise TypeError("other code of re._compile")
    return other.__code__


def _own_attr(obj, name):
    """What undoing a change of obj.name puts back: a class's own entry, or
    the attribute."""
    if _isinstance(obj, _type):
        return vars(obj).get(name, _MISSING)
    return _getattr(obj, name, _MISSING)


class Host:
    """The shared state a case may change, as it was before: every change is
    undone after each side, in reverse order. A change that fails is undone
    too (it may have done part of its work); undoing skips what is already
    as it was, goes on past a failure, and then fails loudly."""

    def __init__(self):
        self.undo = []

    def set_item(self, mapping, key, value):
        self.undo.append(("item", mapping, key, mapping.get(key, _MISSING)))
        if value is _MISSING:
            mapping.pop(key, None)
        else:
            mapping[key] = value

    def set_attr(self, obj, name, value):
        self.undo.append(("attr", obj, name, _own_attr(obj, name)))
        if value is _MISSING:
            if name in vars(obj):
                _delattr(obj, name)
        else:
            _setattr(obj, name, value)

    def restore(self):
        failures = []
        while self.undo:
            kind, target, key, old = self.undo.pop()
            try:
                if kind == "item":
                    if old is _MISSING:
                        target.pop(key, None)
                    else:
                        target[key] = old
                elif _own_attr(target, key) is old:
                    continue
                elif old is _MISSING:
                    _delattr(target, key)
                else:
                    _setattr(target, key, old)
            except Exception as exc:  # noqa: BLE001  (reported below)
                failures.append(f"{kind} {key!r} of {_type(target).__name__}: {exc!r}")
        if failures:
            raise HarnessFailure("changes the harness could not undo: " + "; ".join(failures))


class HostState:
    """What the runs must leave as they found it, taken when made: the
    namespaces cases change (each key's object), the modules' classes, the
    classes' own dicts, the functions' code and defaults, and both modules'
    namespaces."""

    def __init__(self, modules, classes):
        self.modules, self.classes = modules, classes
        self.taken = self._take()

    def _take(self):
        found = {}
        for ns, module in NAMESPACES.items():
            found[f"namespace {ns}"] = _dict(vars(module))
            found[f"class of module {ns}"] = _type(module)
        for i, module in enumerate(self.modules):
            found[f"namespace of route {i}"] = _dict(vars(module))
            for name, fn in _functions(module).items():
                found[f"route {i} {name}"] = tuple(
                    _getattr(fn, a, None) for a in ("__code__", "__defaults__", "__kwdefaults__"))
        for cls in self.classes:
            found[f"dict of {cls.__qualname__} at {id(cls):#x}"] = _dict(vars(cls))
        return found

    def leftover(self):
        """What differs from the state taken, one line each."""
        now = self._take()
        lines = []
        for what, before in self.taken.items():
            after = now[what]
            if _isinstance(before, _dict):
                for key in _list(before) + [k for k in after if k not in before]:
                    # The warnings machinery keeps its registry in the
                    # namespace of the code a warning is attributed to,
                    # made at the first one: the interpreter's bookkeeping.
                    if key == "__warningregistry__":
                        continue
                    if before.get(key, _MISSING) is not after.get(key, _MISSING):
                        lines.append(f"{what}: {key!r}")
            elif _isinstance(before, tuple):
                if any(a is not b for a, b in zip(before, after)):
                    lines.append(what)
            elif before is not after:
                lines.append(what)
        return lines


# ---- The numbers ABCs' caches ------------------------------------------------------

def _abc_family():
    """numbers.Number and every class below it that keeps ABC caches: the
    classes whose caches the cases' isinstance checks fill, and which a
    changed __subclasshook__ could fill with wrong answers."""
    found, todo, seen = [], [numbers.Number], set()
    while todo:
        cls = todo.pop(0)
        if id(cls) in seen:
            continue
        seen.add(id(cls))
        if "_abc_impl" in vars(cls):
            found.append(cls)
        todo.extend(_type.__subclasses__(cls))
    return found


class AbcCaches:
    """The questions the numbers ABCs' caches answer (class, member), taken
    before a case, and the caches rebuilt from them: emptied, then each
    question asked again under the standard checks (_abc's own, the hooks as
    imported), in the order taken. Rebuilt from the same questions, the
    caches are the same each time; answers a changed hook left behind are
    gone."""

    def __init__(self):
        self.questions = []

    def take(self):
        self.questions = []
        for cls in _abc_family():
            _, positive, negative, _ = _abc._get_dump(cls)
            for ref in [*positive, *negative]:
                self.questions.append((weakref.ref(cls), ref))

    def rebuild(self, empty=False):
        for cls in _abc_family():
            _abc._reset_caches(cls)
        if empty:
            return
        for cls_ref, member_ref in self.questions:
            cls, member = cls_ref(), member_ref()
            if cls is not None and member is not None:
                try:
                    _abc._abc_subclasscheck(cls, member)
                except Exception:  # noqa: BLE001, S110  (a question with no answer stays unasked)
                    pass


# Some class changes cannot be undone by Python code: once a class has had a
# __new__ or a __call__ of its own, its type slots keep the generic versions
# after the attribute is deleted or rebound back (as in any Python class).
# The runs undo them too, so that one case's changes never reach the next:
# the words of the type object that hold tp_call, tp_init, tp_new and
# tp_vectorcall are put back as they were before the run.
_WORD = ctypes.sizeof(ctypes.c_void_p)
_SLOT_WORDS = (16, 37, 39, 50)  # tp_call, tp_init, tp_new, tp_vectorcall (3.12, 3.13)


def _slot_words(cls):
    return tuple(ctypes.c_void_p.from_address(id(cls) + i * _WORD).value for i in _SLOT_WORDS)


def _slots_located():
    class Plain:
        pass

    class Own:
        def __new__(cls):
            return object.__new__(cls)

        def __call__(self):
            return None

        def __init__(self):
            pass

    plain, own, base = _slot_words(Plain), _slot_words(Own), _slot_words(object)
    return plain[2] == base[2] and own[2] != base[2] and plain[0] is None and \
        own[0] is not None and own[1] != plain[1]


SLOTS_LOCATED = _slots_located()


def repair_slots(cls, words):
    if not SLOTS_LOCATED or _slot_words(cls) == words:
        return
    for i, word in zip(_SLOT_WORDS, words):
        ctypes.c_void_p.from_address(id(cls) + i * _WORD).value = word
    ctypes.pythonapi.PyType_Modified(ctypes.py_object(cls))


class Side(differential.Side):
    def __init__(self, module, host, pristine):
        super().__init__(module)
        self.host = host
        self.pristine = pristine  # {(ns, name): object or _MISSING} before any case
        self.functions = _functions(module)
        self.closed = False
        self.original_code = {n: f.__code__ for n, f in self.functions.items()
                              if hasattr(f, "__code__")}


def _namespace(side, ns):
    return vars(side.module) if ns == "timecode" else vars(NAMESPACES[ns])


def _class(side, name):
    return side.own["Timecode"] if name == "Timecode" else LIBRARY_CLASSES[name]


def _binding(side, spec, label, before):
    """The object a BINDING stands for; `before` is what it replaces."""
    kind = spec[0]
    if kind == "delete":
        return _MISSING
    if kind == "value":
        return value(spec[1], side)
    if kind == "raise":
        def raiser(*args, **kwargs):
            side.log.append(("called", label))
            raise differential.EXCEPTIONS[spec[1]](f"raised by {label}")
        return raiser
    if kind == "builtin":
        return vars(builtins)[spec[1]]
    if kind == "wrap":
        if before is _MISSING:
            return _MISSING
        if not callable(before) or _isinstance(before, _type) and label.endswith("Fraction"):
            return before
        def wrapper(*args, **kwargs):
            side.log.append(("called", label, _len(args), sorted(kwargs)))
            return before(*args, **kwargs)
        return wrapper
    if kind == "property":
        result = spec[1]
        def getter(self):
            side.log.append(("property", label))
            return value(result, side)
        return property(getter)
    if kind == "method":
        result = spec[1]
        def method(*args, **kwargs):
            side.log.append(("method", label, _len(args)))
            return value(result, side)
        return method
    if kind == "new":
        def new(cls, *args, **kwargs):
            side.log.append(("new", label, _len(args), sorted(kwargs)))
            return object.__new__(cls)
        return staticmethod(new)
    raise ValueError(f"unknown binding {spec!r}")


def _name_binding(side, ns, name, binding):
    """What a "name" change binds NAME of namespace NS to."""
    if binding[0] == "original":
        return side.own.get(name, _MISSING) if ns == "timecode" else \
            side.pristine.get((ns, name), _MISSING)
    before = _namespace(side, ns).get(name, _MISSING)
    if before is _MISSING and ns != "builtins":
        before = vars(builtins).get(name, _MISSING)
    return _binding(side, binding, f"{ns}.{name}", before)


def apply_change(side, change):
    kind = change[0]
    host = side.host
    if kind == "name":
        _, ns, name, binding = change
        host.set_item(_namespace(side, ns), name, _name_binding(side, ns, name, binding))
    elif kind in ("defaults", "kwdefaults"):
        _, fn, spec = change
        if spec is None:
            new = None
        elif kind == "defaults":
            new = tuple(value(v, side) for v in spec)
        else:
            new = {k: value(v, side) for k, v in spec.items()}
        host.set_attr(side.functions[fn], f"__{kind}__", new)
    elif kind == "code":
        _, fn, which = change
        code = side.original_code[fn] if which == "original" else _other_code(fn)
        host.set_attr(side.functions[fn], "__code__", code)
    elif kind == "module_class":
        module = NAMESPACES[change[1]]

        class LoggingModule(types.ModuleType):
            def __getattribute__(self, name):
                side.log.append(("module attribute", change[1], name))
                return types.ModuleType.__getattribute__(self, name)

        host.set_attr(module, "__class__", LoggingModule)
    elif kind in ("attr", "patch"):
        _, cls_name, name, spec = change
        cls = _class(side, cls_name)
        if spec[0] == "original":
            new = side.pristine.get((cls_name, name), _MISSING)
        else:
            new = _binding(side, spec, f"{cls_name}.{name}", vars(cls).get(name, _MISSING))
        old = _own_attr(cls, name)
        host.set_attr(cls, name, new)
        if kind == "patch":
            side.log.append(("patched", _hot_calls(side)))
            host.set_attr(cls, name, old)
    elif kind == "annotations":
        cls = _class(side, change[1])
        host.undo.append(("attr", cls, "__annotations__", _own_attr(cls, "__annotations__")))
        _getattr(cls, "__annotations__", None)
    elif kind == "reload":
        mapping = vars(re)
        saved = _dict(mapping)
        for key in saved:
            host.undo.append(("item", mapping, key, saved[key]))
        importlib.reload(re)
        for key in mapping:
            if key not in saved:
                host.undo.append(("item", mapping, key, _MISSING))
    elif kind == "other_key":
        _, ns, what = change
        host.set_item(_namespace(side, ns), 1, "other" if what == "add" else _MISSING)
    elif kind == "nested":
        _, ns, name, outer, inner = change
        mapping = _namespace(side, ns)
        before = mapping.get(name, _MISSING)
        outer_value = _name_binding(side, ns, name, outer)
        inner_value = _name_binding(side, ns, name, inner)
        host.set_item(mapping, name, before)  # the undo entry, first
        if _MISSING in (before, outer_value, inner_value):
            # CPython's dict does not survive a watcher that adds or deletes
            # the key it is told of (the key ends up twice): only rebindings.
            host.set_item(mapping, name, outer_value)
            return
        # The outer write releases the value it found once more, after the
        # watcher has replaced it, and overwrites the watcher's without
        # releasing it: one reference is given back for the one it found.
        if inner_value is not before:
            _incref(before)
        with _host_dict_watcher(mapping, lambda: _nested(side, mapping, name, inner_value)):
            mapping[name] = outer_value
    else:
        raise ValueError(f"unknown change {change!r}")


def _hot_calls(side):
    """The module's functions called as a host would between its own steps; what
    they gave, for the log."""
    found = []
    for name, args in (("frames_to_tc", (1800, 30, True)), ("tc_to_frames", ("01:00:00;00", 30)),
                       ("nominal_rate", (FRACTION(30000, 1001),)),
                       ("is_drop_capable", (FRACTION(30000, 1001),))):
        found.append(differential._attempt(lambda n=name, a=args: side.own[n](*a)))
    return found


_DICT_WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                 ctypes.c_void_p)


class _host_dict_watcher:
    """A dict watcher of the host's own on `mapping` (its id above the
    module's), whose callback runs `body` once, at the first event."""

    def __init__(self, mapping, body):
        self.mapping, self.body, self.armed = mapping, body, [True]
        api = ctypes.pythonapi
        self.add, self.clear = api.PyDict_AddWatcher, api.PyDict_ClearWatcher
        self.watch = api.PyDict_Watch
        self.add.argtypes, self.add.restype = [_DICT_WATCHER], ctypes.c_int
        self.clear.argtypes, self.clear.restype = [ctypes.c_int], ctypes.c_int
        self.watch.argtypes, self.watch.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int

    def _event(self, *args):
        if self.armed:
            self.armed.clear()
            try:
                self.body()
            except BaseException as exc:  # noqa: BLE001  (logged: the write goes on)
                self.failed = exc
        return 0

    def __enter__(self):
        self.callback = _DICT_WATCHER(self._event)
        self.id = self.add(self.callback)
        self.watch(self.id, self.mapping)
        return self

    def __exit__(self, *exc):
        self.clear(self.id)
        return False


def _nested(side, mapping, name, value):
    mapping[name] = value
    side.log.append(("during a report", _hot_calls(side)))


_incref = ctypes.pythonapi.Py_IncRef
_incref.argtypes, _incref.restype = [ctypes.py_object], None


def pristine_state():
    found = {}
    for ns, names in NAMES.items():
        if ns == "timecode":
            continue
        mapping = vars(NAMESPACES[ns])
        for name in names:
            found[(ns, name)] = mapping.get(name, _MISSING)
    for cls_name, cls in LIBRARY_CLASSES.items():
        for name in CLASS_ATTRS[cls_name]:
            found[(cls_name, name)] = vars(cls).get(name, _MISSING)
    for name in CLASS_ATTRS["Timecode"]:
        found[("Timecode", name)] = _MISSING  # filled per side: see run_route
    return found


class _Finaliser:
    def __init__(self, side, label, held, change):
        self.side, self.label, self.held, self.change = side, label, held, change

    def __repr__(self):
        return self.label

    def __del__(self):
        if self.side.closed:
            return
        self.side.log.append(("finalised", self.label))
        apply_change(self.side, self.change)


def value(spec, side):
    if spec[0] == "fin":
        return _Finaliser(side, side.label("fin"), value(spec[1], side), spec[2])
    return differential.value(spec, side)


# ---- Running a case on one side ---------------------------------------------------

def _state(obj):
    try:
        return {k: differential.canonical(v) for k, v in _dict(vars(obj)).items()}
    except Exception as exc:  # noqa: BLE001
        return ["no state", _type(exc).__name__]


def _sub_class(side):
    cls = side.own["Timecode"]
    if "sub" not in side.__dict__:
        side.sub = _type("SubTimecode", (cls,), {})
    return side.sub


def run_route(case, module, pristine):
    host = Host()
    side = Side(module, host, pristine)
    for name in CLASS_ATTRS["Timecode"]:
        pristine[("Timecode", name)] = vars(side.own["Timecode"]).get(name, _MISSING)
    outcome = []
    marks = []  # the log's length after each outcome
    current = []
    functions = dict(side.own)
    namespace = vars(module)
    saved = _dict(namespace)
    try:
        with differential.noting_warnings(side.log):
            args = [value(a, side) for a in case["args"]]
            kwargs = {k: value(v, side) for k, v in case.get("kwargs", {}).items()}
            fn = namespace[case["call"]]
            for name, spec in case.get("rebind", []):
                differential.rebind(side, name, spec)
            for change in case.get("host", []):
                outcome.append(differential._attempt(lambda c=change: apply_change(side, c)))
                marks.append(_len(side.log))

            def call():
                made = fn(*args, **kwargs)
                if case["call"] == "Timecode":
                    current.append(made)
                return made

            outcome.append(differential._attempt(call))
            marks.append(_len(side.log))
            for step in case.get("steps", []):
                outcome.append(_run_step(side, step, current, functions))
                marks.append(_len(side.log))
                if current:
                    outcome.append(["state", _state(current[-1])])
                    marks.append(_len(side.log))
        return {"outcome": outcome, "log": [_list(e) for e in side.log], "marks": marks}
    finally:
        current.clear()
        gc.collect()  # finalisers of cycles run now, on this side
        side.closed = True
        host.restore()
        for key in _list(namespace):
            if key not in saved:
                del namespace[key]
        for key, v in saved.items():
            if namespace.get(key, _MISSING) is not v:
                namespace[key] = v


def _run_step(side, step, current, functions):
    kind = step[0]
    if kind == "host":
        return differential._attempt(lambda: apply_change(side, step[1]))
    if kind == "fn":
        return differential._attempt(
            lambda: functions[step[1]](*[value(v, side) for v in step[2]]))
    if kind == "make":
        def make():
            made = functions["Timecode"](*[value(v, side) for v in step[1]])
            current.append(made)
            return made
        return differential._attempt(make)
    if not current:
        return ["no instance"]
    obj = current[-1]
    if kind == "call":
        return differential._attempt(lambda: obj(value(step[1], side)))
    if kind == "call_kw":
        return differential._attempt(lambda: obj(frame=value(step[1], side)))
    if kind == "init":
        cls = functions["Timecode"]
        return differential._attempt(
            lambda: cls.__init__(obj, *[value(v, side) for v in step[1]]))
    if kind == "set":
        return differential._attempt(lambda: _setattr(obj, step[1], value(step[2], side)))
    if kind == "del":
        return differential._attempt(lambda: _delattr(obj, step[1]))
    if kind == "set_class":
        target = _sub_class(side) if step[1] == "sub" else functions["Timecode"]
        return differential._attempt(lambda: _setattr(obj, "__class__", target))
    raise ValueError(f"unknown step {step!r}")


# ---- Comparing the routes ------------------------------------------------------------

class Routes:
    def __init__(self, reference_module):
        self.unshield = shield_re()
        self.shortcuts = shortcut_module
        self.reference = reference_module
        self.pristine = pristine_state()
        self.classes = [shortcut_module.Timecode, reference_module.Timecode, FRACTION,
                        RATIONAL, ABCMETA]
        self.words = [_slot_words(c) for c in self.classes]
        self.state = HostState([shortcut_module, reference_module], self.classes)
        self.caches = AbcCaches()

    def run(self, case, module):
        # What an abstract class's __subclasscheck__ does, and so what a
        # host's wrapper of it logs, depends on the subclasses it still has
        # (classes earlier cases made, which a collection may remove between
        # the two routes) and on its caches. Each route starts with no dead
        # classes and the same caches.
        gc.collect()
        self.caches.rebuild(empty=case.get("abc_caches") == "empty")
        try:
            return run_route(case, module, self.pristine)
        finally:
            for cls, words in zip(self.classes, self.words):
                repair_slots(cls, words)
            left = self.state.leftover()
            if left:
                raise HarnessFailure("state left changed after a route: " + "; ".join(left[:20]))

    def close(self):
        """re's modules as they were (shield_re)."""
        self.unshield()

    def compare(self, case):
        """None when the routes agree, else both outcomes."""
        self.caches.take()
        try:
            # re's caches are below re.split, no part of a case: each route
            # starts from them as they were, the module's pattern in them
            # (compiled here, under the standard builtins), so that a pattern
            # the first compiles (under flags a case gives split, which may
            # warn: re.TEMPLATE) is compiled by the second too.
            RE_SPLIT("[:;.,]", "")
            caches = [(c, _dict(c)) for c in (re._cache, _getattr(re, "_cache2", None))
                      if _isinstance(c, _dict)]
            got = self.run(case, self.shortcuts)
            for cache, before in caches:
                cache.clear()
                cache.update(before)
            expected = self.run(case, self.reference)
        finally:
            gc.collect()
            self.caches.rebuild()
        if agree(got, expected):
            return None
        return {"expected": expected, "got": got}


def _segments(found):
    start = 0
    for mark in found["marks"]:
        yield found["log"][start:mark]
        start = mark
    yield found["log"][start:]


def agree(a, b):
    """Same outcomes, and the same log for each of them; where an outcome is
    the recursion limit, only as far as both logs go (how many levels ran
    before the limit is the interpreter's business)."""
    if a["outcome"] != b["outcome"] or len(a["marks"]) != len(b["marks"]):
        return False
    recursion = ["raised", "RecursionError"]
    for i, (x, y) in enumerate(zip(_segments(a), _segments(b))):
        if i < len(a["outcome"]) and a["outcome"][i] == recursion:
            n = min(len(x), len(y))
            x, y = x[:n], y[:n]
        if x != y:
            return False
    return True


def case_name(case):
    return differential.case_name(case)


def save(case, note=None):
    return differential.save(case, note, directory=CORPUS)


def corpus():
    return differential.corpus(CORPUS)


def describe(difference):
    """The outcomes first, then where the logs part."""
    expected, got = difference["expected"], difference["got"]
    first = next((i for i, (a, b) in enumerate(zip(expected["log"], got["log"])) if a != b),
                 min(len(expected["log"]), len(got["log"])))
    summary = {
        "expected outcome": expected["outcome"], "got outcome": got["outcome"],
        "log lengths (expected, got)": [len(expected["log"]), len(got["log"])],
        "logs part at": first,
        "expected log from there": expected["log"][first:first + 5],
        "got log from there": got["log"][first:first + 5],
    }
    return json.dumps(summary, default=_repr)[:6000]
