"""Builds the limit probe (bench/probe/limit_probe.c): benchmark scaffolding, not vadid.

The probe is the least native code that does the drop-frame work of
`frames_to_tc(1800, 30, True)`, behind the call shapes the module has to
use: a METH_FASTCALL builtin, a function type of its own (vectorcall,
`__defaults__`, `__annotations__`, `__dict__`), and a C call slot on a
plain Python class reading three attributes from the instance dict. Its
instruction counts are the floor that bench/instructions.py prints beside
each row of vadid.timecode that does the same work.

It is compiled on the fly into a temporary directory with the C++ compiler
and optimisation flags of the build that made the installed vadid.timecode
(read from that build directory's CMakeCache.txt; else $CXX, else c++)
and the running interpreter's headers. No compiler, no probe: build()
says why and the rows it would have filled read "n/a".
"""

import glob
import os
import shutil
import subprocess
import sys
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SOURCE = os.path.join(HERE, "probe", "limit_probe.c")
NAME = "limit_probe"


def _cmake_cache():
    """CMake's cache of the build directory that holds the installed extension, if any."""
    try:
        import vadid.timecode
        installed = os.path.basename(vadid.timecode.__file__)
    except Exception:
        installed = None
    for d in sorted(glob.glob(os.path.join(REPO, "build", "*"))):
        cache = os.path.join(d, "CMakeCache.txt")
        if os.path.exists(cache) and (installed is None
                                      or os.path.exists(os.path.join(d, installed))):
            entries = {}
            with open(cache, errors="replace") as f:
                for line in f:
                    key, eq, val = line.rstrip("\n").partition("=")
                    if eq and not key.startswith(("#", "//")):
                        entries[key.split(":", 1)[0]] = val
            return entries
    return {}


def compiler():
    """(compiler command, optimisation flags) the probe is built with."""
    cache = _cmake_cache()
    cxx = cache.get("CMAKE_CXX_COMPILER") or os.environ.get("CXX") or "c++"
    build_type = (cache.get("CMAKE_BUILD_TYPE") or "Release").upper()
    opt = cache.get(f"CMAKE_CXX_FLAGS_{build_type}", "-O3 -DNDEBUG").split()
    return cxx, opt


def build(dest):
    """Compiles the probe into `dest`; returns (directory to put on the path, note).

    The directory is None when the probe cannot be built; the note says why.
    """
    cxx, opt = compiler()
    if shutil.which(cxx) is None:
        return None, f"limit probe not built: no compiler ({cxx})"
    os.makedirs(dest, exist_ok=True)
    out = os.path.join(dest, NAME + sysconfig.get_config_var("EXT_SUFFIX"))
    includes = {sysconfig.get_paths()["include"], sysconfig.get_paths()["platinclude"]}
    cmd = [cxx, "-x", "c++", "-std=c++20", *opt, "-fPIC", "-shared", "-fno-exceptions",
           "-fno-rtti", *(f"-I{i}" for i in sorted(includes)), SOURCE, "-o", out]
    if sys.platform.startswith("linux"):
        cmd.insert(1, "-fno-plt")
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=180)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, f"limit probe not built: {e}"
    if p.returncode != 0:
        return None, f"limit probe not built ({' '.join(cmd)}):\n{p.stderr[-2000:]}"
    return dest, f"limit probe built with {os.path.basename(cxx)} {' '.join(opt)}"


def formatter(offset, nominal, drop):
    """A plain Python class's instance with the probe's C call slot: t(frame)."""
    from fractions import Fraction

    import limit_probe

    class Formatter:
        def __init__(self):
            # The attributes of a Timecode, in the order it sets them; distinct
            # objects, so that the probe can tell their places in the dict.
            self.fps = Fraction(nominal * 1000, 1001)
            self.nominal = nominal
            self.drop = drop
            self.start_tc = "probe"
            self.offset = offset

    limit_probe.install_call(Formatter)
    return Formatter()
