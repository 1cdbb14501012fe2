"""Hypothesis strategies for the cases of routes.py: calls the shortcuts would
answer (exact ints, standard Fractions, ASCII text), now and then a hostile
value, and host changes along every lookup the reference path makes.

What the two routes may do differently, and so what no case here looks at:

- Below re.split. How the text is split is the implementer's choice: while
  the module's `re` is the standard module and its `split` the standard
  function with its own defaults, a shortcut may split the text itself. The
  cases rebind `re` and `re.split` (and re.split's code and defaults), never
  what re.split's own code reads (`_compile`, `_cache`, `_cache2`,
  `RegexFlag`, `Pattern`, 3.13's sentinels, re's other names, re._compile's
  code and defaults); builtins that a case rebinds for the other library
  code reach re's code under their standard values (routes.shield_re gives
  re's modules their own copies while the routes run).
- The interpreter's own business: tracers, profilers and `sys.monitoring`
  see no frames for the standard-library steps a shortcut answers (no case
  installs one); when garbage collection runs (the harness collects at fixed
  points, and a case's finalisers run when the last reference goes), where
  threads switch (the cases run on one thread) and how much recursion
  headroom is left (routes.agree compares a RecursionError's logs only as
  far as both go).
"""

import os

from fuzz import routes
from fuzz.differential import EXCEPTIONS
from fuzz.strategies import COUNTS, FRACTIONS, FRAMES, NOMINALS, RATES, TEXTS, VALUES
from hypothesis import strategies as st

EXC = sorted(EXCEPTIONS)

# The names and functions changed, those below re.split left out (above).
NAMES = {ns: [n for n in names if ns != "re" or n == "split"]
         for ns, names in routes.NAMES.items()}
FUNCTION_NAMES = [n for n in routes.FUNCTION_NAMES if n != "re._compile"]
PYTHON_FUNCTIONS = [n for n in routes.PYTHON_FUNCTIONS if n != "re._compile"]

SMALL_INT = st.sampled_from([0, 1, 2, 24, 25, 29, 30, 50, 60, 120, -1, 1800, 107892]).map(
    lambda i: ["int", hex(i)])
STD_FRACTIONS = st.sampled_from([(30000, 1001), (60000, 1001), (24000, 1001), (25, 1),
                                 (30, 1), (29, 1), (60, 1), (3, 2)]).map(
    lambda t: ["fraction", hex(t[0]), hex(t[1])])
STD_TEXT = st.sampled_from(["01:00:00;00", "01:00:00:00", "00:00:10:00", "00:10:00;00",
                            "bad", "", "1:2:3:4", "01:00:00.00"]).map(lambda t: ["str", t])
PLAIN = st.one_of(SMALL_INT, STD_FRACTIONS, STD_TEXT, st.just(["none"]),
                  st.sampled_from([["bool", True], ["bool", False], ["float", (29.97).hex()]]))
RATE = st.one_of(SMALL_INT, SMALL_INT, STD_FRACTIONS, STD_FRACTIONS, RATES)
START = st.one_of(STD_TEXT, STD_TEXT, st.just(["none"]), TEXTS)
FRAME = st.one_of(SMALL_INT, SMALL_INT, FRAMES)
ANY = st.one_of(PLAIN, PLAIN, VALUES)


def bindings(extra=()):
    return st.one_of(
        st.just(["delete"]), st.just(["wrap"]), st.just(["wrap"]), st.just(["original"]),
        st.sampled_from(EXC).map(lambda e: ["raise", e]),
        st.sampled_from(routes.OTHER_BUILTINS).map(lambda b: ["builtin", b]),
        ANY.map(lambda v: ["value", v]),
        *extra,
    )


NAME_CHANGE = st.sampled_from(sorted(NAMES)).flatmap(
    lambda ns: st.tuples(st.just("name"), st.just(ns), st.sampled_from(NAMES[ns]),
                         bindings()).map(list))
DEFAULTS = st.tuples(
    st.sampled_from(["defaults", "kwdefaults"]), st.sampled_from(FUNCTION_NAMES),
    st.one_of(st.none(), st.lists(PLAIN, max_size=3))).map(
    lambda t: [t[0], t[1], t[2] if t[0] == "defaults" or t[2] is None
               else {n: v for n, v in zip(["start_tc", "frame", "fps", "flags"], t[2])}])
CODE = st.tuples(st.just("code"), st.sampled_from(PYTHON_FUNCTIONS),
                 st.sampled_from(["other", "original"])).map(list)
ATTR = st.sampled_from(routes.CLASSES).flatmap(
    lambda c: st.tuples(st.just("attr"), st.just(c), st.sampled_from(routes.CLASS_ATTRS[c]),
                        bindings([ANY.map(lambda v: ["property", v]),
                                  ANY.map(lambda v: ["method", v]), st.just(["new"])])).map(list))
MODULE_CLASS = st.sampled_from(["re", "fractions", "numbers", "abc"]).map(
    lambda ns: ["module_class", ns])
