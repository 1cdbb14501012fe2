"""Differential runs of vadid.timecode against the tests' plain-Python reading
of the module (tests/timecode/reference.py).

A case is plain JSON data, so that a failing one can be kept in the corpus
and replayed without the generator:

    {"call": "frames_to_tc", "args": [VALUE, ...], "kwargs": {"drop": VALUE},
     "frames": [VALUE, ...],             # Timecode only: calls of the instance
     "rebind": [[NAME, TARGET], ...]}    # done before the call, on each side

The case is built afresh for each side, against that side's module, and run
there; the outcome is the result (its type and value) or the exception (its
type and message), together with the log of every dunder, method and
rebound function that the case's own objects saw, in order. The two sides
must agree on all of it.

VALUE is one of
    ["int", HEX]  ["float", HEX_OR_NAME]  ["str", TEXT]  ["bytes", HEX]
    ["bool", B]  ["none"]  ["fraction", HEX, HEX]  ["decimal", TEXT]
    ["sub", BASE, VALUE, {DUNDER: ACT}]     a subclass of int, float, str or
                                            Fraction holding VALUE
    ["obj", {DUNDER: ACT}]                  a plain object
ACT is what the dunder does after noting its call:
    ["base"]                the base class's own method (a plain object:
                            returns NotImplemented)
    ["raise", EXC]          raises EXC("raised by DUNDER")
    ["const", VALUE]        returns VALUE
    ["rebind", NAME, TARGET, ACT]   rebinds NAME in the module, then ACT
TARGET is what a module name is bound to:
    ["own", NAME]           the side's own function or class NAME
    ["func", VALUE]         a function returning VALUE, noting its call
    ["delete"]              the name removed
    ["re", [TEXT, ...]]     an object whose split() returns those pieces
    ["type", "float"|"int"|"Decimal"|"Fraction"]
"""

import contextlib
import decimal
import fractions
import hashlib
import importlib.util
import json
import math
import os
import re
import warnings

import vadid.timecode as native

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
REFERENCE_PATH = os.path.join(os.path.dirname(HERE), "timecode", "reference.py")

FUNCTIONS = ["nominal_rate", "is_drop_capable", "_drop_count", "tc_to_frames", "frames_to_tc",
             "Timecode"]
NAMES = FUNCTIONS + ["re", "Fraction", "round"]
EXCEPTIONS = {e.__name__: e for e in
              (ValueError, TypeError, ZeroDivisionError, RuntimeError, KeyError, OverflowError,
               AttributeError)}
TYPES = {"float": float, "int": int, "Decimal": decimal.Decimal, "Fraction": fractions.Fraction}
BASES = {"int": int, "float": float, "str": str, "Fraction": fractions.Fraction}


# ---- The reference -----------------------------------------------------------

def _load(name, source):
    spec = importlib.util.spec_from_loader(name, loader=None, origin=REFERENCE_PATH)
    module = importlib.util.module_from_spec(spec)
    module.__file__ = REFERENCE_PATH
    exec(compile(source, REFERENCE_PATH, "exec"), module.__dict__)
    return module


def _source():
    with open(REFERENCE_PATH) as fh:
        return fh.read()


reference = _load("timecode_reference", _source())


# ---- Building a case's objects for one side ------------------------------------

class Side:
    """One side of a run: its module, the log of what the case's objects saw."""

    def __init__(self, module):
        self.module = module
        self.own = dict(vars(module))  # as the module body left it
        self.log = []
        self.count = 0

    def label(self, kind):
        self.count += 1
        return f"{kind}#{self.count}"


def value(spec, side):
    kind = spec[0]
    if kind == "int":
        return int(spec[1], 16)
    if kind == "float":
        return float.fromhex(spec[1]) if spec[1] not in ("nan", "inf", "-inf") else float(spec[1])
    if kind == "str":
        return spec[1]
    if kind == "bytes":
        return bytes.fromhex(spec[1])
    if kind == "bool":
        return bool(spec[1])
    if kind == "none":
        return None
    if kind == "fraction":
        return fractions.Fraction(int(spec[1], 16), int(spec[2], 16))
    if kind == "decimal":
        return decimal.Decimal(spec[1])
    if kind == "sub":
        return _subclass(spec[1], value(spec[2], side), spec[3], side)
    if kind == "obj":
        return _plain(spec[1], side)
    raise ValueError(f"unknown value {spec!r}")


