"""What the benchmark times: every benchmark's statement and set-up, in one table.

`bench/suite.py` (the pyperf script) times these; `bench/run.py` reads the
results back by the same keys; `bench/instructions.py` runs the same
statements under callgrind. The set-up strings run inside the timing
function, so the names they bind are locals there and every candidate's
statement has the same shape: a call through a local name.

The worker processes import this file from the benchmark's directory, so it
imports nothing heavy itself: each set-up imports what its row needs.
"""

import importlib.util
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BASELINE_DIR = os.path.join(HERE, "baseline")

DAY_DF30 = 144 * 17982  # frames in 24 hours at 29.97 drop-frame: 2,589,408
START = "01:00:00;00"

_RATE = "from fractions import Fraction; r = Fraction(30000, 1001)\n"
_NATIVE = "import vadid.timecode as m\n"
_BASE = "import cases; m = cases.baseline('timecode')\n"
_OTIO = "import opentimelineio.opentime as ot; r = 30000 / 1001\n"
# The PyPI package counts frames from 1 (frame 1 is 00:00:00;00).
_TCPKG = ("import timecode; from fractions import Fraction\n"
          "p = timecode.Timecode(Fraction(30000, 1001), '00:00:00;00')\n")
# Both sides of a splash row paint once in every worker, so that the Qt
# caches (fonts, glyphs, the icon) are in the same state whichever is timed.
_QT = ("import cases; app = cases.qt_app(); import vadid.splash as n; b = cases.baseline('splash')\n"
       "n.render_splash(2.0); b.render_splash(2.0); n.SplashScreen(); b.SplashScreen()\n")


class Case:
    """One benchmark.

    key: the pyperf benchmark name; row: the operation it belongs to (the
    rows of the report); who: native, baseline, floor, OpenTimelineIO or
    timecode (the PyPI package); group: which pyperf run times it; kind:
    timeit, importtime (the -X importtime figure of a fresh process) or
    command (a fresh process's wall time); needs: a module that must be
    installed for the case to run; per: items per timed statement.
    """

    def __init__(self, key, row, who, stmt, setup="pass", group="calls", kind="timeit",
                 needs=None, per=1, label=None):
        self.key, self.row, self.who = key, row, who
        self.stmt, self.setup = stmt, setup
        self.group, self.kind, self.needs, self.per = group, kind, needs, per
        self.label = label or stmt

    def available(self):
        return self.needs is None or importlib.util.find_spec(self.needs) is not None


def _both(row, stmt, setup, **kw):
    """The native and the baseline case of a row: the same statement, `m` the module."""
    return [Case(f"{row}/native", row, "native", stmt, _NATIVE + setup, **kw),
            Case(f"{row}/baseline", row, "baseline", stmt, _BASE + setup, **kw)]


def _otio(row, stmt, setup, **kw):
    return Case(f"{row}/otio", row, "OpenTimelineIO", stmt, _OTIO + setup,
                needs="opentimelineio", **kw)


def _tcpkg(row, stmt, setup, **kw):
    return Case(f"{row}/timecode", row, "timecode", stmt, _TCPKG + setup, needs="timecode", **kw)


CLIFF_FLOAT = "try:\n    f(1800.0, 30, True)\nexcept ValueError:\n    pass"


def _watched(where, write, setup):
    """The write alone and the write followed by frames_to_tc(1800, 30, True)."""
    setup = _NATIVE + setup + "f = m.frames_to_tc"
    return [Case(f"w_{where}/write", f"w_{where}", "write", write, setup, group="instructions"),
            Case(f"w_{where}/native", f"w_{where}", "native", write + "\nf(1800, 30, True)",
                 setup, group="instructions", label=f"{write}; f(1800, 30, True)")]


# Other host code between two calls (bench/instructions.py): the operation
# alone, and the operation followed by each hot call. re.split cycles through
# 300 patterns, more than re's caches keep in order (the warm-up compiles them
# all); the exec reuses one globals dict; the class is a new one each time.
BUSY = [
    ("re", "re.split with one of 300 patterns", "sp(next(pats), 'a,b')",
     "import itertools, re; sp = re.split\n"
     "pats = itertools.cycle(['[,;]%d?' % i for i in range(300)])\n"),
    ("exec", 'exec("def f(): pass", g), g one dict', "exec('def f(): pass', g)", "g = {}\n"),
    ("class", "class C: pass", "class C:\n    pass", ""),
    ("builtins", "builtins._ written", "b._ = k = -k", "import builtins as b; k = 1\n"),
    ("module", "fractions._bench_write written", "o._bench_write = k = -k",
     "import fractions as o; k = 1\n"),
]
# The hot calls measured between them: (row of the quiet call, statement, set-up).
BUSY_CALLS = [
    ("ftc_df", "f(1800, 30, True)", "f = m.frames_to_tc"),
    ("tcf", "f('01:00:00;00', 30)", "f = m.tc_to_frames"),
    ("call", "t(1800)", _RATE + "t = m.Timecode(r, '01:00:00;00')"),
]


