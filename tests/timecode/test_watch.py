"""The module's lookups of its own names remember their answers, and its
shortcuts rest on facts, through one dict watcher (over its namespace, the
builtins and the standard modules it reads). Without it, because other extensions hold every
watcher id, the import
succeeds and every call gives what it gives with the watch in place: only the
speed may differ. (Other code that unwatches with the module's own watcher id
is assumed not to exist: it would have to find the id first.)

Each mode runs in a fresh interpreter: the watcher is taken, or not, when
the module body runs."""

import sys

import pytest
from helpers import OUTCOME_OF, PYTHON_CALLS_OF, run_fresh
from route import SHORTCUTS

# One dict watcher under the lookups and the shortcuts alike.
OWN_IDS = 1

SCRIPT = """
import _testcapi, json, re, sys

mode = sys.argv[1]

def free_watcher_ids():
    taken = []
    try:
        while True:
            taken.append(_testcapi.add_dict_watcher(0))
    except RuntimeError:
        pass
    return taken

before = free_watcher_ids()
if mode != "exhausted":
    for i in before:
        _testcapi.clear_dict_watcher(i)
import vadid.timecode as m
if mode == "exhausted":
    own = []
else:
    after = free_watcher_ids()
    for i in after:
        _testcapi.clear_dict_watcher(i)
    own = sorted(set(before) - set(after))

def outcome(call):
    try:
        r = call()
    except Exception as exc:
        return ["raised", type(exc).__name__, str(exc)]
    return [type(r).__name__, repr(r)]

F = m.Fraction
t = m.Timecode(F(30000, 1001), "01:00:00;00")
CALLS = [
    lambda: m.frames_to_tc(1800, 30, True),
    lambda: m.frames_to_tc(1800, 25),
    lambda: m.tc_to_frames("01:00:00;00", 30),
    lambda: m.tc_to_frames("01:02:03:04", 25),
    lambda: t(1800),
    lambda: m.Timecode(F(60000, 1001), "00:10:00;00")(7),
    lambda: m.Timecode(25, "00:00:01:00")(3),
    lambda: m.is_drop_capable(F(30000, 1001)),
    lambda: m.nominal_rate(F(30000, 1001)),
    lambda: m._drop_count(30),
]
runs = []

def run():
    runs.append([outcome(c) for c in CALLS])

class FakeRe:
    @staticmethod
    def split(pattern, text):
        return ["0", "0", "1", "5"]

MISSING = object()
REBINDINGS = [
    ("_drop_count", lambda nominal: 3),
    ("frames_to_tc", lambda n, nominal, drop=False: "formatted %r %r %r" % (n, nominal, drop)),
    ("tc_to_frames", lambda tc, nominal: 42),
    ("nominal_rate", lambda fps: 50),
    ("is_drop_capable", lambda fps: False),
    ("Fraction", lambda value: F(value) + 1),
    ("re", FakeRe),
    ("_drop_count", MISSING),
    ("frames_to_tc", MISSING),
]

run()  # whatever the module remembers between calls is now in place
run()
for name, value in REBINDINGS:
    saved = vars(m)[name]
    if value is MISSING:
        del vars(m)[name]
    else:
        vars(m)[name] = value
    run()
    vars(m)[name] = saved
    run()
split = re.split
re.split = FakeRe.split
run()
re.split = split
run()

# Writes to names no shortcut reads (the REPL sets builtins._ after every
# statement) change nothing; a name some shortcut reads, written right after
# one, is seen, also under a key equal to it but not the same object.
import builtins
import fractions
writes = []
builtins._ = 1
vars(m)["unrelated"] = 2
run()
writes.append(runs.pop())
for ns, name, value in [
    (vars(m), "_drop_count", lambda nominal: 3),
    (vars(fractions), "isinstance", lambda obj, cls: False),
]:
    saved = ns.get(name, MISSING)
    key = "".join(name)
    builtins._ = 2
    ns[key] = value
    run()
    builtins._ = 3
    if saved is MISSING:
        del ns[key]
    else:
        ns[key] = saved
    run()
    writes.extend([runs.pop(-2), runs.pop()])
print(json.dumps({"own_ids": len(own), "runs": runs, "writes": writes}))
"""