# A patch entered and left (the module called in between), annotations read
# (3.12 stores {} in the class), re reloaded to its own code, a key of
# another type added or removed, and a write during which a host dict
# watcher writes the same key again and calls the module.
PATCH = ATTR.map(lambda c: ["patch", *c[1:]])
ANNOTATIONS = st.sampled_from(routes.CLASSES).map(lambda c: ["annotations", c])
RELOAD = st.just(["reload", "re"])
OTHER_KEY = st.tuples(st.just("other_key"), st.sampled_from(["timecode", "builtins", "fractions"]),
                      st.sampled_from(["add", "remove"])).map(list)
NESTED = st.sampled_from(["timecode", "builtins", "fractions"]).flatmap(
    lambda ns: st.tuples(st.just("nested"), st.just(ns),
                         st.sampled_from(NAMES[ns] if ns in NAMES else ["_drop_count"]),
                         bindings(), st.one_of(st.just(["original"]), bindings())).map(list))
# A write nested in another on a namespace the module reads leaves the module
# unable to tell when the outer one lands: from then on it answers through
# its general path for that namespace, in the whole process. So nested writes
# are generated only when asked for (VADID_ROUTES_NESTED=1), in a run of
# their own, and the main run keeps exercising the shortcuts.
_EXTRA = [NESTED] if os.environ.get("VADID_ROUTES_NESTED") == "1" else []
CHANGE = st.one_of(NAME_CHANGE, NAME_CHANGE, NAME_CHANGE, DEFAULTS, CODE, ATTR, ATTR,
                   MODULE_CLASS, PATCH, ANNOTATIONS, RELOAD, OTHER_KEY, OTHER_KEY, *_EXTRA)

# Host changes that finalisers make: the module's functions rebound, a name
# along a lookup added.
FIN_CHANGE = st.one_of(
    st.tuples(st.just("name"), st.just("timecode"),
              st.sampled_from(["nominal_rate", "is_drop_capable", "tc_to_frames", "Fraction",
                               "frames_to_tc", "_drop_count", "re"]),
              st.one_of(st.just(["delete"]), st.just(["wrap"]),
                        PLAIN.map(lambda v: ["value", ["obj", {"__call__": ["const", v]}]]),
                        st.sampled_from(EXC).map(lambda e: ["raise", e]))).map(list),
    NAME_CHANGE, ATTR)
FIN = st.tuples(st.just("fin"), PLAIN, FIN_CHANGE).map(list)
FIELD = st.sampled_from(["fps", "nominal", "drop", "start_tc", "offset", "other"])

STEP = st.one_of(
    FRAME.map(lambda f: ["call", f]), FRAME.map(lambda f: ["call", f]),
    FRAME.map(lambda f: ["call_kw", f]),
    st.lists(st.one_of(RATE, START), min_size=1, max_size=2).map(lambda a: ["init", a]),
    st.tuples(RATE, START).map(lambda a: ["make", list(a)]),
    st.tuples(st.just("set"), FIELD, st.one_of(FIN, FIN, PLAIN, ANY)).map(list),
    FIELD.map(lambda f: ["del", f]),
    st.sampled_from([["set_class", "sub"], ["set_class", "back"]]),
    CHANGE.map(lambda c: ["host", c]),
    st.tuples(st.sampled_from(["nominal_rate", "is_drop_capable"]), RATE).map(
        lambda t: ["fn", t[0], [t[1]]]),
    st.tuples(START, SMALL_INT).map(lambda t: ["fn", "tc_to_frames", list(t)]),
    st.tuples(FRAME, SMALL_INT, st.sampled_from([["bool", True], ["bool", False]])).map(
        lambda t: ["fn", "frames_to_tc", list(t)]),
)


@st.composite
def route_cases(draw):
    call = draw(st.sampled_from(["nominal_rate", "is_drop_capable", "_drop_count",
                                 "tc_to_frames", "frames_to_tc", "Timecode", "Timecode",
                                 "Timecode"]))
    if call in ("nominal_rate", "is_drop_capable"):
        args = [draw(RATE)]
    elif call == "_drop_count":
        args = [draw(st.one_of(SMALL_INT, NOMINALS))]
    elif call == "tc_to_frames":
        args = [draw(START), draw(st.one_of(SMALL_INT, NOMINALS))]
    elif call == "frames_to_tc":
        args = [draw(st.one_of(SMALL_INT, COUNTS)), draw(st.one_of(SMALL_INT, NOMINALS))]
        if draw(st.booleans()):
            args.append(draw(st.sampled_from([["bool", True], ["bool", False]])))
    else:
        args = [draw(RATE)]
        if draw(st.booleans()):
            args.append(draw(START))
    case = {"call": call, "args": args}
    if call == "Timecode" and draw(st.integers(0, 4)) == 0:
        case["kwargs"] = {"fps": case["args"].pop(0)} if len(args) == 1 else \
            {"start_tc": case["args"].pop()}
    host = draw(st.lists(CHANGE, max_size=3))
    if host:
        case["host"] = host
    steps = draw(st.lists(STEP, max_size=5 if call == "Timecode" else 3))
    if steps:
        case["steps"] = steps
    return case


__all__ = ["FRACTIONS", "route_cases"]
