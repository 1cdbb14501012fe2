from fractions import Fraction

import pytest
import reference

from vadid import timecode

REF = reference.fresh()


class FlipFlop:
    """True the first time it is tested, false afterwards."""

    def __init__(self):
        self.tests = 0

    def __bool__(self):
        self.tests += 1
        return self.tests == 1


class NoTruth:
    def __bool__(self):
        raise RuntimeError("no truth value")


@pytest.mark.parametrize(
    "n, nominal, drop, expected",
    [
        # 29.97 drop-frame: minute 0 drops nothing, other minutes start at ;02
        (0, 30, True, "00:00:00;00"),
        (2, 30, True, "00:00:00;02"),
        (3, 30, True, "00:00:00;03"),
        (4, 30, True, "00:00:00;04"),
        (1798, 30, True, "00:00:59;28"),
        (1799, 30, True, "00:00:59;29"),
        (1800, 30, True, "00:01:00;02"),
        (1801, 30, True, "00:01:00;03"),
        (3597, 30, True, "00:01:59;29"),
        (3598, 30, True, "00:02:00;02"),
        # around the ten-minute mark
        (17981, 30, True, "00:09:59;29"),
        (17982, 30, True, "00:10:00;00"),
        (17983, 30, True, "00:10:00;01"),
        (17984, 30, True, "00:10:00;02"),
        (17985, 30, True, "00:10:00;03"),
        (19781, 30, True, "00:10:59;29"),
        (19782, 30, True, "00:11:00;02"),
        (107892, 30, True, "01:00:00;00"),
        (1078920, 30, True, "10:00:00;00"),
        (2589407, 30, True, "23:59:59;29"),
        (2589408, 30, True, "00:00:00;00"),
        (2591208, 30, True, "00:01:00;02"),
        # 59.94 drop-frame
        (3595, 60, True, "00:00:59;55"),
        (3596, 60, True, "00:00:59;56"),
        (3599, 60, True, "00:00:59;59"),
        (3600, 60, True, "00:01:00;04"),
        (35964, 60, True, "00:10:00;00"),
        (35968, 60, True, "00:10:00;04"),
        (215784, 60, True, "01:00:00;00"),
        (5178815, 60, True, "23:59:59;59"),
        (5178816, 60, True, "00:00:00;00"),
        # non-drop
        (0, 25, False, "00:00:00:00"),
        (3600, 60, False, "00:01:00:00"),
        (1800, 30, False, "00:01:00:00"),
        (90000, 25, False, "01:00:00:00"),
        (2159999, 25, False, "23:59:59:24"),
        (2160000, 25, False, "00:00:00:00"),
        (2160001, 25, False, "00:00:00:01"),
        (86399, 24, False, "00:59:59:23"),
        (59, 1, False, "00:00:59:00"),
        # drop-frame asked at a rate that is not drop-capable drops 4
        (1499, 25, True, "00:00:59;24"),
        (1500, 25, True, "00:01:00;04"),
        # negative counts clamp to zero
        (-5, 30, True, "00:00:00;00"),
        (-5, 25, False, "00:00:00:00"),
        (-(10**30), 25, False, "00:00:00:00"),
        (-2.5, 30, False, "00:00:00:00"),
        (-2.5, 30, True, "00:00:00;00"),
        (0.0, 30, False, "00:00:00:00"),
        (Fraction(-1, 2), 25, False, "00:00:00:00"),
        # wide fields keep all their digits
        (119, 120, False, "00:00:00:119"),
        (120, 120, False, "00:00:01:00"),
        (999, 1000, False, "00:00:00:999"),
        # beyond 64 bits
        (100000000000000000000, 25, False, "07:06:40:00"),
        (100000000000000000000, 30, True, "14:33:23;10"),
        # bools are ints
        (True, 25, False, "00:00:00:01"),
    ],
    ids=repr,
)
def test_frames_to_tc(n, nominal, drop, expected):
    result = timecode.frames_to_tc(n, nominal, drop)
    assert result == expected
    assert type(result) is str


@pytest.mark.parametrize("nominal", [1, 24, 25, 30, 60, 49710, 49711, 2**20, 2**32 - 1, 2**32])
@pytest.mark.parametrize("drop", [False, True])
def test_counts_beyond_a_digit_are_the_reference_text(nominal, drop):
    # Several digit counts of the int, days of counts and their neighbours.
    d = REF._drop_count(nominal)
    day = (nominal * 600 - d * 9) * 144 if drop else nominal * 86400
    counts = [2**30, 2**60 + 1, 2**64 + 12345, 10**30, 7**77, day * 10**20 - 1, day * 10**20, -(2**65)]
    for n in counts:
        assert timecode.frames_to_tc(n, nominal, drop) == REF.frames_to_tc(n, nominal, drop), n


@pytest.mark.parametrize(
    "drop, expected",
    [
        (True, "00:01:00;02"),
        (1, "00:01:00;02"),
        ("yes", "00:01:00;02"),
        ([0], "00:01:00;02"),
        (False, "00:01:00:00"),
        (0, "00:01:00:00"),
        ("", "00:01:00:00"),
        (None, "00:01:00:00"),
        ([], "00:01:00:00"),
    ],
    ids=repr,
)
def test_drop_is_a_truth_value(drop, expected):
    assert timecode.frames_to_tc(1800, 30, drop) == expected


