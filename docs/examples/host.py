"""A typed host of the vadid package: the splash card at start-up, then the
timecodes of a clip.

The test suite checks this file with ``mypy --strict`` and with pyright in
strict mode, and tools/draw_splash_message.py draws docs/splash-message.png
from ``show_splash``.

Run as a program, it stays in the Qt event loop until its window is closed:
on the offscreen platform, where no one can close it, it never returns (end
it with Ctrl+\\ or ``kill``; Python's Ctrl+C waits for the loop to return).
"""

from __future__ import annotations

import sys
from fractions import Fraction

from PySide6.QtCore import Qt
from PySide6.QtGui import QColor
from PySide6.QtWidgets import QApplication, QLabel, QMainWindow

from vadid.splash import HEIGHT, WIDTH, SplashScreen
from vadid.timecode import Timecode, frames_to_tc, is_drop_capable, nominal_rate, tc_to_frames

# Light grey, as the card's version line; the trailing line break lifts the
# text off the accent bar and the rounded bottom corner.
MESSAGE_COLOUR = QColor("#c7c7c7")
MESSAGE_PLACE = Qt.AlignmentFlag.AlignBottom | Qt.AlignmentFlag.AlignRight


def show_splash(app: QApplication, message: str) -> SplashScreen:
    """The splash card, shown with `message` at its bottom right."""
    splash = SplashScreen()
    splash.show()
    splash.showMessage(message + "\n", MESSAGE_PLACE, MESSAGE_COLOUR)
    app.processEvents()
    return splash


def clip_timecodes(rate: Fraction, start: str | None, frames: range) -> list[str]:
    """The timecode of each frame of a clip (frame 0 is the clip's first)."""
    label = Timecode(rate, start)
    return [label(frame) for frame in frames]


def describe(rate: Fraction) -> str:
    nominal: int = nominal_rate(rate)
    drop: bool = is_drop_capable(rate)
    one_hour: int = tc_to_frames("01:00:00;00" if drop else "01:00:00:00", nominal)
    last: str = frames_to_tc(one_hour - 1, nominal, drop)
    return f"{rate} fps: {nominal} labels a second, drop-frame {drop}, last frame of hour 0 {last}"


def main(argv: list[str]) -> int:
    app = QApplication(argv)
    splash = show_splash(app, "Loading project…")

    rate = Fraction(30000, 1001)
    window = QMainWindow()
    lines = [describe(rate), *clip_timecodes(rate, "01:00:00;00", range(3))]
    window.setCentralWidget(QLabel("\n".join(lines)))
    window.resize(WIDTH, HEIGHT)
    window.show()
    splash.finish(window)
    return app.exec()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
