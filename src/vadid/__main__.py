"""Start-up of the Vadid application: splash card and a sample clip's timecodes.

Run with ``python -m vadid [--out PATH [--dpr RATIO]] [--hold SECONDS]`` (or ``--version``).

Exit status: 0 when everything asked for was done; 1 when the splash or the
timecodes were unavailable, the card could not be saved or standard output
could not be written (closed, full), with one line on standard error saying
why; 2 for a bad argument (one line); 141 (128 + SIGPIPE, as a tool that the
signal ends) when the reader of standard output left before everything was
written, e.g. ``| true``, with nothing on standard error.
"""

import argparse
import errno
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

# The ratios --dpr takes: from a card of 56 x 30 device pixels to one of
# 8960 x 4800 (some 170 MB while it is encoded).
MIN_DPR = 0.1
MAX_DPR = 16

# The status of a process that SIGPIPE ends, as the shell reports it.
BROKEN_PIPE_STATUS = 128 + signal.SIGPIPE


def ratio(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (MIN_DPR <= value <= MAX_DPR):
        raise argparse.ArgumentTypeError(f"not a ratio from {MIN_DPR:g} to {MAX_DPR:g}: {text!r}")
    return value


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (0 <= value <= MAX_HOLD):
        raise argparse.ArgumentTypeError(f"not a number of seconds from 0 to {MAX_HOLD}: {text!r}")
    return value


def path(text):
    if not text:
        raise argparse.ArgumentTypeError("an empty path names no file")
    return text


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as for every other failure; --help shows the usage.
        self.exit(2, f"{self.prog}: error: {message}\n")


class Show(argparse.Action):
    """--help and --version: their text is printed as the start-up prints,
    so that a failed write is seen (argparse's own actions drop it)."""

    def __init__(self, option_strings, dest, text, help):
        super().__init__(option_strings, argparse.SUPPRESS, nargs=0, default=argparse.SUPPRESS, help=help)
        self.text = text

    def __call__(self, parser, namespace, values, option_string=None):
        print(self.text(parser), end="")
        parser.exit()


def parse_args(argv):
    parser = Parser(prog="python -m vadid", description=__doc__.splitlines()[0], add_help=False)
    parser.add_argument("-h", "--help", action=Show, text=Parser.format_help,
                        help="show this help message and exit")
    parser.add_argument("--version", action=Show, text=lambda parser: f"vadid {__version__}\n",
                        help="show the version and exit")
    parser.add_argument(
        "--out",
        type=path,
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
        help=f"device-pixel ratio of the saved card, {MIN_DPR:g} to {MAX_DPR:g}; only with --out "
        "(default: the splash window's, that of the primary screen)",
    )
    parser.add_argument(
        "--hold",
        type=seconds,
        default=None,
        metavar="SECONDS",
        help=f"how long the splash stays up, 0 to {MAX_HOLD} (default: 0 offscreen, 1.5 on a display)",
    )
    args = parser.parse_args(argv)
    if args.dpr is not None and args.out is None:
        parser.error("argument --dpr: only with --out, the card it saves")
    return args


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


def png_bytes(pixmap):
    """The pixmap as a PNG file's bytes, made in memory; None if Qt cannot encode it."""
    from PySide6.QtCore import QBuffer, QByteArray, QIODevice

    data = QByteArray()
    buffer = QBuffer(data)
    buffer.open(QIODevice.OpenModeFlag.WriteOnly)
    encoded = pixmap.save(buffer, "PNG")
    buffer.close()
    return data.data() if encoded else None


def save_card(pixmap, out):
    # The file is written here rather than by Qt, so that a failure has the
    # system's reason and Qt prints nothing of its own.
    data = png_bytes(pixmap)
    if data is None:
        print(f"could not save the splash card to {out}: Qt could not encode it as PNG", file=sys.stderr)
        return False
    try:
        folder = os.path.dirname(out)
        # Only a missing folder is made: for a file in the way, the write's
        # own error says "Not a directory".
        if folder and not os.path.lexists(folder):
            os.makedirs(folder, exist_ok=True)
        with open(out, "wb") as file:
            file.write(data)
    except OSError as exc:
        print(f"could not save the splash card to {out}: {exc.strerror or exc}", file=sys.stderr)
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


def flush_output():
    """Writes out what standard output still buffers; OSError if it cannot
    (EBADF when it is closed: Python then has no sys.stdout, and print
    writes nothing)."""
    if sys.stdout is None:
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))
    sys.stdout.flush()


def hold_splash(app, splash, seconds):
    if seconds > 0:
        from PySide6.QtCore import QTimer

        QTimer.singleShot(int(seconds * 1000), app.quit)
        app.exec()
    splash.close()
    app.processEvents()


def discard_output():
    """Points standard output at the null device, so that nothing more reaches
    it, the interpreter's final flush included (Python's recipe for a closed
    pipe)."""
    if sys.stdout is not None:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)


def main(argv=None):
    """The start-up; its exit status (the module's docstring lists them)."""
    try:
        try:
            status = run(sys.argv[1:] if argv is None else argv)
        except SystemExit as exc:  # argparse: --help, --version, a bad argument
            status = exc.code
        # What is still buffered is written here, where a failure can still
        # be answered, rather than at the interpreter's exit.
        flush_output()
    except BrokenPipeError:
        # The reader is gone: the status says why, as SIGPIPE would.
        discard_output()
        return BROKEN_PIPE_STATUS
    except OSError as exc:
        # Only standard output's writes raise it out of run: save_card
        # answers its own.
        discard_output()
        print(f"could not write to standard output: {exc.strerror or exc}", file=sys.stderr)
        return 1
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
    flush_output()
    if splash is not None:
        hold_splash(app, splash, hold)
    return 0 if splash_ok and timecodes_ok else 1


if __name__ == "__main__":
    sys.exit(main())
