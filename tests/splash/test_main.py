"""The start-up road, python -m vadid: runs with or without a display, saves
the card only where --out says, at the ratio --dpr says, and prints the
sample clip's timecodes."""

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


def test_an_unusable_folder_fails_with_one_line(tmp_path):
    (tmp_path / "taken").write_text("")
    proc = run_main(tmp_path, "--out", "taken/card.png")
    assert proc.returncode == 1
    assert proc.stderr.splitlines() == ["could not save the splash card to taken/card.png: File exists"]
    assert proc.stdout.splitlines()[-len(start.SAMPLE_FRAMES):] == timecode_lines()


def test_window_ratio_is_saved_without_dpr(tmp_path):
    proc = run_main(tmp_path, "--out", "card.png")
    assert proc.returncode == 0, proc.stderr
    # The offscreen screen's ratio is 1.
    assert "splash card saved to card.png (560x300 px, ratio 1)" in proc.stdout.splitlines()


@pytest.mark.parametrize("value", ["0", "-2", "nan", "inf", "two"])
def test_bad_ratio_is_refused(tmp_path, value):
    proc = run_main(tmp_path, "--out", "card.png", "--dpr", value)
    assert proc.returncode == 2
    assert "--dpr" in proc.stderr
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("value", ["-1", "-0.5", "nan", "inf", "1e10", "soon"])
def test_bad_hold_is_refused(tmp_path, value):
    proc = run_main(tmp_path, "--hold", value)
    assert proc.returncode == 2
    assert proc.stderr.splitlines()[-1] == (
        f"python -m vadid: error: argument --hold: not a number of seconds from 0 to 2147483: {value!r}"
    )
    assert proc.stdout == ""


def test_version(tmp_path):
    proc = run_main(tmp_path, "--version")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, f"vadid {vadid.__version__}\n", "")


@pytest.mark.parametrize(
    "args, unbuffered",
    [([], False), ([], True), (["--out", "card.png"], False), (["--help"], False)],
    ids=["plain", "unbuffered", "out", "help"],
)
def test_closed_output_pipe_ends_quietly(tmp_path, args, unbuffered):
    # Standard output is a pipe whose reader is gone (as after `| head -2`):
    # the first write fails; the process ends as SIGPIPE would end a tool,
    # with nothing on standard error. (Unbuffered, argparse itself ignores
    # a failed write of its help.)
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
