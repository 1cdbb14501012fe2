"""render_splash: the pixmap's size and ratio, the card's shape and colours,
the icon, the rows of text, and what follows a rebound module name."""

import os
from decimal import Decimal
from fractions import Fraction

import pytest
from PySide6.QtCore import QRectF, Qt
from PySide6.QtGui import QColor, QFont, QImage, QPainter

TOP_LEFT = (0x2C, 0x2C, 0x2C)
BOTTOM_RIGHT = (0x17, 0x17, 0x17)
OUTLINE = (0x3C, 0x3C, 0x3C)
ACCENT = (0xFF, 0x8A, 0x1F)
TITLE = "Vadid"
TAGLINE = "Load it. Cut it. Send it."
NOTICE = "Uses Qt and PySide6 (LGPL v3), FFmpeg (LGPL v2.1+) and other open-source software."
ABOUT = "See About Vadid for copyright notices, license texts and source links."

ICON_SQUARE = (28, 62, 150, 150)
# Row rectangles of the text at the default width, with their pen colours.
ROWS = {
    "title": ((196, 58, 340, 48), (0xF3, 0xF3, 0xF3)),
    "tagline": ((196, 106, 340, 24), ACCENT),
    "version": ((196, 146, 340, 20), (0xC7, 0xC7, 0xC7)),
    "rights": ((196, 182, 340, 18), (0x8E, 0x8E, 0x8E)),
    "ownership": ((196, 200, 340, 18), (0x8E, 0x8E, 0x8E)),
    "notice": ((28, 252, 504, 14), (0x7A, 0x7A, 0x7A)),
    "about": ((28, 267, 504, 14), (0x7A, 0x7A, 0x7A)),
}


def near(rgb, expected, tol):
    return all(abs(a - b) <= tol for a, b in zip(rgb, expected))


def orange(px):
    r, g, b, a = px
    return a == 255 and r > 200 and 90 < g < 190 and b < 100


@pytest.fixture
def make_icon(tmp_path):
    """make_icon(width, height, fill) writes a PNG and returns its path; fill
    is a colour, or a function of (x, y) giving one."""

    def make(width, height, fill, name="icon.png"):
        image = QImage(width, height, QImage.Format.Format_ARGB32)
        for y in range(height):
            for x in range(width):
                image.setPixelColor(x, y, QColor(*(fill(x, y) if callable(fill) else fill)))
        path = str(tmp_path / name)
        assert image.save(path, "PNG")
        return path

    return make


@pytest.fixture
def quadrant_icon(make_icon):
    """An opaque icon with a distinct colour in each quarter."""
    colours = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (220, 220, 40)]
    return make_icon(64, 64, lambda x, y: colours[(x >= 32) + 2 * (y >= 32)])


@pytest.fixture
def painter_log(splash, monkeypatch):
    """Replaces the module's QPainter with one that notes the painter's state
    at every drawText; returns the list of notes."""
    notes = []

    class RecordingPainter(QPainter):
        def drawText(self, *args):
            font = self.font()
            notes.append(
                {
                    "args": args,
                    "pen": self.pen().color().name(),
                    "pen_width": self.pen().widthF(),
                    "pen_style": self.pen().style(),
                    "brush": self.brush().style(),
                    "size": font.pointSizeF(),
                    "weight": font.weight(),
                    "italic": font.italic(),
                    "font": QFont(font),
                    "hints": self.renderHints(),
                }
            )
            return super().drawText(*args)

    monkeypatch.setattr(splash, "QPainter", RecordingPainter)
    return notes


