"""Start-up of the Vadid application: splash card and a sample clip's timecodes.

Run with ``python -m vadid [--out PATH] [--hold SECONDS]``.
"""

import argparse
import os
import sys
from fractions import Fraction

SAMPLE_RATE = Fraction(30000, 1001)
SAMPLE_START = "01:00:00;00"
SAMPLE_FRAMES = (0, 1, 1799, 1800, 17982, 107892)

# Platforms that draw nowhere visible: nothing to wait for there.
HEADLESS_PLATFORMS = ("offscreen", "minimal")


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="python -m vadid", description=__doc__.splitlines()[0])
    parser.add_argument(
        "--out",
        default=os.path.join("docs", "splash.png"),
        metavar="PATH",
        help="where to save the splash card as PNG (default: %(default)s)",
    )
    parser.add_argument(
        "--hold",
        type=float,
        default=None,
        metavar="SECONDS",
        help="how long the splash stays up (default: 0 offscreen, 1.5 on a display)",
    )
    return parser.parse_args(argv)


def show_splash(app, out):
    """Show the splash card and save it; False when the splash module is unavailable."""
    try:
        from vadid.splash import SplashScreen, render_splash  # noqa: F401
    except ImportError as exc:
        print(f"splash unavailable: vadid.splash cannot be imported ({exc})", file=sys.stderr)
        return False, None

    splash = SplashScreen()
    splash.show()
    app.processEvents()

    pixmap = splash.pixmap()
    folder = os.path.dirname(out)
    if folder:
        os.makedirs(folder, exist_ok=True)
    if pixmap.save(out, "PNG"):
        print(
            f"splash card saved to {out} ({pixmap.width()}x{pixmap.height()} px, "
            f"ratio {pixmap.devicePixelRatio():g})"
        )
    else:
        print(f"could not save the splash card to {out}", file=sys.stderr)
        splash.close()
        return False, None
    return True, splash


def print_timecodes():
    try:
        from vadid.timecode import Timecode
    except ImportError as exc:
        print(f"timecodes unavailable: vadid.timecode cannot be imported ({exc})", file=sys.stderr)
        return False
    tc = Timecode(SAMPLE_RATE, SAMPLE_START)
    print(f"sample clip: {SAMPLE_RATE} fps, starting at {SAMPLE_START}")
    for frame in SAMPLE_FRAMES:
        print(f"frame {frame} -> {tc(frame)}")
    return True


def hold_splash(app, splash, seconds):
    if seconds > 0:
        from PySide6.QtCore import QTimer

        QTimer.singleShot(int(seconds * 1000), app.quit)
        app.exec()
    splash.close()
    app.processEvents()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)

    from PySide6.QtWidgets import QApplication

    app = QApplication.instance() or QApplication(sys.argv[:1])
    hold = args.hold
    if hold is None:
        hold = 0.0 if app.platformName() in HEADLESS_PLATFORMS else 1.5

    splash_ok, splash = show_splash(app, args.out)
    timecodes_ok = print_timecodes()
    if splash is not None:
        hold_splash(app, splash, hold)
    return 0 if splash_ok and timecodes_ok else 1


if __name__ == "__main__":
    sys.exit(main())