@pytest.fixture(scope="module")
def watched(tmp_path_factory):
    return run_fresh(SCRIPT, tmp_path_factory.mktemp("watched"), "watched")


def test_rebindings_are_seen(watched):
    assert watched["own_ids"] == OWN_IDS
    runs = watched["runs"]
    first = runs[0]
    # Every rebinding changes some result, and every restore brings them back.
    changed = runs[2::2]
    restored = runs[3::2] + [runs[1]]
    assert all(r == first for r in restored)
    assert all(r != first for r in changed)
    unrelated, drop_count, restored, isinstance_shadow, restored_too = watched["writes"]
    assert unrelated == restored == restored_too == first
    assert drop_count != first
    assert isinstance_shadow != first


def test_same_results_without_the_watch(tmp_path, watched):
    found = run_fresh(SCRIPT, tmp_path, "exhausted")
    assert found["own_ids"] == 0
    assert found["runs"] == watched["runs"]
    assert found["writes"] == watched["writes"]


# The guards of the standard Fraction's and re's Python functions rest on a
# function watcher while none of them has been changed; without one (every id
# taken) they compare, with the same results.
FUNCTION_SCRIPT = """
import _testcapi, json, re, sys
from fractions import Fraction

def quiet(*args):
    return None

if sys.argv[1] == "exhausted":
    try:
        while True:
            _testcapi.add_func_watcher(quiet)
    except RuntimeError:
        pass
import vadid.timecode as m

def outcome(call):
    try:
        return repr(call())
    except Exception as exc:
        return type(exc).__name__

CALLS = [
    lambda: m.Timecode(25).fps,
    lambda: m.nominal_rate(Fraction(30000, 1001)),
    lambda: m.is_drop_capable(Fraction(30000, 1001)),
    lambda: m.tc_to_frames("01:00:00;00", 30),
]
runs = [[outcome(c) for c in CALLS]]
for target, attribute, value in [
    (Fraction.__new__, "__defaults__", (0, 7)),
    (Fraction.numerator.fget, "__code__", (lambda self: 60000).__code__),
    (re.split, "__code__", (lambda pattern, string, maxsplit=0, flags=0: ["1", "2", "3", "4"]).__code__),
]:
    saved = getattr(target, attribute)
    setattr(target, attribute, value)
    runs.append([outcome(c) for c in CALLS])
    setattr(target, attribute, saved)
    runs.append([outcome(c) for c in CALLS])
print(json.dumps(runs))
"""


def test_changed_library_functions_are_seen_with_or_without_a_function_watcher(tmp_path):
    watched = run_fresh(FUNCTION_SCRIPT, tmp_path, "watched")
    first = watched[0]
    assert all(run != first for run in watched[1::2])
    assert all(run == first for run in watched[2::2])
    assert run_fresh(FUNCTION_SCRIPT, tmp_path, "exhausted") == watched


# Host code that runs inside a write to a namespace the module reads, before
# the write lands: a dict watcher of the host's own, taken after the module's
# (CPython calls watchers in increasing id order, so the module has heard of
# the write). Calls made from it see the old binding, as plain Python would;
# once the write has landed, later calls must see the new one, however the
# module checked its bindings during the write. Each write is also undone,
# with the host's watcher calling again.
# What both in-flight scripts share: the module and its plain reading, and a
# host watcher's body that, while armed, runs the script's hot_calls on both
# once and keeps what they gave. It never lets an exception out (that would
# be reported as unraisable, not raised).
IN_FLIGHT_COMMON = """
import ctypes, json, sys
sys.path.insert(0, sys.argv[1])
import reference
import vadid.timecode as m

plain = reference.fresh()
api = ctypes.pythonapi
armed = []
seen = []


def outcome(call):
    try:
        return repr(call())
    except Exception as exc:
        return [type(exc).__name__, str(exc)]


def run_armed():
    try:
        if armed:
            armed.clear()
            seen.append([hot_calls(m), hot_calls(plain)])
    except BaseException:
        seen.append("the host's watcher failed")
    return 0


# A watcher of the host's own through the C API's Py{kind}_* functions
# ("Dict" or "Type"), its callback a ctypes function the caller keeps,
# watching `objects`; returns what takes it away again.
def host_watcher(kind, callback, objects):
    add = getattr(api, f"Py{kind}_AddWatcher")
    add.argtypes, add.restype = [type(callback)], ctypes.c_int
    watch, unwatch, clear = (getattr(api, f"Py{kind}_{n}") for n in ("Watch", "Unwatch", "ClearWatcher"))
    for f in (watch, unwatch):
        f.argtypes, f.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int
    clear.argtypes, clear.restype = [ctypes.c_int], ctypes.c_int
    host_id = add(callback)
    assert host_id >= 0
    for o in objects:
        assert watch(host_id, o) == 0

    def remove():
        for o in objects:
            unwatch(host_id, o)
        clear(host_id)

    return remove
"""