def _busy():
    found = []
    for op, label, stmt, setup in BUSY:
        found.append(Case(f"busy_{op}/alone", f"busy_{op}", "busy", stmt, _NATIVE + setup,
                          group="instructions", label=label))
        for row, call, call_setup in BUSY_CALLS:
            found.append(Case(f"busy_{op}/{row}", f"busy_{op}", "native", stmt + "\n" + call,
                              _NATIVE + setup + call_setup, group="instructions",
                              label=f"{label}; {call}"))
    return found


# One ordinary host action, done once after the import (and before the warm-up),
# then a hot call: each costs as it does quiet (bench/instructions.py). The
# actions touch what the shortcuts rest on and leave it as the module found it,
# or add what no step reads.
AFTER = [
    ("annotations", "Fraction.__annotations__ read",
     "from fractions import Fraction; Fraction.__annotations__\n"),
    ("rational_annotations", "numbers.Rational.__annotations__ read",
     "import numbers; numbers.Rational.__annotations__\n"),
    ("timecode_annotations", "Timecode.__annotations__ read", "m.Timecode.__annotations__\n"),
    ("patch", "mock.patch.object(Fraction, ...) entered and left",
     "from unittest import mock; from fractions import Fraction as _F\n"
     "with mock.patch.object(_F, 'denominator', property(lambda self: 1000)):\n"
     "    m.is_drop_capable(_F(30000, 1001)); m.Timecode(_F(30000, 1001), '01:00:00;00')\n"),
    ("reload_re", "importlib.reload(re)", "import importlib, re; importlib.reload(re)\n"),
    ("reload_abc", "importlib.reload(abc)", "import importlib, abc; importlib.reload(abc)\n"),
    ("registry", "Timecode.registry = {}", "m.Timecode.registry = {}\n"),
    ("set_fraction", "an attribute set and deleted on Fraction",
     "from fractions import Fraction as _F; _F._x = 1; m.is_drop_capable(_F(1)); del _F._x\n"),
    ("set_rational", "an attribute set and deleted on numbers.Rational",
     "import numbers; numbers.Rational._x = 1; m.nominal_rate(2); del numbers.Rational._x\n"),
    ("set_timecode", "an attribute set and deleted on Timecode",
     "m.Timecode._x = 1; m.Timecode(25)(1); del m.Timecode._x\n"),
    ("strenum", "a StrEnum member set as a name on builtins, then deleted",
     "import builtins, enum\nclass _E(enum.StrEnum):\n    A = 'Fraction'\n"
     "vars(builtins)[_E.A] = 1; m.is_drop_capable(2); del vars(builtins)[_E.A]\n"),
    ("key_module", "a key of another type added to the module and removed",
     "vars(m)[1] = 1; m.frames_to_tc(1, 30, True); del vars(m)[1]\n"),
    ("key_builtins", "a key of another type added to builtins and removed",
     "import builtins; vars(builtins)[1] = 1; m.frames_to_tc(1, 30, True); del vars(builtins)[1]\n"),
    ("key_fractions", "a key of another type added to fractions' namespace and removed",
     "import fractions; vars(fractions)[1] = 1; m.is_drop_capable(2); del vars(fractions)[1]\n"),
]
# The hot calls measured after them: (row of the quiet call, statement, set-up).
AFTER_CALLS = [
    ("ftc_df", "f(1800, 30, True)", "f = m.frames_to_tc"),
    ("tcf", "f('01:00:00;00', 30)", "f = m.tc_to_frames"),
    ("call", "t(1800)", _RATE + "t = m.Timecode(r, '01:00:00;00')"),
    ("new", "T(r, s)", _RATE + "T = m.Timecode; s = '01:00:00;00'"),
    ("nominal", "f(r)", _RATE + "f = m.nominal_rate"),
    ("dropcap", "f(r)", _RATE + "f = m.is_drop_capable"),
]