def target(spec, side, name):
    kind = spec[0]
    if kind == "own":
        return side.own[spec[1]]
    if kind == "func":
        result = spec[1]

        def rebound(*args, **kwargs):
            side.log.append(("called", name, len(args), sorted(kwargs)))
            return value(result, side)

        return rebound
    if kind == "re":
        pieces = list(spec[1])

        class FakeRe:
            @staticmethod
            def split(pattern, text):
                side.log.append(("re.split", pattern))
                return list(pieces)

        return FakeRe
    if kind == "type":
        return TYPES[spec[1]]
    raise ValueError(f"unknown target {spec!r}")


def rebind(side, name, spec):
    namespace = vars(side.module)
    if spec[0] == "delete":
        namespace.pop(name, None)
    else:
        namespace[name] = target(spec, side, name)


def _act(side, label, dunder, act, base):
    """The body of one overridden dunder."""

    def method(self, *args):
        side.log.append((label, dunder))
        return _perform(side, label, dunder, act, base, self, args)

    method.__name__ = dunder
    return method


def _perform(side, label, dunder, act, base, obj, args):
    kind = act[0]
    if kind == "base":
        if base is None:
            return NotImplemented
        return getattr(base, dunder)(obj, *args)
    if kind == "raise":
        raise EXCEPTIONS[act[1]](f"raised by {label}.{dunder}")
    if kind == "const":
        return value(act[1], side)
    if kind == "rebind":
        rebind(side, act[1], act[2])
        return _perform(side, label, dunder, act[3], base, obj, args)
    raise ValueError(f"unknown act {act!r}")


def _subclass(base_name, held, dunders, side):
    base = BASES[base_name]
    label = side.label(base_name)
    members = {d: _act(side, label, d, act, base) for d, act in dunders.items()}
    if "__repr__" not in dunders:
        members["__repr__"] = lambda self: label
    if "__hash__" not in members:
        members["__hash__"] = base.__hash__
    cls = type(f"Sub{base_name}", (base,), members)
    if base is fractions.Fraction:
        held = fractions.Fraction(held) if isinstance(held, (int, fractions.Fraction)) else \
            fractions.Fraction(0)
        return cls(held.numerator, held.denominator)
    try:
        return cls(held)
    except (TypeError, ValueError, OverflowError):
        return cls()


def _plain(dunders, side):
    label = side.label("obj")
    members = {d: _act(side, label, d, act, None) for d, act in dunders.items()}
    if "__repr__" not in dunders:
        members["__repr__"] = lambda self: label
    return type("Obj", (), members)()


# ---- Running and comparing ------------------------------------------------------

def canonical(obj):
    """A comparable form of a result; equal forms mean the same result."""
    t = type(obj)
    if t is bool or obj is None:
        return [t.__name__, obj]
    if t is int:
        return ["int", hex(obj)]
    if t is str:
        return ["str", obj]
    if t is float:
        return ["float", repr(obj) if math.isnan(obj) else obj.hex()]
    if t is fractions.Fraction:
        return ["Fraction", hex(obj.numerator), hex(obj.denominator)]
    if t.__name__ == "Timecode":
        return ["Timecode", {k: canonical(v) for k, v in vars(obj).items()}]
    try:
        # repr() may give a str subclass, whose own == would decide the
        # comparison of the forms: its text, as an exact str, is compared.
        text = _str.__str__(repr(obj))
    except Exception as exc:  # a hostile repr
        text = f"<repr raised {type(exc).__name__}>"
    return [t.__name__, text]


# Where the module's own texts stand in for Python's: argument binding fails
# with the module's fixed messages, and its functions are of its own type.
_BINDING = re.compile(
    r"^(?:\w+\.)*(?P<name>\w+)\(\) (?:missing \d+ required|takes (?:exactly |at least |at most "
    r"|from \d+ to )?\d+ positional|got an unexpected keyword|got multiple values|keywords must be)")


def _message(exc):
    text = str(exc)
    if type(exc) is TypeError:
        binding = _BINDING.match(text)
        if binding:
            return f"binding error of {binding['name']}()"
    return text.replace("'vadid.native_function'", "'function'")


_str = str  # a case may rebind the builtins' names