IN_FLIGHT_SCRIPT = IN_FLIGHT_COMMON + """
import builtins

F = m.Fraction
made = {id(mod): mod.Timecode(F(30000, 1001), "01:00:00;00") for mod in (m, plain)}


def hot_calls(mod):
    t = made[id(mod)]
    return [
        outcome(lambda: mod.frames_to_tc(1800, 30, True)),
        outcome(lambda: mod.tc_to_frames("01:00:00;00", 30)),
        outcome(lambda: t(1800)),
        outcome(lambda: vars(mod.Timecode(F(30000, 1001), "01:00:00;00"))),
        outcome(lambda: vars(mod.Timecode(25))),
        outcome(lambda: mod.nominal_rate(F(30000, 1001))),
        outcome(lambda: mod.is_drop_capable(F(30000, 1001))),
    ]


WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                           ctypes.c_void_p)
callback = WATCHER(lambda event, d, key, value: run_armed())
remove_host_watcher = host_watcher("Dict", callback, [vars(m), vars(builtins)])


class FakeRe:
    @staticmethod
    def split(pattern, text):
        return ["0", "0", "1", "5"]


MISSING = object()
SAVED = object()
own = {id(mod): dict(vars(mod)) for mod in (m, plain)}
# (where, name, value): "module" writes vars(m) with the host's watcher armed,
# then the reading's namespace the same way; "builtins" is shared.
WRITES = [
    ("module", "_drop_count", lambda nominal: 3),
    ("module", "_drop_count", SAVED),
    ("module", "frames_to_tc", lambda n, nominal, drop=False: "formatted %r %r" % (n, drop)),
    ("module", "frames_to_tc", SAVED),
    ("module", "tc_to_frames", lambda tc, nominal: 42),
    ("module", "tc_to_frames", SAVED),
    ("module", "Fraction", lambda value: F(value) + 1),
    ("module", "Fraction", SAVED),
    ("module", "re", FakeRe),
    ("module", "re", SAVED),
    ("module", "nominal_rate", lambda fps: 50),
    ("module", "nominal_rate", SAVED),
    # A name gone from the module, then added to builtins, rebound there and
    # deleted: the lookup falls back to builtins.
    ("module", "_drop_count", MISSING),
    ("builtins", "_drop_count", lambda nominal: 5),
    ("builtins", "_drop_count", lambda nominal: 7),
    ("builtins", "_drop_count", MISSING),
    ("module", "_drop_count", SAVED),
]


def write(ns, name, value):
    if value is MISSING:
        del ns[name]
    else:
        ns[name] = value


found = []
try:
    for where, name, value in WRITES:
        before = [hot_calls(m), hot_calls(plain)]
        armed.append(True)
        if where == "module":
            for mod in (m, plain):
                write(vars(mod), name, own[id(mod)][name] if value is SAVED else value)
        else:
            write(vars(builtins), name, value)
        during = seen.pop() if seen else "the host's watcher was not called"
        found.append({"write": [where, name], "before": before, "during": during,
                      "after": [hot_calls(m), hot_calls(plain)]})
finally:
    remove_host_watcher()
print(json.dumps(found))
"""


@pytest.fixture(scope="module")
def in_flight(tmp_path_factory):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    return run_fresh(IN_FLIGHT_SCRIPT, tmp_path_factory.mktemp("in_flight"), here)


