"""The start-up splash card of Vadid and its frameless, translucent window.

These stubs say what a caller may pass (a ratio or size may be an ``int``
as well); the functions' own ``__annotations__`` are the texts "float" and
"QPixmap". See docs/api.md for a recipe.
"""

from PySide6.QtGui import QColor, QFont, QPixmap
from PySide6.QtWidgets import QSplashScreen

__version__: str
WIDTH: int
HEIGHT: int
ACCENT: QColor
ICON_PATH: str

def _font(size: float, weight: QFont.Weight = ..., italic: bool = False) -> QFont:
    """A new default font at ``size`` points with ``weight`` and ``italic``."""

def render_splash(dpr: float = 2.0) -> QPixmap:
    """The card, WIDTH x HEIGHT logical units, painted at device-pixel ratio
    ``dpr`` on a transparent pixmap. Needs a Qt application object."""

class SplashScreen(QSplashScreen):
    """A hidden, frameless, translucent QSplashScreen showing the card,
    rendered for the primary screen's device-pixel ratio."""

    def __init__(self) -> None: ...
