from fractions import Fraction

import pytest

from vadid import timecode
from vadid.timecode import Timecode

NTSC = Fraction(30000, 1001)
NTSC60 = Fraction(60000, 1001)
KEPT = object()  # marker: start_tc is kept as passed

CASES = [
    # fps, start_tc, (nominal, drop, start_tc, offset), {frame: text}
    (NTSC, "01:00:00;00", (30, True, KEPT, 107892),
     {0: "01:00:00;00", 1800: "01:01:00;02"}),
    ("30000/1001", "00:59:59;29", (30, True, KEPT, 107891),
     {0: "00:59:59;29", 1: "01:00:00;00"}),
    (NTSC60, "01:00:00;00", (60, True, KEPT, 215784),
     {0: "01:00:00;00", 3600: "01:01:00;04"}),
    (NTSC, "00:00:00;00", (30, True, KEPT, 0), {1800: "00:01:00;02"}),
    # a float or decimal rate is never drop-capable, yet ";" text still
    # parses with drop compensation
    (29.97, "01:00:00;00", (30, False, KEPT, 107892), {0: "00:59:56:12"}),
    ("29.97", "01:00:00;00", (30, False, KEPT, 107892), {0: "00:59:56:12"}),
    (30, "01:00:00;00", (30, False, KEPT, 107892), {0: "00:59:56:12"}),
    (25, "01:00:00;00", (25, False, KEPT, 89784), {0: "00:59:51:09"}),
    # only ";" switches drop-frame output on
    (NTSC, "01:00:00:00", (30, False, KEPT, 108000), {0: "01:00:00:00"}),
    (NTSC, "01:00:00,00", (30, False, KEPT, 107892), {0: "00:59:56:12"}),
    (NTSC, "01:00:00.00", (30, False, KEPT, 107892), {0: "00:59:56:12"}),
    (25, "01:00:00:00", (25, False, KEPT, 90000),
     {0: "01:00:00:00", 1800: "01:01:12:00"}),
    (Fraction(24000, 1001), "01:00:00:00", (24, False, KEPT, 86400),
     {0: "01:00:00:00"}),
    # no start timecode
    (25, None, (25, False, None, 0), {0: "00:00:00:00", 90000: "01:00:00:00"}),
    (25, "", (25, False, KEPT, 0), {0: "00:00:00:00"}),
    (NTSC, "", (30, False, KEPT, 0), {1800: "00:01:00:00"}),
    (Fraction(3, 2), None, (2, False, None, 0), {2: "00:00:01:00"}),
    (0, None, (1, False, None, 0), {5: "00:00:05:00"}),
    # an unreadable start timecode is dropped; drop-frame stays as decided
    (25, "bad", (25, False, None, 0), {0: "00:00:00:00"}),
    (NTSC, "01:00:00", (30, False, None, 0), {0: "00:00:00:00"}),
    (NTSC, "xx;yy", (30, True, None, 0), {0: "00:00:00;00"}),
    (NTSC, "01:00;00", (30, True, None, 0), {1800: "00:01:00;02"}),
    (25, "xx;yy", (25, False, None, 0), {0: "00:00:00:00"}),
    # counts below zero clamp, hours wrap
    (25, "00:00:10:00", (25, False, KEPT, 250),
     {0: "00:00:10:00", -250: "00:00:00:00", -500: "00:00:00:00"}),
    (25, "23:59:59:24", (25, False, KEPT, 2159999),
     {0: "23:59:59:24", 1: "00:00:00:00"}),
]


@pytest.mark.parametrize("fps, start_tc, attrs, calls", CASES, ids=repr)
def test_construction_and_calls(fps, start_tc, attrs, calls):
    nominal, drop, start_attr, offset = attrs
    t = Timecode(fps, start_tc)

    assert list(vars(t)) == ["fps", "nominal", "drop", "start_tc", "offset"]
    assert type(t.fps) is Fraction
    assert t.fps == Fraction(fps)
    assert type(t.nominal) is int and t.nominal == nominal
    assert t.drop is drop
    if start_attr is KEPT:
        assert t.start_tc is start_tc
    else:
        assert t.start_tc is start_attr
    assert type(t.offset) is int and t.offset == offset

    for frame, text in calls.items():
        result = t(frame)
        assert type(result) is str
        assert result == text, frame


@pytest.mark.parametrize(
    "make",
    [
        lambda: Timecode(fps=NTSC, start_tc="01:00:00;00"),
        lambda: Timecode(start_tc="01:00:00;00", fps=NTSC),
        lambda: Timecode(NTSC, start_tc="01:00:00;00"),
    ],
)
def test_keyword_construction_and_call(make):
    t = make()
    assert (t.nominal, t.drop, t.offset) == (30, True, 107892)
    assert t(frame=1800) == "01:01:00;02"


def test_start_tc_defaults_to_none():
    t = Timecode(NTSC)
    assert (t.start_tc, t.offset, t.drop) == (None, 0, False)
    assert t(1800) == "00:01:00:00"