def test_calls_during_a_write_see_the_old_binding(in_flight):
    # What the reading gave before the write (the module's own answers may
    # already differ there, when the previous write was missed).
    differ = [row["write"] for row in in_flight
              if row["during"] != [row["before"][1], row["before"][1]]]
    assert differ == []


def test_calls_after_a_write_see_the_new_binding(in_flight):
    assert all(row["after"][1] != row["before"][1] for row in in_flight)
    missed = [row["write"] for row in in_flight if row["after"][0] != row["after"][1]]
    assert missed == []


# The same for a change to a class the module relies on: a type watcher of the
# host's own, taken after the module's, runs the calls while the interpreter
# is still telling watchers of the change (the class's dict already written,
# its version tag not yet cleared). The class is shared by the module and the
# reading, so each write is made once.
TYPE_IN_FLIGHT_SCRIPT = IN_FLIGHT_COMMON + """
import numbers
from fractions import Fraction

F = Fraction


def hot_calls(mod):
    return [
        outcome(lambda: vars(mod.Timecode(F(30000, 1001), "01:00:00;00"))),
        outcome(lambda: mod.nominal_rate(F(30000, 1001))),
        outcome(lambda: mod.is_drop_capable(F(30000, 1001))),
        outcome(lambda: vars(mod.Timecode(25))),
    ]


WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
callback = WATCHER(lambda type_: run_armed())
remove_host_watcher = host_watcher("Type", callback, [Fraction, numbers.Rational])

denominator = vars(Fraction)["denominator"]
to_float = vars(numbers.Rational)["__float__"]
WRITES = [
    (Fraction, "denominator", property(lambda self: 1001)),
    (Fraction, "denominator", denominator),
    (numbers.Rational, "__float__", lambda self: 15.0),
    (numbers.Rational, "__float__", to_float),
]
found = []
try:
    for cls, name, value in WRITES:
        hot_calls(m)  # the module's checks are made and kept before the write
        before = [hot_calls(m), hot_calls(plain)]
        armed.append(True)
        setattr(cls, name, value)
        during = seen.pop() if seen else "the host's watcher was not called"
        found.append({"write": [cls.__name__, name], "before": before, "during": during,
                      "after": [hot_calls(m), hot_calls(plain)]})
finally:
    remove_host_watcher()
print(json.dumps(found))
"""


def test_calls_after_a_class_change_see_it(tmp_path):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    found = run_fresh(TYPE_IN_FLIGHT_SCRIPT, tmp_path, here)
    assert all(row["during"] != "the host's watcher was not called" for row in found)
    assert all(row["after"][1] != row["before"][1] for row in found)
    missed = [row["write"] for row in found if row["after"][0] != row["after"][1]]
    assert missed == []


