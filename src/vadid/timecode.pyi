"""Timecode text and frame counts at a frame rate, with SMPTE drop-frame.

Frames are counted from 0 ("00:00:00:00"). These stubs say what a caller may
pass: a rate is an ``int``, a ``float``, a ``Fraction`` or numeric text. The
functions' own ``__annotations__`` are the texts "Fraction", "int" and so
on; see docs/api.md for what each function accepts and raises.
"""

from collections.abc import Buffer
from decimal import Decimal
from fractions import Fraction
from typing import Protocol, SupportsFloat, SupportsIndex

class _Rational(Protocol):
    """A rational number as Fraction() reads one (a numbers.Rational): its
    numerator and denominator."""

    @property
    def numerator(self) -> SupportsIndex: ...
    @property
    def denominator(self) -> SupportsIndex: ...

# A rate as Fraction() reads it: 25, 29.97, Fraction(30000, 1001), "29.97",
# "30000/1001" (a Decimal or another rational number too).
type _Rate = int | float | Fraction | Decimal | _Rational | str
# A rate as float() reads it: also bytes and any object with __float__ or
# __index__, but not ratio text.
type _RealRate = str | Buffer | SupportsFloat | SupportsIndex

def nominal_rate(fps: _RealRate) -> int:
    """The whole number of frame labels per second: ``fps`` read as a float,
    rounded half to even, at least 1 (29.97 and 30000/1001 give 30)."""

def is_drop_capable(fps: _RealRate) -> bool:
    """Whether ``fps`` counts drop-frame: nominal rate 30 or 60 and an exact
    value over 1001. A float or decimal text (29.97) never is; at those
    nominal rates ``fps`` is also read by ``Fraction`` (so ``bytes`` fail)."""

def _drop_count(nominal: int) -> int:
    """Frame labels skipped per dropping minute: 2 at 30, else 4."""

def tc_to_frames(tc: str, nominal: int) -> int:
    """The frame count of timecode text. Any ";", "," or "." in the text
    makes it drop-frame, whatever the rate."""

def frames_to_tc(n: int, nominal: int, drop: bool = False) -> str:
    """Timecode text of frame ``n``: negative counts give "00:00:00:00",
    hours wrap at 24; ``drop`` selects drop-frame labels and ";"."""

class Timecode:
    """A formatter bound to a rate and a start timecode; calling it with a
    frame number (0 for the first frame) gives that frame's timecode."""

    fps: Fraction
    nominal: int
    drop: bool
    start_tc: str | None
    offset: int
    def __init__(self, fps: _Rate, start_tc: str | None = None) -> None: ...
    def __call__(self, frame: int) -> str: ...