@pytest.mark.parametrize(
    "fps, start_tc, reference",
    [
        pytest.param(None, None, lambda: Fraction(None), id="None-rate"),
        pytest.param(b"25", None, lambda: Fraction(b"25"), id="bytes-rate"),
        pytest.param([25], None, lambda: Fraction([25]), id="list-rate"),
        pytest.param("1/0", None, lambda: Fraction("1/0"), id="zero-denominator"),
        pytest.param("abc", None, lambda: Fraction("abc"), id="letters"),
        pytest.param("inf", None, lambda: Fraction("inf"), id="inf-text"),
        pytest.param(float("nan"), None, lambda: Fraction(float("nan")), id="nan"),
        pytest.param(float("inf"), None, lambda: Fraction(float("inf")), id="inf"),
        # Fraction takes it, the float reading of the nominal rate does not
        pytest.param(
            Fraction(10**400), None, lambda: float(Fraction(10**400)), id="huge-rate"
        ),
        pytest.param(25, 5, lambda: ";" in 5, id="int-start"),
        pytest.param(25, b"01:00:00;00", lambda: ";" in b"01:00:00;00", id="bytes-start"),
        # only ValueError is absorbed: a list supports "in" but not strip()
        pytest.param(25, ["01:00:00:00"], lambda: [].strip, id="list-start"),
        pytest.param(NTSC, [";"], lambda: [].strip, id="list-start-drop"),
    ],
)
def test_construction_errors_pass_through(raises_like, fps, start_tc, reference):
    raises_like(reference, Timecode, fps, start_tc)


@pytest.mark.parametrize(
    "start_tc, frame, reference",
    [
        pytest.param("01:00:00:00", None, lambda: None + 90000, id="None"),
        pytest.param("01:00:00:00", "5", lambda: "5" + 90000, id="str"),
        pytest.param(None, [], lambda: [] + 0, id="list"),
        # a positive non-integer sum fails in the field formatting
        pytest.param(None, 1.5, lambda: format(0.0, "02d"), id="float"),
        pytest.param(
            None, Fraction(1, 2), lambda: format(Fraction(1, 2), "02d"), id="fraction"
        ),
    ],
)
def test_call_errors_pass_through(raises_like, start_tc, frame, reference):
    raises_like(reference, Timecode(25, start_tc), frame)


@pytest.mark.parametrize(
    "start_tc, frame, expected",
    [
        (None, -1.5, "00:00:00:00"),
        ("00:00:01:00", -25.0, "00:00:00:00"),
        ("00:00:01:00", True, "00:00:01:01"),
    ],
    ids=repr,
)
def test_calls_with_other_numbers(start_tc, frame, expected):
    assert Timecode(25, start_tc)(frame) == expected


def test_frame_is_the_left_operand():
    seen = []

    class Frame:
        def __add__(self, other):
            seen.append(other)
            return 50

    assert Timecode(25, "00:00:01:00")(Frame()) == "00:00:02:00"
    assert seen == [25]


def test_calls_read_drop_offset_and_nominal_afresh():
    t = Timecode(NTSC, "00:00:00;00")
    assert t(1800) == "00:01:00;02"
    t.drop = False
    assert t(1800) == "00:01:00:00"
    t.offset = 100
    assert t(0) == "00:00:03:10"
    t.nominal = 25
    assert t(0) == "00:00:04:00"
    t.drop = "yes"
    assert t(1400) == "00:01:00;04"
    t.offset = -10
    assert t(5) == "00:00:00;00"


def test_fps_and_start_tc_are_not_read_again():
    t = Timecode(25, "01:00:00:00")
    t.fps = Fraction(30000, 1001)
    t.start_tc = "05:00:00;00"
    assert t(25) == "01:00:01:00"


def test_instances_take_further_attributes():
    t = Timecode(25)
    t.label = "reel 1"
    assert list(vars(t)) == ["fps", "nominal", "drop", "start_tc", "offset", "label"]
    assert t(0) == "00:00:00:00"


def test_deleted_offset_fails_the_call(raises_like):
    t = Timecode(25)
    del t.offset
    plain = type("Timecode", (), {})()
    raises_like(lambda: plain.offset, t, 0)


def test_drop_capability_errors_are_not_absorbed(monkeypatch):
    def refuse(fps):
        raise ValueError("not asked")

    monkeypatch.setattr(timecode, "is_drop_capable", refuse)
    assert Timecode(NTSC, "01:00:00:00").drop is False
    assert Timecode(NTSC, "01:00:00,00").drop is False
    assert Timecode(NTSC).drop is False
    # its ValueError is not the start timecode's and is not absorbed
    with pytest.raises(ValueError, match="^not asked$"):
        Timecode(NTSC, "01:00:00;00")


@pytest.mark.parametrize(
    "drop_capable, expected",
    [(1, True), ("yes", True), (0, False), ("", False), (None, False)],
    ids=repr,
)
def test_drop_is_stored_as_bool(monkeypatch, drop_capable, expected):
    monkeypatch.setattr(timecode, "is_drop_capable", lambda fps: drop_capable)
    assert Timecode(25, "00:00:00;00").drop is expected


class StartError(ValueError):
    pass


@pytest.mark.parametrize(
    "error, absorbed",
    [
        (ValueError("x"), True),
        (StartError("x"), True),
        (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "bad"), True),
        (KeyError("x"), False),
        (ZeroDivisionError("x"), False),
        (AttributeError("x"), False),
    ],
    ids=repr,
)
def test_only_value_errors_of_the_start_timecode_are_absorbed(
    monkeypatch, error, absorbed
):
    def tc_to_frames(tc, nominal):
        raise error

    monkeypatch.setattr(timecode, "tc_to_frames", tc_to_frames)
    if absorbed:
        t = Timecode(NTSC, "00:00:00;00")
        assert (t.drop, t.start_tc, t.offset) == (True, None, 0)
        assert list(vars(t)) == ["fps", "nominal", "drop", "start_tc", "offset"]
    else:
        with pytest.raises(type(error)) as info:
            Timecode(NTSC, "00:00:00;00")
        assert info.value is error