# Host code run inside a report that writes the reported place again before
# the outer write lands: a host watcher of the same kind, taken after the
# module's, makes nested writes (the module's own value back among them) and
# may call the module; the outer write lands after it returns. Whatever the
# module saw meanwhile, once it has landed every call must answer as plain
# Python does, and go on doing so through later changes.
NESTED_SCRIPT = IN_FLIGHT_COMMON + """
import re
from fractions import Fraction

kind, case = sys.argv[2], sys.argv[3]
F = Fraction
R = F(30000, 1001)


# The rate model first, on a Fraction made before: no Python code looks the
# class up before them.
def hot_calls(mod):
    return [
        outcome(lambda: mod.is_drop_capable(R)),
        outcome(lambda: mod.nominal_rate(R)),
        outcome(lambda: mod.frames_to_tc(1800, 30, True)),
        outcome(lambda: mod.tc_to_frames("01:02:03:04", 25)),
        outcome(lambda: mod.tc_to_frames("01:00:00;00", 30)),
        outcome(lambda: vars(mod.Timecode(F(30000, 1001), "01:00:00;00"))),
        outcome(lambda: mod.nominal_rate(F(30000, 1001))),
        outcome(lambda: mod.is_drop_capable(F(30000, 1001))),
    ]


inner = []  # what the host's watcher writes before it (maybe) calls


def host_body():
    for target, value in inner:
        target(value)
    if case.endswith(", call"):
        seen.append([hot_calls(m), hot_calls(plain)])
    return 0


def on_event(*args):
    if not armed:
        return 0
    armed.clear()
    try:
        return host_body()
    except BaseException as exc:
        seen.append(repr(exc))
        return 0


rows = []


def compare(label):
    rows.append([label, hot_calls(m), hot_calls(plain)])


if kind == "dict":
    WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                               ctypes.c_void_p)
    callback = WATCHER(on_event)
    remove = host_watcher("Dict", callback, [vars(m), vars(plain)])
    own = {id(mod): mod._drop_count for mod in (m, plain)}
    compare("before")
    for mod in (m, plain):

        def setter(value, mod=mod):
            vars(mod)["_drop_count"] = value

        outer = lambda nominal: 3
        again = outer if case.startswith("same") else (lambda nominal: 5)
        inner[:] = [(setter, again), (setter, own[id(mod)])]
        armed.append(True)
        setter(outer)
    compare("after the outer write")
    for mod in (m, plain):
        vars(mod)["_drop_count"] = own[id(mod)]
    compare("restored")
    for mod in (m, plain):
        vars(mod)["_drop_count"] = lambda nominal: 2
    compare("rebound later")
    for mod in (m, plain):
        vars(mod)["_drop_count"] = own[id(mod)]
    compare("restored later")
    remove()
elif kind == "function":
    CB = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    target_id = id(re.split)
    callback = CB(lambda event, func, value: on_event() if func == target_id else 0)
    add = api.PyFunction_AddWatcher
    add.argtypes, add.restype = [CB], ctypes.c_int
    host_id = add(callback)
    assert host_id >= 0
    attribute = "__defaults__" if re.split.__defaults__ else "__kwdefaults__"
    own = getattr(re.split, attribute)
    broken = (1, 0) if attribute == "__defaults__" else {"maxsplit": 1, "flags": 0}
    setter = lambda value: setattr(re.split, attribute, value)
    compare("before")
    inner[:] = [(setter, broken), (setter, own)]
    armed.append(True)
    setter(broken)
    compare("after the outer write")
    setter(own)
    compare("restored")
    setter(broken)
    compare("rebound later")
    setter(own)
    compare("restored later")
    clear = api.PyFunction_ClearWatcher
    clear.argtypes, clear.restype = [ctypes.c_int], ctypes.c_int
    clear(host_id)
else:
    WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
    callback = WATCHER(lambda type_: on_event())
    remove = host_watcher("Type", callback, [Fraction])
    own = vars(Fraction)["denominator"]
    changed = property(lambda self: 1000)
    setter = lambda value: setattr(Fraction, "denominator", value)
    compare("before")
    inner[:] = [(setter, own)]
    armed.append(True)
    setter(changed)
    # Changed again before anything looks the class up (a lookup gives it a
    # version tag again): this change too must be seen.
    setter(changed)
    compare("rebound later")
    setter(own)
    compare("restored later")
    remove()
print(json.dumps({"rows": rows, "seen": seen}))
"""

NESTED_CASES = [
    ("dict", "other then own, call"),
    ("dict", "same then own, call"),
    ("dict", "other then own, returns"),
    ("function", "broken then own, call"),
    ("type", "own, call"),
]


@pytest.mark.parametrize(("kind", "case"), NESTED_CASES)
def test_nested_writes_during_a_report_leave_no_wrong_answer(tmp_path, kind, case):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    found = run_fresh(NESTED_SCRIPT, tmp_path, here, kind, case)
    assert all(not isinstance(s, str) for s in found["seen"]), found["seen"]
    if case.endswith(", call"):
        assert found["seen"], "the host's watcher was not called"
    wrong = [label for label, native, plain in found["rows"] if native != plain]
    assert wrong == []


