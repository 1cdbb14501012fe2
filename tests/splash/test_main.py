"""The start-up road, python -m vadid: runs with or without a display, saves
the card only where --out says, at the ratio --dpr says, and prints the
sample clip's timecodes; every failure is one line on standard error and
its status, whether an argument, the card's file or standard output fails."""

import os
import signal
import subprocess
import sys

import pytest
from PySide6.QtGui import QImage

import vadid
import vadid.__main__ as start
from vadid.timecode import Timecode

DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")


def run_main(cwd, *args, **env):
    """python -m vadid in a new process, in cwd, with only the given display
    variables set."""
    full = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
    full.update(env)
    return subprocess.run(
        [sys.executable, "-m", "vadid", *args],
        capture_output=True, text=True, cwd=cwd, env=full, timeout=120,
    )


def timecode_lines():
    tc = Timecode(start.SAMPLE_RATE, start.SAMPLE_START)
    return [f"frame {frame} -> {tc(frame)}" for frame in start.SAMPLE_FRAMES]


def test_headless_saves_the_card_at_the_ratio_asked_for(tmp_path, card):
    proc = run_main(tmp_path, "--out", "out/card.png", "--dpr", "2")
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert "splash card saved to out/card.png (1120x600 px, ratio 2)" in lines
    assert lines[-len(start.SAMPLE_FRAMES):] == timecode_lines()
    assert card(2.0).shows_same(QImage(str(tmp_path / "out" / "card.png")))


@pytest.mark.parametrize(
    "env",
    [{}, {"DISPLAY": ":4242"}, {"WAYLAND_DISPLAY": "vadid-test-none"}],
    ids=["no display", "unreachable X display", "unreachable Wayland display"],
)
def test_runs_anywhere_and_writes_nothing_unasked(tmp_path, env):
    proc = run_main(tmp_path, **env)
    # Qt aborts (SIGABRT) when no platform plugin can start.
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines()[-len(start.SAMPLE_FRAMES):] == timecode_lines()
    assert "saved" not in proc.stdout
    assert list(tmp_path.iterdir()) == []


def test_window_ratio_is_saved_without_dpr(tmp_path):
    proc = run_main(tmp_path, "--out", "card.png")
    assert proc.returncode == 0, proc.stderr
    # The offscreen screen's ratio is 1.
    assert "splash card saved to card.png (560x300 px, ratio 1)" in proc.stdout.splitlines()


@pytest.mark.parametrize("dpr, size", [("0.1", "56x30"), ("16", "8960x4800")])
def test_ratios_at_the_ends_of_the_range_are_saved(tmp_path, dpr, size):
    proc = run_main(tmp_path, "--out", "card.png", "--dpr", dpr)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert f"splash card saved to card.png ({size} px, ratio {dpr})" in proc.stdout.splitlines()


def unwritable(tmp_path):
    """A place no one may create a file in, and the system's reason."""
    target = "/sys/vadid-card.png"
    try:
        open(target, "wb").close()
    except OSError as exc:
        return target, exc.strerror
    os.remove(target)
    pytest.skip("/sys takes files here")


# (arguments, how standard output is given, status, the one line on standard error)
FAILURES = {
    "output closed": ([], "closed", 1, "could not write to standard output: Bad file descriptor"),
    "output full": ([], "full", 1, "could not write to standard output: No space left on device"),
    "output full, card saved": (["--out", "card.png"], "full", 1,
                                "could not write to standard output: No space left on device"),
    "output closed, card saved": (["--out", "card.png"], "closed", 1,
                                  "could not write to standard output: Bad file descriptor"),
    "version, output full": (["--version"], "full", 1,
                             "could not write to standard output: No space left on device"),
    "help, output closed": (["--help"], "closed", 1,
                            "could not write to standard output: Bad file descriptor"),
    "empty out": (["--out", ""], "pipe", 2,
                  "python -m vadid: error: argument --out: an empty path names no file"),
    "out is a folder": (["--out", "folder"], "pipe", 1,
                        "could not save the splash card to folder: Is a directory"),
    "out in a file": (["--out", "taken/card.png"], "pipe", 1,
                      "could not save the splash card to taken/card.png: Not a directory"),
    "out under a file": (["--out", "taken/more/card.png"], "pipe", 1,
                         "could not save the splash card to taken/more/card.png: Not a directory"),
    "out unwritable": (["--out", unwritable], "pipe", 1, "could not save the splash card to {}: {}"),
    "dpr without out": (["--dpr", "3"], "pipe", 2,
                        "python -m vadid: error: argument --dpr: only with --out, the card it saves"),
    **{
        f"dpr {value}": (["--out", "card.png", "--dpr", value], "pipe", 2,
                         f"python -m vadid: error: argument --dpr: not a ratio from 0.1 to 16: {value!r}")
        for value in ["0", "-2", "0.09", "16.5", "1e6", "nan", "inf", "two", ""]
    },
    **{
        f"hold {value}": (["--hold", value], "pipe", 2,
                          "python -m vadid: error: argument --hold: not a number of seconds "
                          f"from 0 to 2147483: {value!r}")
        for value in ["-1", "-0.5", "nan", "inf", "1e10", "soon"]
    },
    "unknown option": (["--dpi", "2"], "pipe", 2, "python -m vadid: error: unrecognized arguments: --dpi 2"),
}


