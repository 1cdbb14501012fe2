"""Coverage-guided differential fuzzing with atheris (libFuzzer): the bytes
libFuzzer mutates are read as a case (the format of differential.py), which
runs on both sides. Meant for the clang build with VADID_FUZZ=ON, whose
native code reports its coverage to libFuzzer and runs under ASan;
scripts/fuzz.sh sets that up (VADID_FUZZ_ENGINE=atheris).

    python tests/fuzz/atheris_harness.py [libFuzzer flags, e.g. -max_total_time=60]

A mismatch is kept in the corpus and stops
the run, as does a crash (libFuzzer keeps those bytes as crash-*)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# libFuzzer's coverage hooks must be visible to the instrumented modules,
# which are loaded after it.
_flags = sys.getdlopenflags()
sys.setdlopenflags(os.RTLD_NOW | os.RTLD_GLOBAL)
import atheris  # noqa: E402

sys.setdlopenflags(_flags)

from fuzz import differential  # noqa: E402

DUNDERS = ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__floordiv__",
           "__rfloordiv__", "__mod__", "__rmod__", "__divmod__", "__rdivmod__", "__gt__",
           "__eq__", "__bool__", "__float__", "__int__", "__index__", "__format__",
           "__truediv__"]
STR_DUNDERS = ["strip", "__contains__", "__repr__", "__bool__", "__eq__"]
EXCEPTIONS = sorted(differential.EXCEPTIONS)
TEXT_CHARS = "0123456789:;.,+-_ \t\u0660\u0663\uff11\xa0\u2003x"


def pick(fdp, items):
    return items[fdp.ConsumeIntInRange(0, len(items) - 1)]


def text(fdp):
    if fdp.ConsumeBool():
        return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 24))
    n = fdp.ConsumeIntInRange(0, 16)
    out = "".join(pick(fdp, TEXT_CHARS) for _ in range(n))
    if fdp.ConsumeIntInRange(0, 15) == 0:
        out += pick(fdp, "019") * pick(fdp, [4300, 4301, 10**5])
    return out


def act(fdp, depth):
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind <= 1:
        return ["base"]
    if kind == 2:
        return ["raise", pick(fdp, EXCEPTIONS)]
    if kind == 3:
        return ["const", value(fdp, depth + 1)]
    return ["rebind", pick(fdp, differential.NAMES), target(fdp, depth + 1), act(fdp, depth + 1)]


def target(fdp, depth):
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind == 0:
        return ["own", pick(fdp, differential.FUNCTIONS)]
    if kind == 1:
        return ["func", value(fdp, depth + 1)]
    if kind == 2:
        return ["delete"]
    if kind == 3:
        return ["re", [text(fdp) for _ in range(fdp.ConsumeIntInRange(0, 5))]]
    return ["type", pick(fdp, sorted(differential.TYPES))]


def value(fdp, depth=0, numeric=False):
    kind = fdp.ConsumeIntInRange(0, 11 if depth < 2 else 8)
    if numeric and kind in (3, 4, 7):
        # A text or bytes rate is repeated frame-count times by the
        # arithmetic: gigabytes, on both sides alike.
        kind = 8
    if kind == 0:
        return ["int", hex(fdp.ConsumeIntInRange(-100, 10**6))]
    if kind == 1:
        return ["int", hex(fdp.ConsumeInt(fdp.ConsumeIntInRange(1, 40)))]
    if kind == 2:
        x = fdp.ConsumeFloat()
        return ["float", x.hex() if x == x and abs(x) != float("inf") else repr(x)]
    if kind in (3, 4):
        return ["str", text(fdp)]
    if kind == 5:
        return ["fraction", hex(fdp.ConsumeIntInRange(-(10**6), 10**6)),
                hex(fdp.ConsumeIntInRange(1, 2002))]
    if kind == 6:
        return ["decimal", pick(fdp, ["29.97", "30", "NaN", "Infinity", "-0", "1E+400", "2.5"])]
    if kind == 7:
        return pick(fdp, [["bool", True], ["bool", False], ["none"], ["bytes", "30313a3030"]])
    if kind == 8:
        return ["int", hex(pick(fdp, [0, 1, 2, 4, 24, 25, 30, 60, 1800, 17982, 107892]))]
    base = pick(fdp, ["int", "int", "float", "Fraction", "obj", "obj" if numeric else "str"])
    names = STR_DUNDERS if base == "str" else DUNDERS
    dunders = {pick(fdp, names): act(fdp, depth) for _ in range(fdp.ConsumeIntInRange(1, 3))}
    if base == "obj":
        return ["obj", dunders]
    held = {"int": ["int", hex(fdp.ConsumeIntInRange(-100, 10**5))],
            "float": ["float", fdp.ConsumeFloatInRange(-100.0, 100.0).hex()],
            "Fraction": ["fraction", hex(fdp.ConsumeIntInRange(-(10**5), 10**5)), hex(1001)],
            "str": ["str", text(fdp)]}[base]
    return ["sub", base, held, dunders]


def case_of(data):
    fdp = atheris.FuzzedDataProvider(data)
    call = pick(fdp, differential.FUNCTIONS)
    arity = {"tc_to_frames": 2, "frames_to_tc": fdp.ConsumeIntInRange(2, 3),
             "Timecode": fdp.ConsumeIntInRange(1, 2)}.get(call, 1)
    rate_at = {"tc_to_frames": 1, "frames_to_tc": 1}.get(call)
    case = {"call": call, "args": [value(fdp, numeric=i == rate_at) for i in range(arity)]}
    if call == "Timecode":
        case["frames"] = [value(fdp) for _ in range(fdp.ConsumeIntInRange(1, 2))]
    rebinds = [[pick(fdp, differential.NAMES), target(fdp, 0)]
               for _ in range(fdp.ConsumeIntInRange(0, 2))]
    if rebinds:
        case["rebind"] = rebinds
    return case


def test_one_input(data):
    case = case_of(data)
    difference = differential.compare(case)
    if difference is not None:
        path = differential.save(case)
        raise AssertionError(f"mismatch kept in {path}:\n{differential.describe(difference)}")


def main():
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