# The interpreter's shared resources: free watcher ids of each kind, counted
# through the public API (each taken until none is left, then given back),
# before and after importing both modules. The package takes at most one dict
# and one type watcher id, and no function watcher.
RESOURCES_SCRIPT = """
import ctypes, json, os
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
import re, fractions, numbers, PySide6.QtWidgets

api = ctypes.pythonapi
DICT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                        ctypes.c_void_p)
TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
FUNC = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
KINDS = {"Dict": DICT(lambda *a: 0), "Type": TYPE(lambda *a: 0), "Function": FUNC(lambda *a: 0)}


def free_ids():
    found = {}
    for kind, callback in KINDS.items():
        add, clear = getattr(api, f"Py{kind}_AddWatcher"), getattr(api, f"Py{kind}_ClearWatcher")
        add.argtypes, add.restype = [type(callback)], ctypes.c_int
        clear.argtypes, clear.restype = [ctypes.c_int], ctypes.c_int
        taken = []
        while True:
            try:
                taken.append(add(callback))
            except Exception:
                break
        for i in taken:
            clear(i)
        found[kind] = len(taken)
    return found


before = free_ids()
import vadid.timecode as m
import vadid.splash as s
m.frames_to_tc(1800, 30, True), m.Timecode(fractions.Fraction(30000, 1001), "01:00:00;00")(7)
after = free_ids()
print(json.dumps({kind: before[kind] - after[kind] for kind in before}))
"""


def test_the_package_takes_one_dict_and_one_type_watcher_at_most(tmp_path):
    taken = run_fresh(RESOURCES_SCRIPT, tmp_path)
    assert taken["Dict"] <= 1 and taken["Type"] <= 1
    assert taken["Function"] == 0


# A remembered answer holds what it answers: other code that removes the
# module's watches (it breaks their contract) and then rebinds a name may get
# a stale answer, never one read from freed memory (the sanitizer build
# checks that).
UNWATCHED_SCRIPT = """
import ctypes, gc, json
import vadid.timecode as m

api = ctypes.pythonapi
api.PyDict_Unwatch.argtypes, api.PyDict_Unwatch.restype = [ctypes.c_int, ctypes.py_object], ctypes.c_int
vars(m)["_drop_count"] = lambda nominal: 2
first = m.frames_to_tc(1800, 30, True)  # the reference path, which remembers _drop_count
for watcher in range(8):
    try:
        api.PyDict_Unwatch(watcher, vars(m))
    except Exception:
        pass
vars(m)["_drop_count"] = lambda nominal: 6  # the first lambda has no other holder
gc.collect()
junk = [[i] * 8 for i in range(10000)]  # memory freed is reused
second = m.frames_to_tc(1800, 30, True)
print(json.dumps([first, second]))
"""


def test_a_remembered_answer_outlives_removed_watches(tmp_path):
    first, second = run_fresh(UNWATCHED_SCRIPT, tmp_path)
    assert first == "00:01:00;02"
    assert second in (first, "00:01:00;06")


# A standard-library function reads its names through its own builtins, the
# ones it was made with, whatever its module's `__builtins__` is rebound to.
OWN_BUILTINS_SCRIPT = """
import builtins, json, numbers, sys
sys.path.insert(0, sys.argv[1])
numbers.__builtins__ = dict(vars(builtins))  # a copy, which Rational's code never reads
import reference
import vadid.timecode as m
from fractions import Fraction

plain = reference.fresh()
rate = Fraction(30000, 1001)


def calls(mod):
    return [mod.nominal_rate(rate), mod.is_drop_capable(rate),
            vars(mod.Timecode(rate, "00:00:01;00"))]


rows = [[calls(m), calls(plain)]]
real_int = int
builtins.int = lambda v=0, *rest: real_int(v, *rest) * (2 if real_int(v, *rest) > 5000 else 1)
try:
    rows.append([calls(m), calls(plain)])
finally:
    builtins.int = real_int
rows.append([calls(m), calls(plain)])
numbers.__builtins__["int"] = lambda v=0: 1  # the copy: read by nothing
rows.append([calls(m), calls(plain)])
print(json.dumps([[repr(a), repr(b)] for a, b in rows]))
"""


def test_a_library_function_reads_its_own_builtins(tmp_path):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    rows = run_fresh(OWN_BUILTINS_SCRIPT, tmp_path, here)
    assert rows[1][1] != rows[0][1]  # the patched int is seen by plain Python
    assert [native for native, _ in rows] == [plain for _, plain in rows]


