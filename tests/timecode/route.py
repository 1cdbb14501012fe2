"""Which route the installed vadid.timecode answers calls by, read off the
module file: "shortcuts" (compiled for Python 3.12 and 3.13 unless built
with VADID_SHORTCUTS=OFF) or "reference only"."""

import sys

from vadid import timecode

SHORTCUT_VERSIONS = [(3, 12), (3, 13)]


def _route():
    with open(timecode.__file__, "rb") as fh:
        data = fh.read()
    for route in ("shortcuts", "reference only"):
        if b"vadid.timecode route: " + route.encode() in data:
            return route
    return "unknown"


ROUTE = _route()
SHORTCUTS = ROUTE == "shortcuts"
SHORTCUTS_EXPECTED = sys.version_info[:2] in SHORTCUT_VERSIONS
