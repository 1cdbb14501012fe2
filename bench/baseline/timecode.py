# Plain-Python timecode arithmetic: the baseline that the benchmark sets
# against the native vadid.timecode. It is the idiomatic version, written the
# way a host without native modules would write it (a list comprehension, an
# f-string, the builtin round looked up at each call, bool() of the drop
# test), because that is the code the native module replaces and so the fair
# measure of what it gains. Its results, exceptions and messages are the
# module's; the order of the steps a host object can observe is not checked
# against it. That is the business of tests/timecode/reference.py, the
# statement-by-statement reading of native/timecode/reference.cpp.

import re
from fractions import Fraction


def nominal_rate(fps: "Fraction") -> "int":
    n = round(float(fps))
    return n if n > 1 else 1


def is_drop_capable(fps: "Fraction") -> "bool":
    n = nominal_rate(fps)
    if n != 30 and n != 60:
        return False
    return Fraction(fps).denominator == 1001


def _drop_count(nominal: "int") -> "int":
    return 2 if nominal == 30 else 4


def tc_to_frames(tc: "str", nominal: "int") -> "int":
    parts = [int(piece) for piece in re.split(r"[:;.,]", tc.strip())]
    if len(parts) != 4:
        raise ValueError("Bad timecode: " + repr(tc))
    h, m, s, f = parts
    frames = (h * 3600 + m * 60 + s) * nominal + f
    if ";" in tc or "," in tc or "." in tc:
        total_min = h * 60 + m
        frames = frames - _drop_count(nominal) * (total_min - total_min // 10)
    return frames


def frames_to_tc(n: "int", nominal: "int", drop: "bool" = False) -> "str":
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
    return f"{hh:02d}:{mm:02d}:{ss:02d}{sep}{ff:02d}"


class Timecode:
    def __init__(self, fps: "Fraction", start_tc: "str | None" = None):
        self.fps = Fraction(fps)
        self.nominal = nominal_rate(self.fps)
        self.drop = bool(start_tc and ";" in start_tc and is_drop_capable(self.fps))
        self.start_tc = start_tc
        try:
            self.offset = tc_to_frames(start_tc, self.nominal) if start_tc else 0
        except ValueError:
            self.offset = 0
            self.start_tc = None

    def __call__(self, frame: "int") -> "str":
        return frames_to_tc(frame + self.offset, self.nominal, self.drop)