# Facts come back: after one ordinary host action, done once (a class gaining
# an attribute no step reads, a patch entered and left, a standard module
# reloaded, a key of another type added and removed), the hot calls are again
# answered without running Python code, and as plain Python answers them.
COME_BACK_SCRIPT = PYTHON_CALLS_OF + """
import builtins, enum, fractions, importlib, json, numbers, re, sys
from unittest import mock
sys.path.insert(0, sys.argv[1])
import reference
import vadid.timecode as m
from fractions import Fraction

plain = reference.fresh()
R = Fraction(30000, 1001)
made = {id(mod): mod.Timecode(R, "01:00:00;00") for mod in (m, plain)}


def hot(mod):
    t = made[id(mod)]
    return [
        (mod.is_drop_capable, R), (mod.nominal_rate, R), (mod.Timecode, R, "01:00:00;00"),
        (mod.tc_to_frames, "01:00:00;00", 30), (mod.frames_to_tc, 1800, 30, True), (t, 1800),
    ]


def answers(mod):
    return [repr(vars(r) if isinstance(r, mod.Timecode) else r) for r in (c[0](*c[1:]) for c in hot(mod))]


def set_and_delete(obj, name="_unrelated"):
    setattr(obj, name, 1)
    answers(m)
    delattr(obj, name)


def other_key(ns):
    ns[1] = 2
    answers(m)
    del ns[1]


def strenum_on_builtins():
    class E(enum.StrEnum):
        A = "Fraction"
    vars(builtins)[E.A] = 1
    answers(m)
    del vars(builtins)[E.A]


def patched():
    with mock.patch.object(Fraction, "denominator", property(lambda self: 1000)):
        answers(m)


ACTIONS = {
    "Fraction.__annotations__": lambda: Fraction.__annotations__,
    "numbers.Rational.__annotations__": lambda: numbers.Rational.__annotations__,
    "Timecode.__annotations__": lambda: m.Timecode.__annotations__,
    "a patch entered and left": patched,
    "importlib.reload(re)": lambda: importlib.reload(re),
    "importlib.reload(json)": lambda: importlib.reload(__import__("json")),
    "Timecode.registry = {}": lambda: setattr(m.Timecode, "registry", {}),
    "set and deleted on Fraction": lambda: set_and_delete(Fraction),
    "set and deleted on numbers.Rational": lambda: set_and_delete(numbers.Rational),
    "set and deleted on Timecode": lambda: set_and_delete(m.Timecode),
    "a StrEnum member on builtins": strenum_on_builtins,
    "a key of another type on the module": lambda: other_key(vars(m)),
    "a key of another type on builtins": lambda: other_key(vars(builtins)),
    "a key of another type on fractions": lambda: other_key(vars(fractions)),
}
quiet = [python_calls(*c) for c in hot(m)]
rows = {}
for name in sys.argv[2:]:
    ACTIONS[name]()
    answers(m)  # the first call after the action rechecks
    rows[name] = {"steps": [python_calls(*c) for c in hot(m)],
                  "native": answers(m), "plain": answers(plain)}
print(json.dumps({"quiet": quiet, "rows": rows}))
"""

COME_BACK_ACTIONS = [
    "Fraction.__annotations__", "numbers.Rational.__annotations__", "Timecode.__annotations__",
    "a patch entered and left", "importlib.reload(re)", "importlib.reload(json)",
    "Timecode.registry = {}", "set and deleted on Fraction", "set and deleted on numbers.Rational",
    "set and deleted on Timecode", "a StrEnum member on builtins",
    "a key of another type on the module", "a key of another type on builtins",
    "a key of another type on fractions",
]


@pytest.mark.skipif(not SHORTCUTS, reason="reference-only build: no shortcut to come back")
@pytest.mark.parametrize("action", COME_BACK_ACTIONS)
def test_shortcuts_come_back_after_a_host_action(tmp_path, action):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    found = run_fresh(COME_BACK_SCRIPT, tmp_path, here, action)
    assert found["quiet"] == [[]] * 6
    row = found["rows"][action]
    assert row["native"] == row["plain"]
    if action == "importlib.reload(re)" and sys.version_info >= (3, 13):
        # 3.13's re.split keeps its defaults in a dict of its own, which the
        # reloaded function has anew: not watched, re.split is left to the
        # reference path from then on.
        return
    assert row["steps"] == [[]] * 6


