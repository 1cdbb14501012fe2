from fractions import Fraction

import pytest

from vadid import timecode


@pytest.mark.parametrize(
    "tc, nominal, expected",
    [
        # drop-frame at 29.97
        ("00:01:00;02", 30, 1800),
        ("00:00:59;29", 30, 1799),
        ("00:10:00;00", 30, 17982),
        ("00:11:00;02", 30, 19782),
        ("01:00:00;00", 30, 107892),
        ("10:00:00;00", 30, 1078920),
        ("23:59:59;29", 30, 2589407),
        # drop-frame at 59.94
        ("00:01:00;04", 60, 3600),
        ("00:10:00;00", 60, 35964),
        ("01:00:00;00", 60, 215784),
        ("23:59:59;59", 60, 5178815),
        # non-drop
        ("00:00:00:00", 25, 0),
        ("01:00:00:00", 25, 90000),
        ("01:00:00:00", 24, 86400),
        ("01:00:00:00", 30, 108000),
        ("00:01:00:00", 60, 3600),
        # any of ";", "." and "," marks drop-frame, wherever it stands
        ("00:01:00.02", 30, 1800),
        ("00:01:00,02", 30, 1800),
        ("00;01;00;02", 30, 1800),
        ("01;00:00:00", 30, 107892),
        ("01:00.00:00", 30, 107892),
        ("1.5:00:00", 30, 116882),
        # a skipped label is not rejected
        ("00:01:00;00", 30, 1798),
        ("00:00:59;28", 30, 1798),
        # the marker, not the rate, decides; other rates drop 4
        ("01:00:00;00", 25, 89784),
        ("00:01:00;04", 25, 1500),
        ("00:01:00;00", 24, 1436),
        # field forms that int() accepts
        ("  00:00:01:00 ", 25, 25),
        ("\t00:00:01:00\n", 25, 25),
        ("1:2:3:4", 25, 93079),
        ("01 : 00 : 00 : 00", 25, 90000),
        ("+1:00:00:00", 25, 90000),
        ("1_0:00:00:00", 25, 900000),
        ("00:00:00:0045", 30, 45),
        ("\u0660\u0661:\u0660\u0660:\u0660\u0660:\u0660\u0660", 25, 90000),
        ("\uff10\uff11:\uff10\uff10:\uff10\uff10:\uff10\uff10", 25, 90000),
        # no range checks
        ("00:00:00:45", 30, 45),
        ("00:00:01:15", 30, 45),
        ("00:00:75:00", 25, 1875),
        ("24:00:00:00", 25, 2160000),
        ("-1:00:00:00", 25, -90000),
        ("00:00:00:-5", 25, -5),
        # negative minutes floor toward negative infinity
        ("00:-1:00;00", 30, -1800),
        ("00:-11:00;00", 30, -19782),
        ("-1:00:00;00", 30, -107892),
        ("99999999999999999999:00:00:00", 25, 8999999999999999999910000),
        ("99999999999999999999:00:00;00", 30, 10789199999999999999892108),
    ],
    ids=repr,
)
def test_tc_to_frames(tc, nominal, expected):
    result = timecode.tc_to_frames(tc, nominal)
    assert result == expected
    assert type(result) is int


@pytest.mark.parametrize(
    "tc, nominal, expected",
    [
        ("01:00:00:00", 25.0, 90000.0),
        ("00:01:00;00", 30.0, 1798.0),  # 30.0 == 30, so two labels drop
        ("00:00:01:00", Fraction(30000, 1001), Fraction(30000, 1001)),
        ("00:01:00;00", Fraction(30), Fraction(1798)),
        # Fraction(30000, 1001) != 30, so four labels drop
        ("00:01:00;00", Fraction(30000, 1001), 60 * Fraction(30000, 1001) - 4),
    ],
    ids=repr,
)
def test_nominal_is_used_as_passed(tc, nominal, expected):
    result = timecode.tc_to_frames(tc, nominal)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize(
    "tc, message",
    [
        ("01:00:00", "Bad timecode: '01:00:00'"),
        ("01:00:00:00:00", "Bad timecode: '01:00:00:00:00'"),
        (" 01:00:00 ", "Bad timecode: ' 01:00:00 '"),
        ("01:00:00\n", "Bad timecode: '01:00:00\\n'"),
        ("5", "Bad timecode: '5'"),
        ("1.5:00:00:00", "Bad timecode: '1.5:00:00:00'"),
        ("01;00;00", "Bad timecode: '01;00;00'"),
    ],
    ids=repr,
)
def test_wrong_field_count(tc, message):
    with pytest.raises(ValueError) as info:
        timecode.tc_to_frames(tc, 30)
    assert type(info.value) is ValueError
    assert str(info.value) == message


@pytest.mark.parametrize(
    "tc, piece",
    [
        ("", ""),
        ("   ", ""),
        ("01::00:00", ""),
        (":01:00:00", ""),
        ("01:00:00:", ""),
        ("01:00:00:xx", "xx"),
        ("xx:00", "xx"),  # conversion fails before the count is checked
        ("01:00:00:00:xx", "xx"),
        ("01:00:00:0x1f", "0x1f"),
        ("01:00:00:1 2", "1 2"),
        ("01-00-00-00", "01-00-00-00"),
    ],
    ids=repr,
)
def test_unconvertible_field_raises_int_error(raises_like, tc, piece):
    raises_like(lambda: int(piece), timecode.tc_to_frames, tc, 25)


@pytest.mark.parametrize(
    "tc, nominal, reference",
    [
        pytest.param(None, 25, lambda: (None).strip, id="None"),
        pytest.param(123, 25, lambda: (123).strip, id="int"),
        pytest.param("01:00:00:00", None, lambda: 3600 * None, id="None-rate"),
        # a str rate repeats the text and then fails on "+ f"
        pytest.param("01:00:00:00", "30", lambda: 3600 * "30" + 0, id="str-rate"),
    ],
)
def test_other_errors_pass_through(raises_like, tc, nominal, reference):
    raises_like(reference, timecode.tc_to_frames, tc, nominal)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: timecode.tc_to_frames(tc="01:00:00;00", nominal=30), 107892),
        (lambda: timecode.tc_to_frames(nominal=25, tc="01:00:00:00"), 90000),
        (lambda: timecode.tc_to_frames("00:01:00;04", nominal=60), 3600),
    ],
)
def test_keyword_calls(call, expected):
    assert call() == expected
