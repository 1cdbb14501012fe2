"""Hypothesis strategies for the differential cases (see differential.py for
the case format)."""

from fuzz.differential import EXCEPTIONS, FUNCTIONS, NAMES, TYPES
from hypothesis import strategies as st

# ---- Plain values ---------------------------------------------------------------

BIG = st.one_of(
    st.integers(),
    st.integers(-(2**70), 2**70),
    st.builds(lambda k, d: (1 << k) + d, st.sampled_from([31, 32, 40, 53, 63, 64, 128, 4000]),
              st.integers(-2, 2)),
    st.builds(lambda k, s: s * 10**k, st.integers(0, 5000), st.sampled_from([1, -1])),
)
RATE_INT = st.one_of(st.sampled_from([0, 1, 24, 25, 30, 48, 50, 60, 120, -1, -30]),
                     st.integers(-100, 10**6))
COUNT_INT = st.one_of(st.sampled_from([0, 1, -1, 1800, 17982, 17983, 107892, 2**40]),
                      st.integers(-(10**6), 10**8), BIG)


def int_spec(ints):
    return ints.map(lambda i: ["int", hex(i)])


def _float_spec(x):
    if x != x:
        return ["float", "nan"]
    if x in (float("inf"), float("-inf")):
        return ["float", repr(x)]
    return ["float", x.hex()]


FLOATS = st.one_of(
    st.sampled_from([float("nan"), float("inf"), float("-inf"), -0.0, 0.0, 0.5, 1.5, 2.5,
                     29.97, 29.97002997002997, 59.94, 23.976, 30.0, 60.0, 1e308, 5e-324]),
    st.floats(allow_nan=True, allow_infinity=True),
).map(_float_spec)

FRACTIONS = st.one_of(
    st.sampled_from([(30000, 1001), (60000, 1001), (24000, 1001), (120000, 1001), (30, 1),
                     (3, 2), (1, 1001), (-30000, 1001)]),
    st.tuples(st.integers(-(10**7), 10**7), st.integers(1, 10**5)),
    st.tuples(BIG, st.integers(1, 2**70)),
).map(lambda t: ["fraction", hex(t[0]), hex(t[1])])

DECIMALS = st.one_of(
    st.sampled_from(["29.97", "30", "NaN", "Infinity", "-0", "1E+400", "0.5", "2.5"]),
    st.decimals(allow_nan=True, allow_infinity=True).map(str),
).map(lambda t: ["decimal", t])

# Text: ASCII and Unicode digits, Unicode spaces, signs, underscores, the four
# separators and a little of everything else.
DIGITS = "0123456789\u0660\u0669\u0966\u096f\uff10\uff19\U0001d7ce\U0001d7ff\u00b2\u2460"
SPACES = " \t\n\r\x0b\x0c\xa0\u1680\u2000\u2003\u2028\u3000\x1c\x85"
SIGNS = "+-_"
SEPARATORS = ":;.,"
FIELD_CHARS = st.sampled_from(list(DIGITS + SIGNS + SPACES) + ["x", "e", "\x00", "é"])


def _long_field(char_and_length):
    char, length = char_and_length
    return char * length


FIELDS = st.one_of(
    st.integers(0, 99).map(lambda i: f"{i:02d}"),
    st.integers(-(10**20), 10**20).map(str),
    st.text(FIELD_CHARS, max_size=8),
    st.tuples(st.sampled_from(["0", "1", "9", "\u0669", "_1"]),
              st.sampled_from([4299, 4300, 4301, 10**5])).map(_long_field),
)


@st.composite
def timecode_texts(draw):
    count = draw(st.sampled_from([4, 4, 4, 3, 5, 1, 0]))
    parts = [draw(FIELDS) for _ in range(count)]
    seps = [draw(st.sampled_from(SEPARATORS)) for _ in range(max(count - 1, 0))]
    text = parts[0] if parts else ""
    for sep, part in zip(seps, parts[1:]):
        text += sep + part
    pad = st.text(st.sampled_from(list(SPACES)), max_size=3)
    return draw(pad) + text + draw(pad)


TEXTS = st.one_of(
    timecode_texts(),
    st.text(max_size=20),
    st.sampled_from(["01:00:00;00", "00:59:59;29", "01:00:00:00", "23:59:59,29", "bad",
                     "01:00:00", "", " ", "30000/1001", "29.97", "nan", "inf"]),
).map(lambda t: ["str", t])