# ---- Size and ratio ---------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, size, ratio",
    [
        ((), {}, (1120, 600), 2.0),
        ((1,), {}, (560, 300), 1),
        ((1.5,), {}, (840, 450), 1.5),
        ((), {"dpr": 3.0}, (1680, 900), 3.0),
        # Sizes truncate: 565.6 and 303.03; 746.48 and 399.9.
        ((1.01,), {}, (565, 303), 1.01),
        ((1.333,), {}, (746, 399), 1.333),
    ],
)
def test_size_and_ratio(splash, args, kwargs, size, ratio):
    pm = splash.render_splash(*args, **kwargs)
    assert (pm.width(), pm.height()) == size
    assert pm.devicePixelRatio() == ratio
    assert not pm.paintingActive()


def test_same_pixmap_by_position_and_keyword(splash):
    a = splash.render_splash(1.0).toImage()
    b = splash.render_splash(dpr=1.0).toImage()
    assert a == b
    assert splash.render_splash().toImage() == splash.render_splash(2.0).toImage()


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1.0, 2.0), {}, "render_splash() takes at most 1 positional argument (2 given)"),
        ((), {"scale": 1.0}, "render_splash() got an unexpected keyword argument 'scale'"),
        ((1.0,), {"dpr": 1.0}, "render_splash() got multiple values for keyword argument 'dpr'"),
    ],
)
def test_binding_errors(splash, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        splash.render_splash(*args, **kwargs)
    assert str(info.value) == message


def test_ratio_that_is_not_a_number_fails_in_the_arithmetic(splash):
    with pytest.raises(TypeError) as reference:
        560 * None
    with pytest.raises(TypeError) as info:
        splash.render_splash(None)
    assert str(info.value) == str(reference.value)


class Guarded(float):
    """A float whose own methods may not be used: the ratio's check reads its value."""

    def __gt__(self, other):
        raise AssertionError("compared")

    __lt__ = __ge__ = __le__ = __eq__ = __repr__ = __float__ = __gt__
    __hash__ = float.__hash__


class GuardedInt(int):
    def __gt__(self, other):
        raise AssertionError("compared")

    __lt__ = __ge__ = __le__ = __eq__ = __repr__ = __int__ = __index__ = __gt__
    __hash__ = int.__hash__


class Text(str):
    pass


def ratio_id(value):
    """A ratio's test id, read without its own methods."""
    if isinstance(value, float):
        return f"{type(value).__name__} {float.__repr__(value)}"
    if isinstance(value, int):
        return f"{type(value).__name__} {int.__repr__(value)[:12]}"
    return f"{type(value).__name__} {value!s:.12}"


NOT_POSITIVE = "render_splash(): dpr must be a positive finite number, not {}"
SIDE = "render_splash(): at this dpr the pixmap's {} is not 1 to 32767 device pixels"


@pytest.mark.parametrize(
    "dpr, error, message",
    [
        (0, ValueError, NOT_POSITIVE.format("0")),
        (-2, ValueError, NOT_POSITIVE.format("-2")),
        (False, ValueError, NOT_POSITIVE.format("0")),
        (-(10**30), ValueError, NOT_POSITIVE.format(-(10**30))),
        (0.0, ValueError, NOT_POSITIVE.format("0.0")),
        (-0.0, ValueError, NOT_POSITIVE.format("-0.0")),
        (-1.5, ValueError, NOT_POSITIVE.format("-1.5")),
        (float("nan"), ValueError, NOT_POSITIVE.format("nan")),
        (float("inf"), ValueError, NOT_POSITIVE.format("inf")),
        (float("-inf"), ValueError, NOT_POSITIVE.format("-inf")),
        (Guarded(0.0), ValueError, NOT_POSITIVE.format("0.0")),
        (GuardedInt(-3), ValueError, NOT_POSITIVE.format("-3")),
        # Positive, but the card would have no pixel, or more than Qt paints.
        (1e-9, ValueError, SIDE.format("width")),
        (0.002, ValueError, SIDE.format("height")),
        (58.6, ValueError, SIDE.format("width")),
        (2**70, ValueError, SIDE.format("width")),
        (Fraction(-1, 2), ValueError, SIDE.format("width")),
        (Decimal("1e600"), ValueError, SIDE.format("width")),
        # Text is repeated by `*`, not scaled.
        ("2", TypeError, "render_splash(): dpr must be a number, not str"),
        (b"2", TypeError, "render_splash(): dpr must be a number, not bytes"),
        (bytearray(b"2"), TypeError, "render_splash(): dpr must be a number, not bytearray"),
        (Text("2"), TypeError, "render_splash(): dpr must be a number, not Text"),
    ],
    ids=ratio_id,
)
def test_ratio_outside_the_range_is_refused(splash, qtlog, dpr, error, message):
    with pytest.raises(error) as info:
        splash.render_splash(dpr)
    assert str(info.value) == message
    # Nothing reached Qt.
    assert [record.message for record in qtlog.records] == []


@pytest.mark.parametrize(
    "dpr, size",
    [(1 / 300, (1, 1)), (0.0034, (1, 1)), (Guarded(1.5), (840, 450)), (GuardedInt(1), (560, 300)),
     (True, (560, 300)), (Fraction(3, 2), (840, 450)), (Decimal("1.5"), (840, 450))],
    ids=ratio_id,
)
def test_ratio_inside_the_range_is_painted_without_a_warning(splash, qtlog, dpr, size):
    pm = splash.render_splash(dpr)
    assert (pm.width(), pm.height(), pm.isNull()) == (*size, False)
    assert [record.message for record in qtlog.records] == []


@pytest.mark.parametrize("width, painted", [(32767, True), (32768, False)])
def test_longest_side(splash, monkeypatch, width, painted):
    monkeypatch.setattr(splash, "WIDTH", width)
    if painted:
        assert splash.render_splash(1).width() == width
    else:
        with pytest.raises(ValueError, match="pixmap's width is not 1 to 32767"):
            splash.render_splash(1)


# ---- The card's shape and colours --------------------------------------------------

CORNER_CENTRES = [(18.5, 18.5), (541.5, 18.5), (18.5, 281.5), (541.5, 281.5)]


@pytest.mark.parametrize("dpr", [1.0, 2.0])
def test_corners_outside_the_arcs_are_transparent(card, dpr):
    c = card(dpr)
    for cx, cy in CORNER_CENTRES:
        corner = (0 if cx < 280 else 541, 0 if cy < 150 else 281, 19, 19)
        outside = inside = 0
        for (x, y), px in c.pixels(*corner):
            # Only the quarter that faces away from the card's middle.
            if (x - cx) * (cx - 280) < 0 or (y - cy) * (cy - 150) < 0:
                continue
            distance = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if distance > 19.5:
                assert px[3] == 0, ((x, y), px)
                outside += 1
            elif distance < 17:
                assert px[3] == 255, ((x, y), px)
                inside += 1
        assert outside and inside
    assert c.at(1, 1)[3] == 0
    assert c.at(0, 0)[3] == 0


@pytest.mark.parametrize("dpr", [1.0, 2.0])
def test_card_is_opaque_within_its_straight_edges(card, dpr):
    c = card(dpr)
    for rect in [(0, 19, 560, 262), (19, 0, 522, 300)]:
        assert set(c.alphas(*rect)) == {255}


@pytest.mark.parametrize("dpr", [1.0, 2.0])
def test_outline_fills_the_outermost_unit(card, dpr):
    c = card(dpr)
    # Top, left and right edges at mid-length; the bottom edge lies under the bar.
    for x, y, inward in [(280, 0, (280, 1)), (0, 150, (1, 150)), (559, 150, (558, 150))]:
        for pos, px in c.pixels(x, y, 1, 1):
            assert px == OUTLINE + (255,), (pos, px)
        _, px = next(c.pixels(*inward, 1, 1))
        assert not near(px, OUTLINE, 4), (inward, px)


@pytest.mark.parametrize("dpr", [1.0, 2.0])
def test_accent_bar_along_the_bottom(card, dpr):
    c = card(dpr)
    for x in (40, 280, 520):
        for pos, px in c.pixels(x, 295, 1, 4):
            assert px == ACCENT + (255,), (pos, px)
        # The unit above the bar is the plain fill.
        for pos, px in c.pixels(x, 294, 1, 1):
            assert px[0] == px[1] == px[2], (pos, px)
        # The clip ends at the card's edge, half a unit into the outermost
        # unit: the accent shows there, over the outline.
        r, g, b, _ = c.at(x, 299)
        assert r > g > b, (x, c.at(x, 299))
    # The ends follow the corner arcs.
    for x in (1, 558):
        assert c.at(x, 298)[3] <= 40, c.at(x, 298)
    assert c.at(18, 296) == ACCENT + (255,)


def test_fill_is_the_diagonal_gradient(card):
    c = card(1.0)
    assert near(c.at(10, 10), TOP_LEFT, 1)
    assert near(c.at(550, 290), BOTTOM_RIGHT, 1)
    # Points clear of the icon, the text and the bar; the far corners tell a
    # diagonal gradient from a horizontal or vertical one.
    for x, y in [(10, 10), (550, 10), (10, 240), (550, 240), (280, 240), (300, 30), (550, 290),
                 (10, 150), (100, 30)]:
        r, g, b, a = c.at(x, y)
        assert a == 255 and r == g == b
        assert abs(r - c.gradient(x + 0.5, y + 0.5)) <= 1, ((x, y), r, c.gradient(x + 0.5, y + 0.5))


# ---- The icon ----------------------------------------------------------------------


def outside_icon(c):
    """The card's pixels outside the icon square, as bytes."""
    x, y, w, h = ICON_SQUARE
    parts = [(0, 0, x, 300), (x + w, 0, 560 - x - w, 300), (x, 0, w, y), (x, y + h, w, 300 - y - h)]
    return [c.region_bytes(*r) for r in parts]


@pytest.mark.parametrize("dpr", [1.0, 2.0])
@pytest.mark.parametrize("kind", ["missing", "not an image"])
def test_without_icon_the_square_shows_the_fill(splash, card, monkeypatch, tmp_path, dpr, kind):
    with_icon = card(dpr)
    assert sum(orange(px) for _, px in with_icon.pixels(*ICON_SQUARE)) > 1000

    path = tmp_path / "icon.png"
    if kind == "not an image":
        path.write_text("not a PNG")
    monkeypatch.setattr(splash, "ICON_PATH", str(path))
    without = card(dpr)

    for pos, px in without.pixels(*ICON_SQUARE):
        assert px[3] == 255 and px[0] == px[1] == px[2], (pos, px)
        assert abs(px[0] - without.gradient(*pos)) <= 1, (pos, px)
    # Everything else is painted exactly as with the icon.
    assert outside_icon(without) == outside_icon(with_icon)


def test_icon_is_stretched_into_the_square(splash, card, monkeypatch, make_icon):
    red = (220, 20, 20)
    monkeypatch.setattr(splash, "ICON_PATH", make_icon(256, 128, red))
    c = card(1.0)
    x, y, w, h = ICON_SQUARE
    # The whole square, to its edges, is the image: no aspect-ratio bands.
    for pos, px in c.pixels(x + 1, y + 1, w - 2, h - 2):
        assert px == red + (255,), (pos, px)
    for pos in [(x - 1, y + 75), (x + w, y + 75), (x + 75, y - 1), (x + 75, y + h)]:
        assert not near(c.at(*pos), red, 60), (pos, c.at(*pos))


def test_icon_is_read_at_every_call(splash, card, monkeypatch, make_icon):
    path = make_icon(16, 16, (220, 20, 20))
    monkeypatch.setattr(splash, "ICON_PATH", path)
    assert card(1.0).at(100, 130) == (220, 20, 20, 255)
    make_icon(16, 16, (20, 20, 220))
    # Qt's own pixmap cache knows a file by its name, size and modification
    # time; a new time makes the new content visible to any fresh load.
    later = os.stat(path).st_mtime + 10
    os.utime(path, (later, later))
    assert card(1.0).at(100, 130) == (20, 20, 220, 255)


# ---- Text --------------------------------------------------------------------------


def test_text_rows(splash, painter_log):
    version = "Version " + str(splash.__version__)
    splash.render_splash(1.0)
    left = Qt.AlignmentFlag.AlignLeft
    expected = [
        ((196, 58, 340, 48), left | Qt.AlignmentFlag.AlignVCenter, TITLE, "#f3f3f3", 34,
         QFont.Weight.Bold, False),
        ((196, 106, 340, 24), left, TAGLINE, "#ff8a1f", 14, QFont.Weight.Medium, True),
        ((196, 146, 340, 20), left, version, "#c7c7c7", 12, QFont.Weight.Normal, False),
        ((196, 182, 340, 18), left, None, "#8e8e8e", 11, QFont.Weight.Normal, False),
        ((196, 200, 340, 18), left, None, "#8e8e8e", 11, QFont.Weight.Normal, False),
        ((28, 252, 504, 14), left, NOTICE, "#7a7a7a", 8.5, QFont.Weight.Normal, False),
        ((28, 267, 504, 14), left, ABOUT, "#7a7a7a", 8.5, QFont.Weight.Normal, False),
    ]
    assert len(painter_log) == len(expected)
    hints = (QPainter.RenderHint.Antialiasing | QPainter.RenderHint.TextAntialiasing
             | QPainter.RenderHint.SmoothPixmapTransform)
    for note, (rect, flags, text, pen, size, weight, italic) in zip(painter_log, expected):
        got_rect, got_flags, got_text = note["args"]
        assert got_rect == QRectF(*rect)
        assert got_flags == flags
        if text is not None:
            assert got_text == text
        else:
            # The two legal lines are product settings: one line of text each.
            assert type(got_text) is str and got_text and "\n" not in got_text
        assert (note["pen"], note["size"], note["weight"], note["italic"]) == (
            pen, size, weight, italic)
        assert note["pen_width"] == 1 and note["pen_style"] == Qt.PenStyle.SolidLine
        assert note["brush"] == Qt.BrushStyle.NoBrush
        assert note["hints"] & hints == hints
        # The font is the default one with size, weight and slant set.
        assert note["font"] == splash._font(size, weight, italic)


@pytest.mark.parametrize("dpr", [1.0, 2.0])
def test_text_is_painted_in_its_rows(card, dpr):
    c = card(dpr)
    for name, (rect, pen) in ROWS.items():
        marks = c.marks(*rect)
        assert len(marks) > 100, name
        # The brightest mark is the pen colour itself, where a stroke covers
        # whole pixels; the rest is the pen blended with the fill.
        brightest = max((px for _, px in marks), key=sum)
        assert brightest == pen + (255,), (name, brightest)
        if name != "tagline":
            assert all(px[0] == px[1] == px[2] for _, px in marks), name
        # Left-aligned at the row's left edge.
        assert rect[0] <= min(x for (x, _), _ in marks) <= rect[0] + 6, name
    # Nothing between the rows.
    for gap in [(196, 130, 340, 16), (196, 166, 340, 16), (28, 218, 504, 34)]:
        assert c.marks(*gap) == [], gap


# ---- Version text ------------------------------------------------------------------


class Formatted:
    def __format__(self, format_spec):
        return f"formatted[{format_spec}]"

    def __str__(self):
        return "str"


class Text(str):
    def __format__(self, format_spec):
        return "from format"


@pytest.mark.parametrize(
    "value, text",
    [
        ("1.4.2", "Version 1.4.2"),
        (3, "Version 3"),
        (None, "Version None"),
        (2.5, "Version 2.5"),
        (True, "Version True"),
        (Formatted(), "Version formatted[]"),
        (Text("plain"), "Version from format"),
    ],
)
def test_version_text(splash, monkeypatch, painter_log, value, text):
    monkeypatch.setattr(splash, "__version__", value)
    splash.render_splash(1.0)
    assert painter_log[2]["args"][2] == text


def test_version_forms_on_the_card(splash, card, monkeypatch):
    rect = ROWS["version"][0]

    def row(value):
        monkeypatch.setattr(splash, "__version__", value)
        return card(1.0).region_bytes(*rect)

    assert row(3) == row("3")
    assert row(None) == row("None")
    assert row("1.4.2") != row(3)
    assert row("1.4.2") != row(None)
    assert row("1.4.2") == row("1.4.2")


class Failing:
    def __format__(self, format_spec):
        raise LookupError("no version")


class NotText:
    def __format__(self, format_spec):
        return 3


def test_version_conversion_errors_pass_through(splash, monkeypatch):
    monkeypatch.setattr(splash, "__version__", Failing())
    with pytest.raises(LookupError, match="^no version$"):
        splash.render_splash(1.0)
    with pytest.raises(TypeError) as reference:
        format(NotText(), "")
    monkeypatch.setattr(splash, "__version__", NotText())
    with pytest.raises(TypeError) as info:
        splash.render_splash(1.0)
    assert str(info.value) == str(reference.value)


def test_failure_midway_passes_the_exception_unchanged(splash, card, monkeypatch):
    before = card(1.0).data
    raised = RuntimeError("no fonts")

    def failing_font(*args, **kwargs):
        raise raised

    monkeypatch.setattr(splash, "_font", failing_font)
    with pytest.raises(RuntimeError) as info:
        splash.render_splash(1.0)
    assert info.value is raised
    monkeypatch.undo()
    # The painter of the failed call is gone: the next call paints normally.
    assert card(1.0).data == before


# ---- A rebound WIDTH ---------------------------------------------------------------


@pytest.mark.parametrize("dpr", [1.0, 2.0])
def test_wider_card(splash, card, monkeypatch, painter_log, quadrant_icon, dpr):
    monkeypatch.setattr(splash, "ICON_PATH", quadrant_icon)
    narrow = card(dpr)
    narrow_rows = [note["args"][0] for note in painter_log]
    painter_log.clear()
    monkeypatch.setattr(splash, "WIDTH", 600)
    wide = card(dpr)
    wide_rows = [note["args"][0] for note in painter_log]

    assert (wide.pixmap.width(), wide.pixmap.height()) == (int(600 * dpr), int(300 * dpr))
    # The right edge, its corners and the bar's end move out to 600.
    assert wide.at(599, 150) == OUTLINE + (255,)
    assert wide.at(559, 150) != OUTLINE + (255,)
    assert wide.at(598, 1)[3] == 0 and wide.at(598, 298)[3] <= 40
    assert wide.at(575, 297) == ACCENT + (255,)
    assert near(wide.at(590, 290), BOTTOM_RIGHT, 1)
    # The icon square is where it was, painted the same. (The test icon is
    # opaque: where an icon is see-through, the fill shows, and the fill's
    # gradient runs to the card's far corner, so it shifts with the width.)
    assert wide.region_bytes(*ICON_SQUARE) == narrow.region_bytes(*ICON_SQUARE)
    # Text rows keep their x and y; only their widths grow by 40.
    assert len(wide_rows) == len(narrow_rows) == 7
    for a, b in zip(narrow_rows, wide_rows):
        assert (b.x(), b.y(), b.height()) == (a.x(), a.y(), a.height())
        assert b.width() == a.width() + 40
    assert [r.width() for r in wide_rows] == [380] * 5 + [544] * 2
    # And the text itself starts where it did.
    for rect, _ in ROWS.values():
        a = min(x for (x, _), _ in narrow.marks(*rect))
        b = min(x for (x, _), _ in wide.marks(*rect))
        assert a == b