# Every dict, type and function watcher id taken before the import: nothing is
# remembered through a watch, and every answer is plain Python's, through
# rebindings and class changes too. (The callback is libc's getpid: no
# Python code runs in any event.)
EXHAUSTED_SCRIPT = OUTCOME_OF + """
import ctypes, json, sys
sys.path.insert(0, sys.argv[1])
callback = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p)
for kind in ("Dict", "Type", "Function"):
    add = getattr(ctypes.pythonapi, f"Py{kind}_AddWatcher")
    add.argtypes = [ctypes.c_void_p]
    try:
        while True:
            add(callback)
    except Exception:
        pass
import reference
import vadid.timecode as m
from fractions import Fraction

plain = reference.fresh()
R = Fraction(30000, 1001)


def calls(mod):
    return [outcome(c) for c in (
        lambda: mod.frames_to_tc(1800, 30, True), lambda: mod.tc_to_frames("01:00:00;00", 30),
        lambda: vars(mod.Timecode(R, "01:00:00;00")), lambda: mod.Timecode(R, "01:00:00;00")(7),
        lambda: mod.nominal_rate(R), lambda: mod.is_drop_capable(R))]


rows = [[calls(m), calls(plain)]]
for mod in (m, plain):
    mod._drop_count = lambda nominal: 3
rows.append([calls(m), calls(plain)])
for mod in (m, plain):
    del mod._drop_count
rows.append([calls(m), calls(plain)])
own = vars(Fraction)["denominator"]
Fraction.denominator = property(lambda self: 1000)
rows.append([calls(m), calls(plain)])
Fraction.denominator = own
rows.append([calls(m), calls(plain)])
print(json.dumps(rows))
"""


def test_every_watcher_id_taken_before_the_import(tmp_path):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    rows = run_fresh(EXHAUSTED_SCRIPT, tmp_path, here)
    assert rows[1][1] != rows[0][1] and rows[3][1] != rows[0][1]
    assert [native for native, _ in rows] == [plain for _, plain in rows]


# Host code that imports the module while a write to a namespace it reads is
# being reported (a host dict watcher): the module starts watching in the
# middle of that write, which lands after the import, unheard. Its answers
# must follow it all the same.
INSTALL_SCRIPT = OUTCOME_OF + """
import ctypes, fractions, json, numbers, sys, types
sys.path.insert(0, sys.argv[1])
import reference

plain = reference.fresh()
F = fractions.Fraction
R = F(30000, 1001)
fake = types.ModuleType("numbers")
fake.Rational = type("Rational", (), {})
found = {}



def calls(mod):
    return [outcome(lambda: mod.is_drop_capable(R)), outcome(lambda: vars(mod.Timecode(R, "01:00:00;00"))),
            outcome(lambda: mod.nominal_rate(R))]


def on_event(*args):
    if "m" not in found:
        import vadid.timecode as m
        found["m"] = m
        found["during"] = calls(m)
    return 0


WATCHER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                           ctypes.c_void_p)
callback = WATCHER(on_event)
api = ctypes.pythonapi
api.PyDict_AddWatcher.argtypes, api.PyDict_AddWatcher.restype = [WATCHER], ctypes.c_int
api.PyDict_Watch.argtypes = [ctypes.c_int, ctypes.py_object]
api.PyDict_ClearWatcher.argtypes = [ctypes.c_int]
host_id = api.PyDict_AddWatcher(callback)
api.PyDict_Watch(host_id, vars(fractions))
vars(fractions)["numbers"] = fake
m = found["m"]
rows = [[calls(m), calls(plain)]]
vars(fractions)["numbers"] = numbers
rows.append([calls(m), calls(plain)])
api.PyDict_ClearWatcher(host_id)
print(json.dumps(rows))
"""


def test_a_write_in_flight_while_the_module_installs_itself(tmp_path):
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    rows = run_fresh(INSTALL_SCRIPT, tmp_path, here)
    assert rows[0][1] != rows[1][1]  # plain Python sees the fake numbers module
    assert [native for native, _ in rows] == [plain for _, plain in rows]
