"""The build's route: the shortcuts are compiled only for the Python versions
the suite has run them on, and never with VADID_SHORTCUTS=OFF; every other
test holds on either route."""

import os
import sys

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