def _after():
    return [Case(f"after_{op}/{row}", f"after_{op}", "native", call, _NATIVE + action + call_setup,
                 group="instructions", label=f"{label}; {call}")
            for op, label, action in AFTER for row, call, call_setup in AFTER_CALLS]


# Every dict, type and function watcher id of the interpreter taken before the
# import (other extensions, a debugger, a JIT), on both sides.
# The watchers' callback is a C function of libc that takes no argument and
# returns a positive number (getpid): no Python code runs in any event, and it
# lives as long as the process.
_EXHAUSTED = (
    "import ctypes as _c\n"
    "_cb = _c.cast(_c.CDLL(None).getpid, _c.c_void_p)\n"
    "for _k in ('Dict', 'Type', 'Function'):\n"
    "    _add = getattr(_c.pythonapi, 'Py%s_AddWatcher' % _k); _add.argtypes = [_c.c_void_p]\n"
    "    try:\n"
    "        while True:\n"
    "            _add(_cb)\n"
    "    except Exception:\n"
    "        pass\n"
)


def _exhausted():
    return [case for row, call, call_setup in AFTER_CALLS
            for case in (Case(f"ids_{row}/native", f"ids_{row}", "native", call,
                              _EXHAUSTED + _NATIVE + call_setup, group="instructions",
                              label=f"every watcher id taken; {call}"),
                         Case(f"ids_{row}/baseline", f"ids_{row}", "baseline", call,
                              _EXHAUSTED + _BASE + call_setup, group="instructions",
                              label="  the same in plain Python"))]


# A function made by the host, with and without the module imported: the
# package takes no function watcher, so this costs the same. Some functions
# are kept alive in the set-up, so that the allocator's pool for them is never
# emptied and made anew in the loop, on either side (its cost would depend on
# the heap's state, not on the function's making).
_MAKE = ("l", "g = lambda: None")
_CLOSURE = ("c", "g = (lambda x: lambda: x)(1)")
_KEEP = "kept = [(lambda x: lambda: x)(i) for i in range(200)]\n"


def _host_functions():
    return [Case(f"make_{k}/{who}", f"make_{k}", who, stmt,
                 (_NATIVE if who == "native" else "import re, fractions\n") + _KEEP,
                 group="instructions",
                 label=f"{stmt} ({'vadid.timecode imported' if who == 'native' else 'without it'})")
            for k, stmt in (_MAKE, _CLOSURE) for who in ("native", "plain")]


