"""The build's route: the shortcuts are compiled only for the Python versions
the suite has run them on, and never with VADID_SHORTCUTS=OFF; every other
test holds on either route."""

import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest
from route import ROUTE, SHORTCUTS, SHORTCUTS_EXPECTED

REQUESTED_OFF = os.environ.get("VADID_SHORTCUTS", "ON").upper() in ("OFF", "0", "FALSE", "NO")


def test_route_matches_the_interpreter():
    assert ROUTE in ("shortcuts", "reference only")
    if not SHORTCUTS_EXPECTED:
        assert not SHORTCUTS, "shortcuts compiled for a Python they were never tested on"
    elif REQUESTED_OFF:
        assert not SHORTCUTS


def test_shortcuts_compiled():
    if not SHORTCUTS:
        why = ("VADID_SHORTCUTS=OFF" if REQUESTED_OFF
               else f"Python {sys.version_info[0]}.{sys.version_info[1]}")
        pytest.skip(f"reference-only build ({why}): every call takes the reference path")
    assert SHORTCUTS_EXPECTED


FREE_THREADED_SOURCE = """
#include "timecode/shortcuts.hpp"
static_assert(!VADID_SHORTCUTS, "a free-threaded build answers every call by the reference path");
#include "timecode/shortcuts/internals.hpp"
"""


def test_free_threaded_build_is_reference_only(tmp_path):
    # CMake builds a free-threaded interpreter's module without the shortcuts;
    # the headers refuse them too: the gates' interface turns reference-only,
    # and the shortcuts' own sources do not compile.
    from test_kernels import compiler

    cxx = compiler()
    if cxx is None:
        pytest.skip("no C++ compiler")
    source = tmp_path / "free_threaded.cpp"
    source.write_text(FREE_THREADED_SOURCE)
    native = pathlib.Path(__file__).resolve().parents[2] / "native"
    proc = subprocess.run(
        [cxx, "-std=c++20", "-fsyntax-only", "-DPy_GIL_DISABLED=1", "-DVADID_SHORTCUTS=1",
         "-I", str(native), "-I", sysconfig.get_paths()["include"], str(source)],
        capture_output=True, text=True)
    assert proc.returncode != 0
    assert "build reference-only" in proc.stderr
    assert "static_assert" not in proc.stderr
