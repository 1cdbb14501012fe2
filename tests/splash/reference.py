"""The splash module written as plain Python, statement by statement in the
order the module's steps are listed: the tests' reference for what a host
object may observe (attribute fetches, calls, operators, truth tests) and for
results and exceptions.

Load a private copy with ``reference.fresh()``: each copy has its own
namespace, so a test can rebind names in it exactly as it does in
``vadid.splash`` and compare the two.
"""

import os

from PySide6.QtCore import QRectF, Qt
from PySide6.QtGui import QColor, QFont, QGuiApplication, QLinearGradient, QPainter, QPainterPath, QPixmap
from PySide6.QtWidgets import QSplashScreen

from vadid import __version__

WIDTH = 560
HEIGHT = 300
ACCENT = QColor("#ff8a1f")
ICON_PATH = os.path.join(os.path.dirname(__file__), "resources", "icon.png")

# The two legal lines as the build sets them by default (CMakeLists.txt).
RIGHTS_LINE = "\u00a9 2026 Vadid Studio. All rights reserved."
OWNERSHIP_LINE = "Vadid is a product of Vadid Studio."


def _font(size: "float", weight=QFont.Weight.Normal, italic=False) -> "QFont":
    f = QFont()
    f.setPointSizeF(size)
    f.setWeight(weight)
    f.setItalic(italic)
    return f


# The renderer's own checks of its ratio. They read values through the
# types' own methods, so no host code runs (the module's are no names of its
# namespace): a host object sees nothing of them.

# The longest side Qt's raster engine is documented to paint whole.
MAX_SIDE = 32767


def check_ratio(dpr):
    kind = type(dpr)
    if issubclass(kind, (str, bytes, bytearray)):
        raise TypeError(f"render_splash(): dpr must be a number, not {kind.__name__}")
    if issubclass(kind, float):
        if not 0.0 < float.__float__(dpr) < float("inf"):
            raise ValueError(f"render_splash(): dpr must be a positive finite number, not {float.__repr__(dpr)}")
    elif issubclass(kind, int):
        if not int.__int__(dpr) > 0:
            raise ValueError(f"render_splash(): dpr must be a positive finite number, not {int.__repr__(dpr)}")


def check_side(side, which):
    if not 1 <= side <= MAX_SIDE:
        raise ValueError(f"render_splash(): at this dpr the pixmap's {which} is not 1 to {MAX_SIDE} device pixels")
    return side


def render_splash(dpr: "float" = 2.0) -> "QPixmap":
    check_ratio(dpr)
    pm = QPixmap(check_side(int(WIDTH * dpr), "width"), check_side(int(HEIGHT * dpr), "height"))
    pm.setDevicePixelRatio(dpr)
    pm.fill(Qt.GlobalColor.transparent)

    p = QPainter(pm)
    p.setRenderHint(QPainter.RenderHint.Antialiasing)
    p.setRenderHint(QPainter.RenderHint.TextAntialiasing)
    p.setRenderHint(QPainter.RenderHint.SmoothPixmapTransform)

    card = QRectF(0.5, 0.5, WIDTH - 1, HEIGHT - 1)
    grad = QLinearGradient(card.topLeft(), card.bottomRight())
    grad.setColorAt(0, QColor("#2c2c2c"))
    grad.setColorAt(1, QColor("#171717"))

    path = QPainterPath()
    path.addRoundedRect(card, 18, 18)
    p.fillPath(path, grad)

    p.setPen(QColor("#3c3c3c"))
    p.drawPath(path)

    p.save()
    p.setClipPath(path)
    p.fillRect(QRectF(0, HEIGHT - 5, WIDTH, 5), ACCENT)
    p.restore()

    icon = QPixmap(ICON_PATH)
    if not icon.isNull():
        p.drawPixmap(QRectF(28, 62, 150, 150), icon, QRectF(icon.rect()))

    x = 196

    p.setPen(QColor("#f3f3f3"))
    p.setFont(_font(34, QFont.Weight.Bold))
    p.drawText(QRectF(x, 58, WIDTH - x - 24, 48),
               Qt.AlignmentFlag.AlignLeft | Qt.AlignmentFlag.AlignVCenter, "Vadid")

    p.setPen(ACCENT)
    p.setFont(_font(14, QFont.Weight.Medium, italic=True))
    p.drawText(QRectF(x, 106, WIDTH - x - 24, 24), Qt.AlignmentFlag.AlignLeft,
               "Load it. Cut it. Send it.")

    p.setPen(QColor("#c7c7c7"))
    p.setFont(_font(12))
    p.drawText(QRectF(x, 146, WIDTH - x - 24, 20), Qt.AlignmentFlag.AlignLeft,
               f"Version {__version__}")

    p.setPen(QColor("#8e8e8e"))
    p.setFont(_font(11))
    p.drawText(QRectF(x, 182, WIDTH - x - 24, 18), Qt.AlignmentFlag.AlignLeft, RIGHTS_LINE)
    p.drawText(QRectF(x, 200, WIDTH - x - 24, 18), Qt.AlignmentFlag.AlignLeft, OWNERSHIP_LINE)

    p.setPen(QColor("#7a7a7a"))
    p.setFont(_font(8.5))
    p.drawText(QRectF(28, 252, WIDTH - 56, 14), Qt.AlignmentFlag.AlignLeft,
               "Uses Qt and PySide6 (LGPL v3), FFmpeg (LGPL v2.1+) and other open-source software.")
    p.drawText(QRectF(28, 267, WIDTH - 56, 14), Qt.AlignmentFlag.AlignLeft,
               "See About Vadid for copyright notices, license texts and source links.")

    p.end()
    return pm


class SplashScreen(QSplashScreen):
    def __init__(self):
        screen = QGuiApplication.primaryScreen()
        if screen:
            dpr = screen.devicePixelRatio()
        else:
            dpr = 2.0
        if 1.0 > dpr:
            dpr = 1.0
        super().__init__(render_splash(dpr))
        self.setWindowFlag(Qt.WindowType.FramelessWindowHint)
        self.setAttribute(Qt.WidgetAttribute.WA_TranslucentBackground)


def fresh():
    """A new, private copy of this module."""
    import importlib.util

    spec = importlib.util.spec_from_file_location("splash_reference", __file__)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
