"""Start-up of the Vadid application: splash card and a sample clip's timecodes.

Run with ``python -m vadid [--out PATH] [--dpr RATIO] [--hold SECONDS]`` (or ``--version``).

Exit status: 0 when everything asked for was done; 1 when the splash or the
timecodes were unavailable or the card could not be saved; 2 for a bad
argument; 141 (128 + SIGPIPE, as a tool that the signal ends) when standard
output is closed before everything was printed, e.g. by ``| head``.
"""

import argparse
import math
import os
import signal
import sys
from fractions import Fraction

from vadid import __version__

SAMPLE_RATE = Fraction(30000, 1001)
SAMPLE_START = "01:00:00;00"
SAMPLE_FRAMES = (0, 1, 1799, 1800, 17982, 107892)

# Platforms that draw nowhere visible: nothing to wait for there.
HEADLESS_PLATFORMS = ("offscreen", "minimal")

# The longest hold a Qt timer can count, in seconds (its interval is a
# signed 32-bit count of milliseconds).
MAX_HOLD = (2**31 - 1) // 1000

# The status of a process that SIGPIPE ends, as the shell reports it.
BROKEN_PIPE_STATUS = 128 + signal.SIGPIPE


def ratio(text):
    value = float(text)
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"not a positive ratio: {text!r}")
    return value


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (0 <= value <= MAX_HOLD):
        raise argparse.ArgumentTypeError(f"not a number of seconds from 0 to {MAX_HOLD}: {text!r}")
    return value


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="python -m vadid", description=__doc__.splitlines()[0])
    parser.add_argument("--version", action="version", version=f"vadid {__version__}")
    parser.add_argument(
        "--out",
        default=None,
        metavar="PATH",
        help="save the splash card there as PNG, creating its folder if missing "
        "(default: save nothing)",
    )
    parser.add_argument(
        "--dpr",
        type=ratio,
        default=None,
        metavar="RATIO",
        help="device-pixel ratio of the saved card (default: the splash window's, "
        "that of the primary screen)",
    )
    parser.add_argument(
        "--hold",
        type=seconds,
        default=None,
        metavar="SECONDS",
        help="how long the splash stays up (default: 0 offscreen, 1.5 on a display)",
    )
    return parser.parse_args(argv)


def qt_platform(environ, platform=sys.platform):
    """The value for QT_QPA_PLATFORM, or None to leave Qt's choice alone.

    On X11 and Wayland systems Qt aborts the process when it cannot reach a
    display; without one the card is drawn offscreen, and with one the
    offscreen platform is Qt's fallback should the display fail."""
    if environ.get("QT_QPA_PLATFORM") or platform in ("win32", "darwin"):
        return None
    order = ("wayland", "xcb") if environ.get("XDG_SESSION_TYPE") == "wayland" else ("xcb", "wayland")
    variable = {"wayland": "WAYLAND_DISPLAY", "xcb": "DISPLAY"}
    return ";".join([name for name in order if environ.get(variable[name])] + ["offscreen"])


def save_card(pixmap, out):
    folder = os.path.dirname(out)
    try:
        if folder:
            os.makedirs(folder, exist_ok=True)
    except OSError as exc:
        print(f"could not save the splash card to {out}: {exc.strerror or exc}", file=sys.stderr)
        return False
    if not pixmap.save(out, "PNG"):
        print(f"could not save the splash card to {out}", file=sys.stderr)
        return False
    print(
        f"splash card saved to {out} ({pixmap.width()}x{pixmap.height()} px, "
        f"ratio {pixmap.devicePixelRatio():g})"
    )
    return True


def show_splash(app, out, dpr):
    """Show the splash card and save it when asked to; the window is None when
    the splash module is unavailable."""
    try:
        from vadid.splash import SplashScreen, render_splash
    except ImportError as exc:
        print(f"splash unavailable: vadid.splash cannot be imported ({exc})", file=sys.stderr)
        return False, None

    splash = SplashScreen()
    splash.show()
    app.processEvents()
    if out is None:
        return True, splash
    pixmap = splash.pixmap() if dpr is None else render_splash(dpr)
    return save_card(pixmap, out), splash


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
    """The start-up; its exit status (the module's docstring lists them)."""
    try:
        try:
            status = run(sys.argv[1:] if argv is None else argv)
        except SystemExit as exc:  # argparse: --help, --version, a bad argument
            status = exc.code
        # What is still buffered is written here, where a closed pipe can
        # still be answered, rather than at the interpreter's exit.
        sys.stdout.flush()
    except BrokenPipeError:
        # Python's recipe for a closed pipe: nothing more reaches it (the
        # interpreter's final flush included), and the status says why.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return BROKEN_PIPE_STATUS
    return status


def run(argv):
    args = parse_args(argv)

    try:
        from PySide6.QtWidgets import QApplication
    except ImportError as exc:
        # The timecodes need no Qt: they are printed all the same.
        print(f"splash unavailable: PySide6 cannot be imported ({exc})", file=sys.stderr)
        print_timecodes()
        return 1

    app = QApplication.instance()
    if app is None:
        platform = qt_platform(os.environ)
        if platform is not None:
            os.environ["QT_QPA_PLATFORM"] = platform
        app = QApplication(sys.argv[:1])
    hold = args.hold
    if hold is None:
        hold = 0.0 if app.platformName() in HEADLESS_PLATFORMS else 1.5

    splash_ok, splash = show_splash(app, args.out, args.dpr)
    timecodes_ok = print_timecodes()
    # Everything is printed: a reader at the other end of a pipe has it
    # while the splash is held.
    sys.stdout.flush()
    if splash is not None:
        hold_splash(app, splash, hold)
    return 0 if splash_ok and timecodes_ok else 1


if __name__ == "__main__":
    sys.exit(main())