def cases(day_stride=1):
    """Every benchmark, in the order of the report."""
    rng = f"rng = range(0, {DAY_DF30}, {day_stride})\n"
    frames = len(range(0, DAY_DF30, day_stride))
    to_tc = "tt = ot.to_timecode; RT = ot.RationalTime\n"
    baseline_import = f"import sys; sys.path.insert(0, {BASELINE_DIR!r}); import timecode"
    return [
        Case("floor", "floor", "floor", "f('x')", "f = len", label="len('x')"),
        *_both("ftc_df", "f(1800, 30, True)", "f = m.frames_to_tc"),
        _otio("ftc_df", "tt(RT(1800, r), r, True)", to_tc,
              label="to_timecode(RationalTime(1800, r), r, True)"),
        _tcpkg("ftc_df", "s(*c(1801))", "s = p.tc_to_string; c = p.frames_to_tc",
               label="p.tc_to_string(*p.frames_to_tc(1801))"),
        *_both("ftc_nd", "f(90000, 25)", "f = m.frames_to_tc"),
        *_both("tcf", "f('01:00:00;00', 30)", "f = m.tc_to_frames"),
        _otio("tcf", "ft('01:00:00;00', r)", "ft = ot.from_timecode",
              label="from_timecode('01:00:00;00', r)"),
        _tcpkg("tcf", "c('01:00:00;00')", "c = p.tc_to_frames",
               label="p.tc_to_frames('01:00:00;00')"),
        *_both("call", "t(1800)", _RATE + "t = m.Timecode(r, '01:00:00;00')"),
        *_both("new", "T(r, s)", _RATE + "T = m.Timecode; s = '01:00:00;00'"),
        _tcpkg("new", "T(r, s)", _RATE + "T = timecode.Timecode; s = '01:00:00;00'"),
        *_both("nominal", "f(r)", _RATE + "f = m.nominal_rate"),
        *_both("dropcap", "f(r)", _RATE + "f = m.is_drop_capable"),
        *_both("big", "f(n, 30, True)", "f = m.frames_to_tc; n = 2**62"),
        *_both("huge", "f(n, 30, True)", "f = m.frames_to_tc; n = 10**30"),
        # Calls that leave the shortcut, on both sides (the same input).
        *_both("cliff_float", CLIFF_FLOAT, "f = m.frames_to_tc",
               label="f(1800.0, 30, True)  [ValueError]"),
        *_both("cliff_true", "f(True, 30, True)", "f = m.frames_to_tc"),
        *_both("cliff_enum", "f(n, 30, True)",
               "f = m.frames_to_tc; import enum; n = enum.IntEnum('N', {'A': 1800}).A"),
        *_both("cliff_rate", "f(1800, r, True)", "f = m.frames_to_tc; r = 2**33"),
        *_both("cliff_digit", "f(s, 30)", "f = m.tc_to_frames; s = '01:00:00;0\\u0660'"),
        *_both("cliff_lambda", "f(1800, 30, True)",
               "f = m.frames_to_tc; m._drop_count = lambda nominal: 2 if nominal == 30 else 4"),
        # The day's list is kept in a local until the timing function returns,
        # so that its 2.6 million strings are freed after the clock stops (the
        # day rows run one loop per value). Two memory cases: "day", fresh
        # pages (the previous pass's memory went back to the system, so every
        # page the list and its strings take is faulted in during the pass),
        # and "day_mapped", memory the process has already mapped and touched
        # (premap, below).
        *(case for key, setup in (("day", rng), ("day_mapped", rng + _PREMAP)) for case in (
            *_both(key, "day = [t(i) for i in rng]",
                   _RATE + "t = m.Timecode(r, '00:00:00;00')\n" + setup,
                   group="day", per=frames, label="[t(i) for i in rng]"),
            _otio(key, "day = [tt(RT(i, r), r, True) for i in rng]", to_tc + setup, group="day",
                  per=frames, label="[tt(RT(i, r), r, True) for i in rng]"))),

        # Counted by callgrind only (bench/instructions.py), never timed.
        Case("ftc_30/native", "ftc_30", "native", "f(1800, 30)", _NATIVE + "f = m.frames_to_tc",
             group="instructions"),
        Case("ftc_kw/native", "ftc_kw", "native", "f(1800, 30, drop=True)",
             _NATIVE + "f = m.frames_to_tc", group="instructions"),
        Case("ftc_allkw/native", "ftc_allkw", "native", "f(n=1800, nominal=30, drop=True)",
             _NATIVE + "f = m.frames_to_tc", group="instructions"),
        Case("loop", "loop", "floor", "pass", group="instructions"),
        # Fields beyond 64 bits: the cost grows with the digits (34 digits
        # still fit 128 bits, 35 no longer).
        *[Case(f"tcf_{k}/native", f"tcf_{k}", "native", "f(s, 30)",
               _NATIVE + f"f = m.tc_to_frames; s = '1' * {k} + ':00:00;00'", group="instructions")
          for k in (20, 34, 35, 60)],
        # A write to a watched namespace before every call, and the write alone.
        *_watched("builtins", "b._ = k = -k", "import builtins as b; k = 1\n"),
        *_watched("module", "m._bench_write = k = -k", "k = 1\n"),
        # Other host code between calls, and that code alone.
        *_busy(),
        # A hot call after one host action; every watcher id taken before the
        # import; a function made by the host.
        *_after(),
        *_exhausted(),
        *_host_functions(),
        # The limit probe (bench/limits.py), where it could be built.
        Case("probe_fast", "probe_fast", "probe", "f(1800, 30, True)",
             "import limit_probe as p; f = p.frames_to_tc", group="instructions",
             needs="limit_probe"),
        Case("probe_func", "probe_func", "probe", "f(1800, 30, True)",
             "import limit_probe as p; f = p.function_frames_to_tc", group="instructions",
             needs="limit_probe"),
        Case("probe_call", "probe_call", "probe", "t(1800)",
             "import limits; t = limits.formatter(107892, 30, True)", group="instructions",
             needs="limit_probe"),

        Case("render/native", "render", "native", "f(2.0)",
             _QT + "f = n.render_splash", group="splash"),
        Case("render/baseline", "render", "baseline", "f(2.0)",
             _QT + "f = b.render_splash", group="splash"),
        Case("window/native", "window", "native", "f()",
             _QT + "f = n.SplashScreen", group="splash"),
        Case("window/baseline", "window", "baseline", "f()",
             _QT + "f = b.SplashScreen", group="splash"),

        Case("importtime/re", "importtime", "re+fractions", "import re, fractions",
             group="import", kind="importtime"),
        Case("importtime/native", "importtime", "native", "import vadid.timecode",
             group="import", kind="importtime"),
        Case("importtime/baseline", "importtime", "baseline", baseline_import,
             group="import", kind="importtime", label="import <baseline timecode>"),
        Case("process/pass", "process", "pass", "pass", group="import", kind="process"),
        Case("process/re", "process", "re+fractions", "import re, fractions",
             group="import", kind="process"),
        Case("process/native", "process", "native", "import vadid.timecode",
             group="import", kind="process"),
    ]