def test_drop_defaults_to_false():
    assert timecode.frames_to_tc(1800, 30) == "00:01:00:00"


def test_drop_truth_is_taken_twice():
    drop = FlipFlop()
    # counted as drop-frame, written with the non-drop separator
    assert timecode.frames_to_tc(1800, 30, drop) == "00:01:00:02"
    assert drop.tests == 2


@pytest.mark.parametrize(
    "call",
    [
        lambda: timecode.frames_to_tc(n=1800, nominal=30, drop=True),
        lambda: timecode.frames_to_tc(drop=True, nominal=30, n=1800),
        lambda: timecode.frames_to_tc(1800, 30, drop=True),
        lambda: timecode.frames_to_tc(1800, nominal=30, drop=1),
    ],
)
def test_keyword_calls(call):
    assert call() == "00:01:00;02"


@pytest.mark.parametrize(
    "n, nominal, drop, reference",
    [
        # a positive non-integer count fails on the first field's "02d"
        pytest.param(1800.0, 30, False, lambda: format(0.0, "02d"), id="float-count"),
        pytest.param(1800.0, 30, True, lambda: format(0.0, "02d"), id="float-count-drop"),
        pytest.param(0.5, 25, False, lambda: format(0.0, "02d"), id="half-frame"),
        pytest.param(1800, 30.0, False, lambda: format(0.0, "02d"), id="float-rate"),
        # Fraction // int gives an int, so only the frames field fails
        pytest.param(
            Fraction(1, 2), 25, False,
            lambda: format(Fraction(1, 2), "02d"), id="fraction-count",
        ),
        # the count is compared with 0 as it is, never converted
        pytest.param("1800", 30, False, lambda: "1800" > 0, id="str-count"),
        pytest.param(None, 30, False, lambda: None > 0, id="None-count"),
        pytest.param(b"5", 30, True, lambda: b"5" > 0, id="bytes-count"),
        pytest.param(1800, 0, False, lambda: 1800 % 0, id="zero-rate"),
        pytest.param(-5, 0, False, lambda: 0 % 0, id="zero-rate-clamped"),
        pytest.param(1800, None, False, lambda: 1800 % None, id="None-rate"),
    ],
)
def test_errors_pass_through(raises_like, n, nominal, drop, reference):
    raises_like(reference, timecode.frames_to_tc, n, nominal, drop)


def test_drop_truth_error_propagates():
    with pytest.raises(RuntimeError, match="^no truth value$"):
        timecode.frames_to_tc(1800, 30, NoTruth())


def _sample(day, nominal):
    """Frames spread over the day, plus every frame near each minute start."""
    frames = set(range(0, day, 4999))
    frames.add(day - 1)
    per_minute = nominal * 60 - 4
    for start in range(0, day, per_minute):
        frames.update(range(max(0, start - 3), min(day, start + 5)))
    return sorted(frames)


@pytest.mark.parametrize("drop", [False, True])
@pytest.mark.parametrize("nominal", [1, 2, 3, 4, 24, 25, 30, 50, 60, 120])
def test_round_trip_through_the_day(nominal, drop):
    if drop:
        d = 2 if nominal == 30 else 4
        day = 144 * (nominal * 600 - 9 * d)
    else:
        day = 24 * 3600 * nominal
    for n in _sample(day, nominal):
        text = timecode.frames_to_tc(n, nominal, drop)
        assert (";" in text) is drop
        assert timecode.tc_to_frames(text, nominal) == n, (n, text)


@pytest.mark.parametrize(
    "tc, nominal, drop, canonical",
    [
        ("1:2:3:4", 25, False, "01:02:03:04"),
        (" 23:59:59:23 ", 24, False, "23:59:59:23"),
        ("00;01;00;02", 30, True, "00:01:00;02"),
        ("00:01:00.02", 30, True, "00:01:00;02"),
        ("00,10,00,00", 30, True, "00:10:00;00"),
        ("00:01:00,04", 60, True, "00:01:00;04"),
        ("23:59:59;59", 60, True, "23:59:59;59"),
        ("12:34:56;04", 25, True, "12:34:56;04"),
        ("0:0:0:119", 120, False, "00:00:00:119"),
    ],
    ids=repr,
)
def test_labels_come_back_canonical(tc, nominal, drop, canonical):
    frames = timecode.tc_to_frames(tc, nominal)
    assert timecode.frames_to_tc(frames, nominal, drop) == canonical


@pytest.mark.parametrize("n", [0, 7, 1799, 10**5, 2**40, 10**30])
@pytest.mark.parametrize("nominal", [-1, -30, -(2**33), 2**33, 10**20, -(10**25)])
@pytest.mark.parametrize("drop", [False, True])
def test_fields_at_unusual_rates_are_formatted_as_format_does(n, nominal, drop):
    # Negative and huge rates give negative, wide and multi-word fields.
    expected = reference.frames_to_tc(n, nominal, drop)
    assert timecode.frames_to_tc(n, nominal, drop) == expected