# Where standard output fails, buffered and unbuffered writes fail apart.
FAILURE_RUNS = [
    pytest.param(case, unbuffered, id=f"{case}, unbuffered" if unbuffered else case)
    for case, (_, output, _, _) in FAILURES.items()
    for unbuffered in ([False, True] if output != "pipe" else [False])
]


@pytest.mark.parametrize("case, unbuffered", FAILURE_RUNS)
def test_a_failure_is_one_line_and_its_status(tmp_path, case, unbuffered):
    args, output, status, line = FAILURES[case]
    if unwritable in args:
        target, reason = unwritable(tmp_path)
        args = [target if arg is unwritable else arg for arg in args]
        line = line.format(target, reason)
    (tmp_path / "folder").mkdir()
    (tmp_path / "taken").write_text("")
    env = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES + ("PYTHONUNBUFFERED",)}
    if unbuffered:
        env["PYTHONUNBUFFERED"] = "1"
    command = [sys.executable, "-m", "vadid", *args]
    with open("/dev/full", "w") as full:
        stdout = {"pipe": subprocess.PIPE, "full": full, "closed": subprocess.DEVNULL}[output]
        if output == "closed":
            # As the shell's >&-: the process starts without a standard output.
            command = ["sh", "-c", 'exec "$@" >&-', "sh", *command]
        proc = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                              env=env, timeout=120)
    # One line: no traceback, no message of Qt's own.
    assert (proc.returncode, proc.stderr.splitlines()) == (status, [line])
    if output == "pipe" and status == 1:
        # The rest of the start-up went on.
        assert proc.stdout.splitlines()[-len(start.SAMPLE_FRAMES):] == timecode_lines()
    if output != "pipe" and "--out" in args:
        # The card is saved all the same.
        assert (tmp_path / "card.png").stat().st_size > 0
    if status == 2:
        assert not proc.stdout and sorted(p.name for p in tmp_path.iterdir()) == ["folder", "taken"]


def test_version(tmp_path):
    proc = run_main(tmp_path, "--version")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, f"vadid {vadid.__version__}\n", "")


def test_help_names_the_ranges(tmp_path):
    proc = run_main(tmp_path, "--help")
    assert (proc.returncode, proc.stderr) == (0, "")
    text = " ".join(proc.stdout.split())
    assert "device-pixel ratio of the saved card, 0.1 to 16; only with --out" in text
    assert "how long the splash stays up, 0 to 2147483" in text


@pytest.mark.parametrize(
    "args, unbuffered",
    [([], False), ([], True), (["--out", "card.png"], False), (["--help"], False), (["--help"], True)],
    ids=["plain", "unbuffered", "out", "help", "help unbuffered"],
)
def test_closed_output_pipe_ends_quietly(tmp_path, args, unbuffered):
    # Standard output is a pipe whose reader is gone (as after `| true`):
    # the first write fails; the process ends as SIGPIPE would end a tool,
    # with nothing on standard error.
    full = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES + ("PYTHONUNBUFFERED",)}
    if unbuffered:
        full["PYTHONUNBUFFERED"] = "1"
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        proc = subprocess.run([sys.executable, "-m", "vadid", *args], stdout=write_end,
                              stderr=subprocess.PIPE, text=True, cwd=tmp_path, env=full, timeout=120)
    finally:
        os.close(write_end)
    assert (proc.returncode, proc.stderr) == (128 + signal.SIGPIPE, "")


@pytest.mark.parametrize(
    "environ, platform, chosen",
    [
        ({}, "linux", "offscreen"),
        ({"DISPLAY": ":0"}, "linux", "xcb;offscreen"),
        ({"WAYLAND_DISPLAY": "wayland-0"}, "linux", "wayland;offscreen"),
        ({"DISPLAY": ":0", "WAYLAND_DISPLAY": "wayland-0"}, "linux", "xcb;wayland;offscreen"),
        (
            {"DISPLAY": ":0", "WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland"},
            "linux",
            "wayland;xcb;offscreen",
        ),
        ({"DISPLAY": ""}, "freebsd14", "offscreen"),
        ({"QT_QPA_PLATFORM": "vnc"}, "linux", None),
        ({}, "darwin", None),
        ({}, "win32", None),
    ],
)
def test_qt_platform(environ, platform, chosen):
    assert start.qt_platform(environ, platform) == chosen


# A meta path finder in front of the others refuses PySide6, as on a machine
# without it; then the start-up runs as python -m vadid does.
WITHOUT_PYSIDE6 = """
import runpy, sys

class NoPySide6:
    def find_spec(self, name, path=None, target=None):
        if name == "PySide6" or name.startswith("PySide6."):
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return None

sys.meta_path.insert(0, NoPySide6())
sys.argv[0] = "python -m vadid"
runpy.run_module("vadid", run_name="__main__", alter_sys=True)
"""


def test_without_pyside6_one_line_and_the_timecodes(tmp_path):
    proc = subprocess.run(
        [sys.executable, "-c", WITHOUT_PYSIDE6, "--out", "card.png"],
        capture_output=True, text=True, cwd=tmp_path, timeout=120,
    )
    assert proc.returncode == 1
    assert proc.stderr.splitlines() == [
        "splash unavailable: PySide6 cannot be imported (No module named 'PySide6')"
    ]
    assert proc.stdout.splitlines()[-len(start.SAMPLE_FRAMES):] == timecode_lines()
    assert list(tmp_path.iterdir()) == []
