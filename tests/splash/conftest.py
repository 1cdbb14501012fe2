import importlib.util
import os

import helpers
import pytest
from PySide6.QtGui import QImage

import vadid.splash

# The gradient's end colours, as grey levels.
TOP_LEFT = 0x2C
BOTTOM_RIGHT = 0x17


@pytest.fixture
def splash(qapp):
    """The module, with a Qt application in place (pytest-qt's qapp); tests
    rebind its names through monkeypatch so that every change is undone
    afterwards."""
    return vadid.splash


class Card:
    """The pixels of a rendered pixmap, addressed in logical units."""

    def __init__(self, pixmap, width=560, height=300):
        self.pixmap = pixmap
        self.dpr = pixmap.devicePixelRatio()
        self.width, self.height = width, height
        self.image = pixmap.toImage().convertToFormat(QImage.Format.Format_ARGB32)
        self.data = self.image.constBits().tobytes()
        self.stride = self.image.bytesPerLine()

    def shows_same(self, image, tolerance=24):
        """Whether a QImage shows this card: same size, every channel of every
        pixel within tolerance. (Qt's glyph cache makes text edges differ by a
        few levels depending on what the process drew before.)"""
        if (image.width(), image.height()) != (self.image.width(), self.image.height()):
            return False
        other = image.convertToFormat(QImage.Format.Format_ARGB32).constBits().tobytes()
        return max(abs(a - b) for a, b in zip(self.data, other)) <= tolerance

    def device(self, x, y):
        """(red, green, blue, alpha) of the device pixel at (x, y)."""
        i = y * self.stride + x * 4
        b, g, r, a = self.data[i : i + 4]
        return r, g, b, a

    def at(self, x, y):
        """The device pixel at the top-left of logical unit (x, y)."""
        return self.device(int(x * self.dpr), int(y * self.dpr))

    def pixels(self, x, y, w, h):
        """((logical x, logical y), rgba) for every device pixel of a logical
        rectangle; the coordinates are those of the pixel's centre."""
        d = self.dpr
        for dy in range(int(y * d), int((y + h) * d)):
            for dx in range(int(x * d), int((x + w) * d)):
                yield ((dx + 0.5) / d, (dy + 0.5) / d), self.device(dx, dy)

    def gradient(self, x, y):
        """The grey level of the card's fill at a logical point: the diagonal
        gradient from #2c2c2c at (0.5, 0.5) to #171717 at the far corner."""
        ux, uy = self.width - 1, self.height - 1
        t = ((x - 0.5) * ux + (y - 0.5) * uy) / (ux * ux + uy * uy)
        t = min(1.0, max(0.0, t))
        return TOP_LEFT + (BOTTOM_RIGHT - TOP_LEFT) * t

    def marks(self, x, y, w, h, above=TOP_LEFT + 12):
        """((logical x, logical y), rgba) for the pixels of a logical rectangle
        that are not opaque or brighter than any colour of the fill plus a
        margin: whatever was painted over the card's gradient there."""
        d = self.dpr
        found = []
        x0, x1 = int(x * d), int((x + w) * d)
        for dy in range(int(y * d), int((y + h) * d)):
            row = self.data[dy * self.stride + x0 * 4 : dy * self.stride + x1 * 4]
            for i in range(0, len(row), 4):
                b, g, r, a = row[i : i + 4]
                if a != 255 or r > above or g > above or b > above:
                    found.append((((x0 + i // 4 + 0.5) / d, (dy + 0.5) / d), (r, g, b, a)))
        return found

    def alphas(self, x, y, w, h):
        """The alpha values of a logical rectangle's device pixels."""
        return self.region_bytes(x, y, w, h)[3::4]

    def region_bytes(self, x, y, w, h):
        """The raw device pixels of a logical rectangle, for exact comparison."""
        d = self.dpr
        rows = []
        x0, x1 = int(x * d) * 4, int((x + w) * d) * 4
        for dy in range(int(y * d), int((y + h) * d)):
            start = dy * self.stride
            rows.append(self.data[start + x0 : start + x1])
        return b"".join(rows)


@pytest.fixture
def card(splash):
    """card(*args, **kwargs): render_splash called with those arguments,
    returned as a Card sized by the module's current WIDTH and HEIGHT."""

    def render(*args, **kwargs):
        return Card(splash.render_splash(*args, **kwargs), splash.WIDTH, splash.HEIGHT)

    return render


@pytest.fixture
def run_fresh(tmp_path):
    """Run code in a new interpreter with tmp_path as working directory; the
    code prints one JSON document as its last line, which is returned."""

    def run(code, env=None, timeout=120):
        return helpers.run_fresh(code, tmp_path, env=env, timeout=timeout)

    return run


def _load_reference():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference.py")
    found = importlib.util.spec_from_file_location("splash_reference_loader", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


_reference = _load_reference()


@pytest.fixture
def reference(qapp):
    """A private copy of reference.py: the module written as plain Python."""
    return _reference.fresh()