# ---------------------------------------------------------------- helpers of the set-ups

_PREMAP = "import cases; premapped = cases.premap(len(rng))\n"

# glibc's mallopt parameters.
_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3


def premap(frames):
    """Leaves the memory for a list of `frames` timecode strings mapped and
    touched, as in a process that has held such a list before.

    The strings' memory: as many strings of the same size class are made and
    all but one in 97 freed, so that pymalloc keeps every pool (a pool with a
    live object is not given back) and the next strings fill them. The
    list's memory: glibc is told to serve blocks up to 32 MiB from its heap
    and to keep what is freed there, so the list made here leaves its pages
    to the next one. Returns the kept strings, which must stay alive while
    the day is timed.
    """
    try:
        import ctypes

        libc = ctypes.CDLL(None)
        libc.mallopt(_M_MMAP_THRESHOLD, 32 << 20)
        libc.mallopt(_M_TRIM_THRESHOLD, (1 << 31) - 1)
    except (OSError, AttributeError):
        pass  # not glibc: only the strings' memory is premapped
    made = [f"{i:011d}" for i in range(frames)]
    kept = made[::97]
    del made
    return kept


def minor_faults(setup, stmt):
    """Minor page faults of one run of `stmt` after `setup`, in a fresh process."""
    code = (f"import resource\n{setup}\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt\n"
            f"{stmt}\n"
            "print(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)\n")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=HERE)
    if p.returncode != 0:
        raise RuntimeError(f"the page-fault count failed:\n{p.stderr[-2000:]}")
    return int(p.stdout.split()[-1])

def baseline(name):
    """The plain-Python module bench/baseline/<name>.py, loaded under a private name."""
    key = "vadid_bench_baseline_" + name
    mod = sys.modules.get(key)
    if mod is None:
        found = importlib.util.spec_from_file_location(key, os.path.join(BASELINE_DIR, name + ".py"))
        mod = importlib.util.module_from_spec(found)
        sys.modules[key] = mod
        found.loader.exec_module(mod)
    return mod


_app = []


def qt_app():
    """The process's one QApplication, kept alive between the timing runs."""
    if not _app:
        from PySide6.QtWidgets import QApplication
        _app.append(QApplication.instance() or QApplication([]))
    return _app[0]


def importtime_us(stderr):
    """Microseconds that -X importtime reports for the -c statement's own imports.

    The sum of the top-level entries listed after the interpreter's own
    start-up, which ends with `site`.
    """
    total, after_site = 0, False
    for line in stderr.splitlines():
        if not line.startswith("import time:") or "cumulative" in line:
            continue
        _, cum, name = line[len("import time:"):].split("|")
        if name.startswith("  "):
            continue  # nested
        if after_site:
            total += int(cum)
        elif name.strip() == "site":
            after_site = True
    return total


def time_processes(loops, stmt):
    """pyperf time function: the wall time of `loops` fresh `python -c stmt` processes."""
    cmd = [sys.executable, "-c", stmt]
    t0 = time.perf_counter()
    for _ in range(loops):
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def time_imports(loops, stmt):
    """pyperf time function: the import time of `stmt` over `loops` fresh processes, in seconds."""
    total = 0
    for _ in range(loops):
        p = subprocess.run([sys.executable, "-X", "importtime", "-c", stmt],
                           capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError(f"{stmt!r} failed in a fresh process:\n{p.stderr}")
        total += importtime_us(p.stderr)
    return total * 1e-6
