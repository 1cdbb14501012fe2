from fractions import Fraction
from unittest import mock

import pytest

from vadid import timecode


class FloatOnly:
    """A rate that float() accepts and Fraction() does not."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 25


class EqualityFails:
    def __eq__(self, other):
        raise ZeroDivisionError("comparison refused")


@pytest.mark.parametrize(
    "fps, expected",
    [
        (24, 24),
        (25, 25),
        (30, 30),
        (23.976, 24),
        (29.97, 30),
        ("29.97", 30),
        (59.94, 60),
        (Fraction(24000, 1001), 24),
        (Fraction(30000, 1001), 30),
        (Fraction(60000, 1001), 60),
        (Fraction(120000, 1001), 120),
        (0, 1),
        (-25, 1),
        (True, 1),
        (False, 1),
        (" 25 ", 25),
        ("2_5", 25),
        ("1e3", 1000),
        (b"30", 30),
        (bytearray(b"30"), 30),
        (0.5, 1),
        (1.4, 1),
        (1.5, 2),
        (2.5, 2),
        (24.5, 24),
        (25.5, 26),
        (Fraction(3, 2), 2),
        (1e20, 100000000000000000000),
        # an int goes through float: 10**30 is not a double, its rounding is
        (10**30, int(1e30)),
        (FloatOnly(29.97), 30),
        (IndexOnly(), 25),
    ],
    ids=repr,
)
def test_nominal_rate(fps, expected):
    result = timecode.nominal_rate(fps)
    assert result == expected
    assert type(result) is int


@pytest.mark.parametrize(
    "fps, expected",
    [
        (24, False),
        (25, False),
        (30, False),
        (60, False),
        (23.976, False),
        (29.97, False),
        ("29.97", False),
        (59.94, False),
        ("59.94", False),
        (Fraction(24000, 1001), False),
        (Fraction(30000, 1001), True),
        (Fraction(60000, 1001), True),
        (Fraction(120000, 1001), False),
        (Fraction(29999, 1001), True),
        (Fraction(30500, 1001), True),
        (Fraction(31000, 1001), False),
        (Fraction(59999, 1001), True),
        (Fraction(30030, 1001), False),  # reduces to 30/1
        (Fraction(30000, 1000), False),
        (0, False),
        (-25, False),
        (b"25", False),  # nominal 25: Fraction is never asked
        (FloatOnly(25.0), False),
    ],
    ids=repr,
)
def test_is_drop_capable(fps, expected):
    assert timecode.is_drop_capable(fps) is expected


@pytest.mark.parametrize(
    "fps",
    [
        pytest.param(float("inf"), id="inf"),
        pytest.param(float("-inf"), id="-inf"),
        pytest.param("inf", id="'inf'"),
        pytest.param("nan", id="'nan'"),
        pytest.param(float("nan"), id="nan"),
        pytest.param(None, id="None"),
        pytest.param([], id="list"),
        pytest.param("30000/1001", id="ratio-text"),
        pytest.param("abc", id="letters"),
        pytest.param(b"x", id="bad-bytes"),
        pytest.param(Fraction(10**400), id="huge-fraction"),
    ],
)
@pytest.mark.parametrize("func", ["nominal_rate", "is_drop_capable"])
def test_float_reading_errors_pass_through(raises_like, func, fps):
    raises_like(lambda: round(float(fps)), getattr(timecode, func), fps)


@pytest.mark.parametrize(
    "fps",
    [
        pytest.param(b"30", id="bytes-30"),
        pytest.param(bytearray(b"60"), id="bytearray-60"),
        pytest.param(FloatOnly(29.97), id="float-only-object"),
    ],
)
def test_fraction_consulted_only_at_30_and_60(raises_like, fps):
    assert timecode.nominal_rate(fps) in (30, 60)
    raises_like(lambda: Fraction(fps), timecode.is_drop_capable, fps)


@pytest.mark.parametrize(
    "nominal, expected",
    [
        (30, 2),
        (30.0, 2),
        (Fraction(30), 2),
        (mock.ANY, 2),  # whatever says it equals 30
        (60, 4),
        (25, 4),
        (24, 4),
        (0, 4),
        (120, 4),
        (Fraction(30000, 1001), 4),
        ("30", 4),
        (None, 4),
    ],
    ids=repr,
)
def test_drop_count(nominal, expected):
    result = timecode._drop_count(nominal)
    assert result == expected
    assert type(result) is int


def test_drop_count_comparison_error_propagates():
    with pytest.raises(ZeroDivisionError, match="^comparison refused$"):
        timecode._drop_count(EqualityFails())


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: timecode.nominal_rate(fps=25), 25),
        (lambda: timecode.nominal_rate(fps="29.97"), 30),
        (lambda: timecode.is_drop_capable(fps=Fraction(30000, 1001)), True),
        (lambda: timecode.is_drop_capable(fps=29.97), False),
        (lambda: timecode._drop_count(nominal=30), 2),
        (lambda: timecode._drop_count(nominal=60), 4),
    ],
)
def test_keyword_calls(call, expected):
    result = call()
    assert result == expected
    assert type(result) is type(expected)