@contextlib.contextmanager
def noting_warnings(log):
    """Every warning raised in the block is noted in `log`, in order, and
    shown nowhere else: what a case provokes (a `__float__` that returns a
    float subclass gives a DeprecationWarning) is part of what it did, and
    both sides must raise the same warnings at the same steps. A
    ResourceWarning is left out: it comes from whatever object garbage
    collection happens to release during the case (a file another test left
    open), when the interpreter decides, not from the case."""
    with warnings.catch_warnings():
        warnings.simplefilter("always")

        def note(message, category, filename, lineno, file=None, line=None):
            if issubclass(category, ResourceWarning):
                return
            log.append(("warning", category.__name__, _str(message)))

        warnings.showwarning = note
        yield


def _attempt(call):
    try:
        return ["ok", canonical(call())]
    except RecursionError:
        # Where in a cycle the limit is reached, and so the message's
        # ending, is the interpreter's business.
        return ["raised", "RecursionError"]
    except Exception as exc:
        return ["raised", type(exc).__name__, _message(exc)]


def run_side(case, module):
    """The outcome of `case` on one module, whose namespace is restored after."""
    side = Side(module)
    namespace = vars(module)
    saved = dict(namespace)
    split = re.split
    # The host holds the function it calls, as `from ... import` gives it.
    fn = namespace[case["call"]]
    made = []

    def call():
        made.append(fn(*args, **kwargs))
        return made[0]

    try:
        with noting_warnings(side.log):
            for name, spec in case.get("rebind", []):
                rebind(side, name, spec)
            args = [value(a, side) for a in case["args"]]
            kwargs = {k: value(v, side) for k, v in case.get("kwargs", {}).items()}
            outcome = [_attempt(call)]
            if made and case["call"] == "Timecode":
                for frame in case.get("frames", []):
                    frame_value = value(frame, side)
                    outcome.append(_attempt(lambda frame_value=frame_value: made[0](frame_value)))
        return {"outcome": outcome, "log": [list(e) for e in side.log]}
    finally:
        re.split = split
        for key in list(namespace):
            if key not in saved:
                del namespace[key]
        for key, v in saved.items():
            if namespace.get(key, _MISSING) is not v:
                namespace[key] = v


_MISSING = object()


def _cut(found, length):
    # A call stopped by the recursion limit: how many steps ran before it is
    # the depth, which is the interpreter's business; the steps must agree.
    return {"outcome": found["outcome"], "log": found["log"][:length]}


def agree(a, b):
    recursion = ["raised", "RecursionError"]
    if recursion in a["outcome"] or recursion in b["outcome"]:
        length = min(len(a["log"]), len(b["log"]))
        return _cut(a, length) == _cut(b, length)
    return a == b


def compare(case):
    """None when both sides agree; else a dict of what each side did."""
    expected = run_side(case, reference)
    got = run_side(case, native)
    if agree(got, expected):
        return None
    return {"expected": expected, "got": got}


# ---- The corpus --------------------------------------------------------------------

def case_name(case):
    text = json.dumps(case, sort_keys=True)
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def save(case, note=None, directory=CORPUS):
    """Keeps a failing case in the corpus `directory`; returns its path."""
    os.makedirs(directory, exist_ok=True)
    entry = {"case": case}
    if note:
        entry["note"] = note
    path = os.path.join(directory, case_name(case) + ".json")
    if not os.path.exists(path):
        with open(path, "w") as fh:
            json.dump(entry, fh, ensure_ascii=True)
            fh.write("\n")
    return path


def corpus(directory=CORPUS):
    """(name, entry) of every case kept in the corpus `directory`."""
    if not os.path.isdir(directory):
        return []
    found = []
    for name in sorted(os.listdir(directory)):
        if name.endswith(".json"):
            with open(os.path.join(directory, name)) as fh:
                found.append((name, json.load(fh)))
    return found


def describe(difference):
    return json.dumps({k: difference[k] for k in ("expected", "got")}, indent=1)[:4000]



def check(case):
    """Fails on a mismatch, keeping the case (as Hypothesis has shrunk it) in
    the corpus."""
    difference = compare(case)
    if difference is None:
        return None
    from hypothesis.control import current_build_context

    try:
        final = current_build_context().is_final
    except Exception:  # outside a Hypothesis run
        final = True
    if final:
        path = save(case)
        raise AssertionError(f"mismatch kept in {path}:\n{describe(difference)}")
    raise AssertionError(describe(difference))