BYTES = st.one_of(st.binary(max_size=12), st.just(b"01:00:00;00")).map(
    lambda b: ["bytes", b.hex()])

SIMPLE = st.one_of(
    int_spec(COUNT_INT), int_spec(RATE_INT), FLOATS, FRACTIONS, DECIMALS, TEXTS, BYTES,
    st.booleans().map(lambda b: ["bool", b]), st.just(["none"]),
)

# ---- Hostile objects -------------------------------------------------------------

NUMBER_DUNDERS = ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__",
                  "__floordiv__", "__rfloordiv__", "__mod__", "__rmod__", "__divmod__",
                  "__rdivmod__", "__gt__", "__lt__", "__eq__", "__ne__", "__bool__",
                  "__float__", "__int__", "__index__", "__format__", "__truediv__",
                  "__rtruediv__"]
STR_DUNDERS = ["strip", "__contains__", "__repr__", "__bool__", "__format__", "__eq__",
               "__int__"]
EXC_NAMES = sorted(EXCEPTIONS)

def targets(values):
    return st.one_of(
        st.sampled_from(FUNCTIONS).map(lambda n: ["own", n]),
        values.map(lambda v: ["func", v]),
        st.just(["delete"]),
        st.lists(st.sampled_from(["01", "0", "1", "x", "\u0663", "-1"]), max_size=5).map(
            lambda p: ["re", p]),
        st.sampled_from(sorted(TYPES)).map(lambda t: ["type", t]),
    )


def acts(values):
    plain = st.one_of(
        st.just(["base"]),
        st.just(["base"]),
        st.sampled_from(EXC_NAMES).map(lambda e: ["raise", e]),
        values.map(lambda v: ["const", v]),
    )
    return st.one_of(
        plain,
        st.tuples(st.just("rebind"), st.sampled_from(NAMES), targets(values), plain).map(list),
    )


# The dunders that each role's value meets in the module's code.
COUNT_DUNDERS = ["__gt__", "__add__", "__radd__", "__mul__", "__floordiv__", "__mod__",
                 "__divmod__", "__format__", "__bool__", "__sub__"]
NOMINAL_DUNDERS = ["__eq__", "__mul__", "__rmul__", "__rfloordiv__", "__rmod__",
                   "__rdivmod__", "__float__", "__gt__", "__radd__", "__rsub__", "__sub__"]
RATE_DUNDERS = ["__float__", "__eq__", "__gt__", "__truediv__", "__rtruediv__", "__bool__",
                "__index__", "__int__"]
FRAME_DUNDERS = ["__add__", "__radd__", "__format__"]
DROP_DUNDERS = ["__bool__", "__eq__"]


def hostile(values, dunders=NUMBER_DUNDERS):
    act = acts(values)
    chosen = st.dictionaries(st.sampled_from(dunders), act, min_size=1, max_size=4)
    anything = st.dictionaries(st.sampled_from(NUMBER_DUNDERS), act, min_size=1, max_size=4)
    return st.one_of(
        st.tuples(st.just("sub"), st.just("int"), int_spec(RATE_INT | COUNT_INT),
                  chosen).map(list),
        st.tuples(st.just("sub"), st.just("int"), int_spec(RATE_INT | COUNT_INT),
                  chosen).map(list),
        st.tuples(st.just("sub"), st.just("float"), FLOATS, chosen).map(list),
        st.tuples(st.just("sub"), st.just("Fraction"), FRACTIONS, chosen).map(list),
        st.tuples(st.just("sub"), st.just("str"), TEXTS,
                  st.dictionaries(st.sampled_from(STR_DUNDERS), act, min_size=1,
                                  max_size=3)).map(list),
        st.tuples(st.just("obj"), chosen).map(list),
        st.tuples(st.just("sub"), st.just("int"), int_spec(RATE_INT), anything).map(list),
    )


# Hostile objects whose dunders return plain values or, one level down,
# further hostile objects (a drop count a rebound _drop_count returns, say).
INNER = st.one_of(SIMPLE, SIMPLE, hostile(SIMPLE, NOMINAL_DUNDERS + COUNT_DUNDERS))
HOSTILE = hostile(INNER)
VALUES = st.one_of(SIMPLE, HOSTILE)
TARGETS = targets(VALUES)
REBIND = st.tuples(st.sampled_from(NAMES), TARGETS).map(list)

