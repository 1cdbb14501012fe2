"""The timecode module written as plain Python, statement by statement in the
order the module's steps are listed: the tests' reference for what a host
object may observe (attribute fetches, calls, operators, truth tests) and for
results and exceptions.

Load a private copy with ``reference.fresh()``: each copy has its own
namespace, so a test can rebind names in it exactly as it does in
``vadid.timecode`` and compare the two.

native/timecode/reference.cpp is the native module's general path written
from this file: each of its C++ statements carries the statement of this file
that it performs, under the same local names. bench/baseline/timecode.py is a
second plain-Python version on purpose: the idiomatic one that the benchmark
measures against (a comprehension, an f-string, `round` looked up at each
call). Its results are the same, but its observable steps differ in detail, so
the tests read this file, and the benchmark that one.
"""

import re
from fractions import Fraction

# The builtin round is bound once, when the module is imported; rebinding
# `round` in the namespace afterwards changes nothing.
_ROUND = round


def nominal_rate(fps):
    n = _ROUND(float(fps))
    if n > 1:
        return n
    return 1


def is_drop_capable(fps):
    n = nominal_rate(fps)
    if not (n == 30 or n == 60):
        return False
    return Fraction(fps).denominator == 1001


def _drop_count(nominal):
    if nominal == 30:
        return 2
    return 4


def tc_to_frames(tc, nominal):
    stripped = tc.strip()
    pieces = re.split("[:;.,]", stripped)
    parts = []
    for piece in pieces:
        parts.append(int(piece))
    if len(parts) != 4:
        raise ValueError("Bad timecode: " + repr(tc))
    h, m, s, f = parts
    frames = (h * 3600 + m * 60 + s) * nominal + f
    if ";" in tc or "," in tc or "." in tc:
        total_min = h * 60 + m
        d = _drop_count(nominal)
        frames = frames - d * (total_min - total_min // 10)
    return frames


def frames_to_tc(n, nominal, drop=False):
    if not n > 0:
        n = 0
    if drop:
        d = _drop_count(nominal)
        per_10min = nominal * 600 - d * 9
        per_min = nominal * 60 - d
        tens, rem = divmod(n, per_10min)
        n = n + (d * 9) * tens
        if rem > d:
            n = n + d * ((rem - d) // per_min)
    ff = n % nominal
    ss = n // nominal % 60
    mm = n // (nominal * 60) % 60
    hh = n // (nominal * 3600) % 24
    sep = ";" if drop else ":"
    return format(hh, "02d") + ":" + format(mm, "02d") + ":" + format(ss, "02d") + sep + format(ff, "02d")


class Timecode:
    def __init__(self, fps, start_tc=None):
        self.fps = Fraction(fps)
        self.nominal = nominal_rate(self.fps)
        if start_tc and ";" in start_tc and is_drop_capable(self.fps):
            self.drop = True
        else:
            self.drop = False
        self.start_tc = start_tc
        try:
            if start_tc:
                self.offset = tc_to_frames(start_tc, self.nominal)
            else:
                self.offset = 0
        except ValueError:
            self.offset = 0
            self.start_tc = None

    def __call__(self, frame):
        n = frame + self.offset
        return frames_to_tc(n, self.nominal, self.drop)


def fresh():
    """A new, private copy of this module."""
    import importlib.util

    spec = importlib.util.spec_from_file_location("timecode_reference", __file__)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