RATES = st.one_of(int_spec(RATE_INT), FLOATS, FRACTIONS, DECIMALS, TEXTS,
                  hostile(INNER, RATE_DUNDERS), hostile(INNER, RATE_DUNDERS))
COUNTS = st.one_of(int_spec(COUNT_INT), hostile(INNER, COUNT_DUNDERS))
FRAMES = st.one_of(int_spec(COUNT_INT), hostile(INNER, FRAME_DUNDERS + COUNT_DUNDERS))
NOMINALS = st.one_of(int_spec(RATE_INT), hostile(INNER, NOMINAL_DUNDERS))
DROP = st.one_of(st.booleans().map(lambda b: ["bool", b]), hostile(INNER, DROP_DUNDERS))

# ---- Cases -------------------------------------------------------------------------


@st.composite
def cases(draw):
    call = draw(st.sampled_from(FUNCTIONS))
    if call in ("nominal_rate", "is_drop_capable"):
        args = [draw(RATES)]
    elif call == "_drop_count":
        args = [draw(NOMINALS)]
    elif call == "tc_to_frames":
        args = [draw(st.one_of(TEXTS, HOSTILE)), draw(NOMINALS)]
    elif call == "frames_to_tc":
        args = [draw(COUNTS), draw(NOMINALS)]
        if draw(st.booleans()):
            args.append(draw(DROP))
    else:
        args = [draw(RATES)]
        if draw(st.booleans()):
            args.append(draw(st.one_of(TEXTS, HOSTILE, st.just(["none"]))))
    case = {"call": call, "args": args}
    if call == "Timecode":
        case["frames"] = draw(st.lists(FRAMES, min_size=1, max_size=3))
    rebinds = draw(st.lists(REBIND, max_size=2)) if draw(st.booleans()) else []
    if rebinds:
        case["rebind"] = rebinds
    return case


# Directed cases: the places where a call's steps meet host code that can
# watch them or change the module under them.
LOGGING_NUMBER = st.tuples(
    st.just("sub"), st.just("int"), int_spec(st.sampled_from([2, 4, 30, 60, 25])),
    st.dictionaries(st.sampled_from(NOMINAL_DUNDERS + COUNT_DUNDERS),
                    st.one_of(st.just(["base"]), st.sampled_from(EXC_NAMES).map(
                        lambda e: ["raise", e])), min_size=1, max_size=4),
).map(list)


@st.composite
def directed_cases(draw):
    kind = draw(st.sampled_from(["drop count", "format", "start"]))
    if kind == "drop count":
        call = draw(st.sampled_from(["frames_to_tc", "tc_to_frames"]))
        if call == "frames_to_tc":
            args = [draw(COUNTS), draw(st.one_of(LOGGING_NUMBER, NOMINALS)), ["bool", True]]
        else:
            args = [draw(TEXTS), draw(st.one_of(LOGGING_NUMBER, NOMINALS))]
        return {"call": call, "args": args,
                "rebind": [["_drop_count", ["func", draw(st.one_of(LOGGING_NUMBER, VALUES))]]]}
    if kind == "format":
        frame = st.tuples(
            st.just("sub"), st.just("int"), int_spec(COUNT_INT),
            st.fixed_dictionaries({draw(st.sampled_from(["__add__", "__radd__"])): st.one_of(
                acts(VALUES),
                st.tuples(st.just("rebind"), st.just("frames_to_tc"), TARGETS,
                          st.just(["base"])).map(list))}),
        ).map(list)
        case = {"call": "Timecode", "args": [draw(RATES), draw(st.one_of(TEXTS, st.just(["none"])))],
                "frames": draw(st.lists(st.one_of(frame, FRAMES), min_size=1, max_size=2))}
        if draw(st.booleans()):
            case["rebind"] = [["frames_to_tc", draw(TARGETS)]]
        return case
    case = {"call": "Timecode", "args": [draw(RATES), draw(st.one_of(TEXTS, HOSTILE))],
            "frames": [draw(FRAMES)]}
    names = st.sampled_from(["nominal_rate", "is_drop_capable", "tc_to_frames", "Fraction"])
    case["rebind"] = draw(st.lists(st.tuples(names, TARGETS).map(list), min_size=1, max_size=2))
    return case


all_cases = st.one_of(cases(), cases(), directed_cases())
