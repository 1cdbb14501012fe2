"""Benchmark of vadid.timecode and vadid.splash on pyperf.

Checks that the native modules and the plain-Python baseline agree, times
every benchmark of bench/cases.py with pyperf (bench/suite.py, worker
processes, calibration, warm-up) in interleaved rounds appended to one
result file, measures allocated-block growth, optionally counts
instructions with callgrind (bench/instructions.py), and prints the report
as markdown.

    python bench/run.py                  # full run
    python bench/run.py --quick          # one short round (CI)
    python bench/run.py --instructions   # callgrind counts only
    python bench/run.py --markdown       # full run + counts, written into bench/README.md

Exit status: 0 when the gating rows are met (GATES: allocated blocks and
argument references, counts that a loaded machine does not change), whatever
the other targets, which are reported only; 5 when a gating row is not met;
2 when vadid.timecode or vadid.splash does not import (or pyperf is
missing), 3 when the native modules and the baseline disagree (the
comparison would not be honest), 4 when a benchmark produced no timing (a
worker crashed); 1 for anything else that crashes.
"""

import argparse
import datetime
import enum
import functools
import gc
import hashlib
import importlib
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

import cases  # noqa: E402
import instructions  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SUITE = os.path.join(HERE, "suite.py")
README = os.path.join(HERE, "README.md")
BEGIN = "<!-- results: written by `bash scripts/bench.sh --markdown` -->"
END = "<!-- end of results -->"

RATE = Fraction(30000, 1001)
RATE_F = 30000 / 1001
START = cases.START
DAY = cases.DAY_DF30

# Per group: rounds, and the pyperf options of each round. The groups'
# rounds are spread over the run and interleaved; a benchmark's first round
# calibrates its loops, the later ones reuse them.
FULL = {
    "calls": (10, ["-p", "1", "-n", "3", "-w", "1", "--min-time", "0.05"]),
    "day": (3, ["-p", "1", "-n", "1", "-w", "1", "-l", "1"]),
    "splash": (8, ["-p", "1", "-n", "3", "-w", "1"]),
    "import": (5, ["-p", "1", "-n", "3", "-w", "1"]),
}
QUICK = {
    "calls": (1, ["-p", "1", "-n", "2", "-w", "1", "--min-time", "0.02"]),
    "day": (1, ["-p", "1", "-n", "1", "-w", "1", "-l", "1"]),
    "splash": (1, ["-p", "1", "-n", "2", "-w", "1", "--min-time", "0.02"]),
    "import": (1, ["-p", "1", "-n", "2", "-w", "1", "--min-time", "0.02"]),
}
QUICK_DAY_STRIDE = 61
MEM_CALLS = {"full": (10**6, 1000), "quick": (10**4, 50)}  # calls of a path, of a painting path

ROWS = {
    "floor": "len('x')",
    "ftc_df": "frames_to_tc(1800, 30, True)",
    "ftc_nd": "frames_to_tc(90000, 25)",
    "tcf": 'tc_to_frames("01:00:00;00", 30)',
    "call": 'Timecode(Fraction(30000, 1001), "01:00:00;00")(1800)',
    "new": 'Timecode(Fraction(30000, 1001), "01:00:00;00")',
    "nominal": "nominal_rate(Fraction(30000, 1001))",
    "dropcap": "is_drop_capable(Fraction(30000, 1001))",
    "big": "frames_to_tc(2**62, 30, True)",
    "huge": "frames_to_tc(10**30, 30, True)",
    "cliff_float": "frames_to_tc(1800.0, 30, True)  [ValueError]",
    "cliff_true": "frames_to_tc(True, 30, True)",
    "cliff_enum": "frames_to_tc(IntEnum 1800, 30, True)",
    "cliff_rate": "frames_to_tc(1800, 2**33, True)",
    "cliff_digit": 'tc_to_frames("01:00:00;0\\u0660", 30)',
    "cliff_lambda": "frames_to_tc(1800, 30, True), _drop_count a lambda",
    "day": "29.97 DF day, fresh pages, [t(i) for i in range(2589408)], per frame",
    "day_mapped": "29.97 DF day, mapped memory, [t(i) for i in range(2589408)], per frame",
    "render": "render_splash(2.0)",
    "window": "SplashScreen()",
    "importtime": "import time (-X importtime) in a fresh process",
    "process": "fresh process, python -c STATEMENT, wall time",
}


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- self-check

def _outcome(fn, args, kwargs=None):
    try:
        r = fn(*args, **(kwargs or {}))
    except Exception as e:
        return ("raise", type(e), str(e))
    if hasattr(r, "__dict__") and not isinstance(r, type):
        return ("obj", sorted((k, type(v), v) for k, v in vars(r).items()))
    return ("ok", type(r), r)


_IntFrame = enum.IntEnum("_IntFrame", {"A": 1800})


def self_check_timecode(nat, base):
    """Number of calls on which vadid.timecode and the baseline agree; raises on any difference."""
    F = Fraction
    calls = [
        ("nominal_rate", (RATE,)), ("nominal_rate", (29.97,)), ("nominal_rate", ("2_5",)),
        ("nominal_rate", (2.5,)), ("nominal_rate", (0,)), ("nominal_rate", (None,)),
        ("nominal_rate", ("30000/1001",)), ("nominal_rate", (float("inf"),)),
        ("nominal_rate", (F(5, 2),)), ("nominal_rate", (F(7, 2),)), ("nominal_rate", (F(-5, 2),)),
        ("nominal_rate", (F(1, 10**400),)), ("nominal_rate", (F(10**400, 3),)),
        ("nominal_rate", (10**400,)), ("nominal_rate", (F(24000, 1001),)),
        ("nominal_rate", (F(120000, 1001),)), ("nominal_rate", (1e20,)), ("nominal_rate", (True,)),
        ("is_drop_capable", (F(29999, 1001),)), ("is_drop_capable", (F(59999, 1001),)),
        ("is_drop_capable", (F(24000, 1001),)), ("is_drop_capable", (30,)),
        ("is_drop_capable", ("29.97",)), ("is_drop_capable", (RATE,)),
        ("is_drop_capable", (F(60000, 1001),)), ("is_drop_capable", (F(30030, 1001),)),
        ("is_drop_capable", (29.97,)), ("is_drop_capable", (b"30",)), ("is_drop_capable", (b"25",)),
        ("_drop_count", (30,)), ("_drop_count", (30.0,)), ("_drop_count", (60,)),
        ("tc_to_frames", (START, 30)), ("tc_to_frames", ("00:01:00;02", 30)),
        ("tc_to_frames", ("23:59:59;29", 30)), ("tc_to_frames", ("01:00:00;00", 60)),
        ("tc_to_frames", ("01:00:00:00", 25)), ("tc_to_frames", ("00:01:00.02", 30)),
        ("tc_to_frames", ("  00:00:01:00 ", 25)), ("tc_to_frames", ("-1:00:00:00", 25)),
        ("tc_to_frames", ("99999999999999999999:00:00:00", 25)),
        ("tc_to_frames", ("01:00:00", 30)), ("tc_to_frames", (" 01:00:00 ", 30)),
        ("tc_to_frames", ("01::00:00", 30)), ("tc_to_frames", ("", 30)),
        ("tc_to_frames", (None, 30)),
        ("frames_to_tc", (1800, 30, True)), ("frames_to_tc", (90000, 25)),
        ("frames_to_tc", (17984, 30, True)), ("frames_to_tc", (2589408, 30, True)),
        ("frames_to_tc", (5178815, 60, True)), ("frames_to_tc", (1500, 25, True)),
        ("frames_to_tc", (-5, 30, True)), ("frames_to_tc", (-2.5, 30)),
        ("frames_to_tc", (119, 120)), ("frames_to_tc", (10**20, 30, True)),
        ("frames_to_tc", (2**62, 30, True)), ("frames_to_tc", (2**40 + 7, 25)),
        ("frames_to_tc", (1800, 30, "")), ("frames_to_tc", (1800.0, 30)),
        ("frames_to_tc", (1, 0)), ("frames_to_tc", ("x", 30)),
        ("frames_to_tc", (1800.0, 30, True)), ("frames_to_tc", (True, 30, True)),
        ("frames_to_tc", (_IntFrame.A, 30, True)), ("frames_to_tc", (1800, 2**33, True)),
        ("frames_to_tc", (10**30, 30, True)), ("tc_to_frames", ("01:00:00;0\u0660", 30)),
        ("Timecode", (RATE, START)), ("Timecode", ("30000/1001", "00:59:59;29")),
        ("Timecode", (29.97, START)), ("Timecode", (RATE, "01:00:00,00")),
        ("Timecode", (25,)), ("Timecode", (25, "")), ("Timecode", (25, "bad")),
        ("Timecode", (RATE, "xx;yy")), ("Timecode", (25, 5)), ("Timecode", (None,)),
        ("Timecode", ("1/0",)), ("Timecode", (F(10**400, 3), START)),
        ("Timecode", (F(60000, 1001), "00:01:00;04")), ("Timecode", (30, START)),
        ("Timecode", (RATE, "00:00:00;00")), ("Timecode", (b"30",)),
    ]
    kwcalls = [
        ("nominal_rate", (), {"fps": 25}), ("_drop_count", (), {"nominal": 30}),
        ("frames_to_tc", (), {"n": 1800, "nominal": 30, "drop": True}),
        ("tc_to_frames", (), {"tc": START, "nominal": 30}),
    ]
    # Binding errors: the native module has its own fixed texts, so only the
    # exception type is compared.
    binding = [
        ("nominal_rate", (), None), ("nominal_rate", (25, 30), None),
        ("frames_to_tc", (1800,), None), ("tc_to_frames", (START,), {"fps": 30}),
        ("Timecode", (), None),
    ]
    bad = []
    for name, args, *kw in calls + kwcalls:
        kw = kw[0] if kw else None
        a = _outcome(getattr(nat, name), args, kw)
        b = _outcome(getattr(base, name), args, kw)
        if a != b:
            bad.append(f"{name}{args}{kw or ''}: native {a!r} != baseline {b!r}")
    for name, args, kw in binding:
        a = _outcome(getattr(nat, name), args, kw)
        b = _outcome(getattr(base, name), args, kw)
        if a[:2] != b[:2]:
            bad.append(f"{name}{args}{kw or ''}: native {a!r} != baseline {b!r}")
    for start in (START, "00:00:00;00", None):
        tn, tb = nat.Timecode(RATE, start), base.Timecode(RATE, start)
        for frame in (0, 1, 1800, 17982, 10**6, -10, DAY + 5, 2**62):
            if tn(frame) != tb(frame):
                bad.append(f"Timecode(30000/1001, {start!r})({frame}): {tn(frame)!r} != {tb(frame)!r}")
    for nominal, drop in ((30, True), (25, False), (60, True)):
        for n in range(0, 24 * 3600 * nominal, 997):
            if nat.frames_to_tc(n, nominal, drop) != base.frames_to_tc(n, nominal, drop):
                bad.append(f"frames_to_tc({n}, {nominal}, {drop}) differs")
                break
    if bad:
        raise Failure(3, "vadid.timecode and the baseline disagree:\n  " + "\n  ".join(bad[:20]))
    return len(calls) + len(kwcalls) + len(binding)


def check_peer(nat, to_text, to_frames):
    """How often a peer's 29.97 drop-frame conversions agree with ours, and where they differ.

    to_text(n) gives the peer's text for our frame n, to_frames(text) its
    frame for our text (both in our frame numbering).
    """
    def attempt(fn, arg):
        try:
            return fn(arg)
        except Exception as e:
            return f"{type(e).__name__}: {e}"

    notes, same = [], 0
    for n in list(range(0, DAY, 997)) + [17982, 107892, DAY - 1, -5, DAY, 2**62]:
        ours = nat.frames_to_tc(n, 30, True)
        theirs = attempt(to_text, n)
        back = attempt(to_frames, ours)
        if theirs != ours:
            notes.append(f"frame {n}: {theirs!r}, ours {ours!r}")
        elif back != nat.tc_to_frames(ours, 30):
            notes.append(f"{ours!r}: frame {back!r}, ours {nat.tc_to_frames(ours, 30)!r}")
        else:
            same += 1
    return same, notes


def check_otio(nat, otio):
    ot = otio.opentime
    return check_peer(nat, lambda n: ot.to_timecode(ot.RationalTime(n, RATE_F), RATE_F, True),
                      lambda text: ot.from_timecode(text, RATE_F).value)


def check_timecode_pkg(nat, tcpkg):
    # The package counts frames from 1.
    p = tcpkg.Timecode(RATE, "00:00:00;00")
    same, notes = check_peer(nat, lambda n: p.tc_to_string(*p.frames_to_tc(n + 1)),
                             lambda text: p.tc_to_frames(text) - 1)
    ours = nat.Timecode(RATE, START).offset
    theirs = tcpkg.Timecode(RATE, START).frames - 1
    if theirs != ours:
        notes.append(f"Timecode(30000/1001, {START!r}): start frame {theirs}, ours {ours}")
    return same, notes


# ---------------------------------------------------------------- memory

def _blocks_after(call, n, exc=None, settle=None):
    it = range(n)
    i = None
    if settle is not None:
        settle()
    gc.collect()
    before = sys.getallocatedblocks()
    if exc is None:
        for _ in it:
            call()
    else:
        for _ in it:
            try:
                call()
            except exc:
                pass
    i = None  # noqa: F841  (drop the last loop int before counting)
    if settle is not None:
        settle()
    gc.collect()
    return sys.getallocatedblocks() - before


def mem_growth(call, n, exc=None, warm=2000, settle=None, passes=3, stop_early=True):
    """Allocated-block growth over n calls, net of the harness's own blocks.

    The loop itself leaves a constant one or two blocks (the count taken
    before, the handled exception's bookkeeping); a run of a trivial builtin
    call under the same loop measures that and is subtracted. Caches that
    fill on first use (Qt's glyph and font caches, the re module's pattern
    cache) can still show up once, so up to `passes` passes are made and the
    smallest growth is kept: a real leak grows in every pass. `settle` runs
    before each count (Qt's pending events, deferred deletions among them).
    """
    trivial = functools.partial(len, "x") if exc is None else functools.partial(len, 1)
    harness_exc = None if exc is None else TypeError
    _blocks_after(trivial, 1000, harness_exc, settle)
    overhead = _blocks_after(trivial, 1000, harness_exc, settle)
    _blocks_after(call, warm, exc, settle)
    # References kept on the argument objects do not show as blocks (the
    # objects already exist), so their reference counts are watched too.
    held = [call, *getattr(call, "args", ()), *getattr(call, "keywords", {}).values()]
    refs_before = [sys.getrefcount(o) for o in held]
    deltas = []
    for _ in range(passes):
        deltas.append(_blocks_after(call, n, exc, settle) - overhead)
        if stop_early and deltas[-1] <= 0:
            break
    refs_after = [sys.getrefcount(o) for o in held]
    ref_growth = max(a - b for a, b in zip(refs_after, refs_before))
    return min(deltas), deltas, ref_growth


def memory(T, S, base_sp, app, n, n_paint):
    """Allocated-block growth of every path; the painting paths beside the same plain-Python painting."""
    P = functools.partial
    t = T.Timecode(RATE, START)
    paths = [
        ("frames_to_tc(1800, 30, True)", P(T.frames_to_tc, 1800, 30, True), None),
        ("frames_to_tc(90000, 25)", P(T.frames_to_tc, 90000, 25), None),
        ("frames_to_tc(2**62, 30, True)", P(T.frames_to_tc, 2**62, 30, True), None),
        ('tc_to_frames("01:00:00;00", 30)', P(T.tc_to_frames, START, 30), None),
        ("Timecode(...)(1800)", P(t, 1800), None),
        ('Timecode(Fraction(30000, 1001), "01:00:00;00")', P(T.Timecode, RATE, START), None),
        ("nominal_rate(Fraction(30000, 1001))", P(T.nominal_rate, RATE), None),
        ("is_drop_capable(Fraction(30000, 1001))", P(T.is_drop_capable, RATE), None),
        ("frames_to_tc(1800)  [TypeError: binding]", P(T.frames_to_tc, 1800), TypeError),
        ("frames_to_tc(1800, 30, True, 1)  [TypeError: binding]",
         P(T.frames_to_tc, 1800, 30, True, 1), TypeError),
        ("tc_to_frames(tc=..., fps=30)  [TypeError: keyword]",
         P(T.tc_to_frames, tc=START, fps=30), TypeError),
        ('tc_to_frames("01:00:00", 30)  [ValueError: Bad timecode]',
         P(T.tc_to_frames, "01:00:00", 30), ValueError),
        ('tc_to_frames("01:00:00:xx", 30)  [ValueError: int()]',
         P(T.tc_to_frames, "01:00:00:xx", 30), ValueError),
        ("frames_to_tc(1800.0, 30)  [ValueError: format]", P(T.frames_to_tc, 1800.0, 30),
         ValueError),
        ('Timecode(25, "bad")  [ValueError swallowed]', P(T.Timecode, 25, "bad"), None),
        ("nominal_rate(None)  [TypeError: float()]", P(T.nominal_rate, None), TypeError),
        ("Timecode(None)  [TypeError: Fraction]", P(T.Timecode, None), TypeError),
        ("render_splash(1.0, 2.0)  [TypeError: binding]", P(S.render_splash, 1.0, 2.0), TypeError),
        ("render_splash(scale=1.0)  [TypeError: keyword]", P(S.render_splash, scale=1.0),
         TypeError),
    ]
    out = []
    for label, call, exc in paths:
        growth, passes, refs = mem_growth(call, n, exc, warm=min(n, 2000))
        out.append({"path": label, "calls": n, "delta": growth, "passes": passes,
                    "arg_ref_growth": refs, "painting": False})
    # Milliseconds a call: thousands of calls, not millions. Qt fills caches
    # of its own for a while (glyphs, pixmaps), a few blocks either way, and
    # the plain-Python painting shows the same; a leak would keep at least a
    # block per call. A window is owned by its Python wrapper: dropping the
    # wrapper deletes the widget.
    for label, nat, base in (("render_splash(2.0)", P(S.render_splash, 2.0),
                              P(base_sp.render_splash, 2.0)),
                             ("SplashScreen()", S.SplashScreen, base_sp.SplashScreen)):
        row = {"path": label, "calls": n_paint, "painting": True}
        for side, call in (("native", nat), ("baseline", base)):
            growth, passes, refs = mem_growth(call, n_paint, warm=min(n_paint, 300),
                                              settle=app.processEvents, stop_early=False)
            r = {"delta": growth, "passes": passes, "arg_ref_growth": refs}
            if side == "native":
                row.update(r)
            else:
                row["baseline"] = r
        out.append(row)
    return out


# ---------------------------------------------------------------- machine

def _cpu_times():
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
        return [int(x) for x in fields[1:]]
    except (OSError, ValueError):
        return None


def machine():
    cpu = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    import sysconfig
    conf = sysconfig.get_config_var("CONFIG_ARGS") or ""
    build = ["shared libpython" if sysconfig.get_config_var("Py_ENABLE_SHARED") else
             "static libpython", "PGO" if "--enable-optimizations" in conf else "no PGO",
             "LTO" if "--with-lto" in conf else "no LTO"]
    versions = {}
    for name, mod in (("pyperf", "pyperf"), ("OpenTimelineIO", "opentimelineio"),
                      ("timecode", "timecode"), ("PySide6", "PySide6")):
        try:
            versions[name] = importlib.import_module(mod).__version__
        except Exception:
            versions[name] = None
    return {"cpu": cpu, "cores": os.cpu_count(),
            "usable_cores": len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None,
            "python": sys.version.split()[0], "python_build": ", ".join(build),
            "platform": platform.platform(), "versions": versions,
            "qt_platform": os.environ.get("QT_QPA_PLATFORM")}


def steal_percent(t0, t1):
    # /proc/stat cpu line: user nice system idle iowait irq softirq steal ...
    if not t0 or not t1 or len(t0) < 8:
        return None
    total = sum(t1[:8]) - sum(t0[:8])
    return 100.0 * (t1[7] - t0[7]) / total if total > 0 else None


def build_id(mod):
    path = mod.__file__
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:12]
    mtime = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(path)))
    return {"file": path, "mtime": mtime, "sha256": digest}


def source_state():
    def git(*a):
        p = subprocess.run(["git", "-C", REPO, *a], capture_output=True, text=True)
        return p.stdout.strip() if p.returncode == 0 else None
    head = git("rev-parse", "--short", "HEAD")
    dirty = git("status", "--porcelain", "--", "native", "CMakeLists.txt", "src")
    if head is None:
        return "unknown"
    return head + (" with uncommitted changes to native/, src/ or CMakeLists.txt" if dirty else "")


# ---------------------------------------------------------------- timing

def timing(plan, day_stride, raw_path):
    """Run every group's rounds, interleaved, into raw_path.

    Returns the statistics by benchmark key and the list of failures (a
    pyperf run that failed, a benchmark without a timing).
    """
    import pyperf
    all_cases = cases.cases(day_stride)
    groups = {g: [c for c in all_cases if c.group == g and c.available()] for g in plan}
    env_names = [v for v in ("QT_QPA_PLATFORM", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "PYTHONHASHSEED") if v in os.environ]
    failures = []
    total = max(r for r, _ in plan.values())
    names = list(plan)
    schedule = {g: {round(i * total / n): i for i in range(n)} for g, (n, _) in plan.items()}
    for r in range(total):
        for g in names[r % len(names):] + names[:r % len(names)]:
            n_rounds, opts = plan[g]
            if r not in schedule[g] or not groups[g]:
                continue
            i = schedule[g][r]
            step = max(1, len(groups[g]) // n_rounds)
            cmd = [sys.executable, SUITE, "--group", g, "--round", str(i), "--rotate", str(i * step),
                   "--day-stride", str(day_stride), "--append", raw_path, "--quiet", *opts]
            if i > 0 and os.path.exists(raw_path):
                cmd += ["--loops-from", raw_path]
            if env_names:
                cmd += ["--inherit-environ", ",".join(env_names)]
            t0 = time.perf_counter()
            p = subprocess.run(cmd, capture_output=True, text=True, cwd=HERE)
            took = time.perf_counter() - t0
            log(f"[bench] {g} round {i + 1}/{n_rounds} ({len(groups[g])} benchmarks): "
                f"{took:.1f} s{'' if p.returncode == 0 else ' FAILED'}")
            if p.returncode != 0:
                failures.append(f"pyperf run of group {g}, round {i + 1}, exited "
                                f"{p.returncode}:\n{(p.stdout + p.stderr)[-4000:]}")
    stats = {}
    if os.path.exists(raw_path):
        for b in pyperf.BenchmarkSuite.load(raw_path).get_benchmarks():
            vals = b.get_values()
            if not vals:
                continue
            by_round = {}
            for run in b.get_runs():
                if run.values:
                    by_round.setdefault(run.get_metadata().get("vadid_round", 0), []).extend(
                        run.values)
            stats[b.get_name()] = {
                "min": min(vals), "median": statistics.median(vals),
                "stdev": statistics.stdev(vals) if len(vals) > 1 else 0.0,
                "values": len(vals), "processes": sum(1 for run in b.get_runs() if run.values),
                "rounds": {r: statistics.median(v) for r, v in sorted(by_round.items())},
            }
    for cs in groups.values():
        for c in cs:
            if c.key not in stats:
                failures.append(f"no timing for {c.key} ({c.label})")
    return stats, failures


# ---------------------------------------------------------------- report

def fmt_time(s):
    if s is None:
        return "n/a"
    if s < 1e-5:
        return f"{s * 1e9:,.1f} ns"
    if s < 1e-2:
        return f"{s * 1e6:,.1f} µs"
    return f"{s * 1e3:,.2f} ms"


def fmt_x(v):
    return "n/a" if v is None else f"{v:.2f}x"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


TARGETS = [
    # label, numerator, denominator, bound, kind, row counted by callgrind
    ("frames_to_tc(1800, 30, True) / len('x')", "ftc_df/native", "floor", 3.0, "<=",
     "ftc_df/native"),
    ("frames_to_tc(90000, 25) / floor", "ftc_nd/native", "floor", 3.0, "<=", "ftc_nd/native"),
    ('tc_to_frames("01:00:00;00", 30) / floor', "tcf/native", "floor", 3.0, "<=", "tcf/native"),
    ("Timecode(...)(1800) / floor", "call/native", "floor", 5.5, "<=", "call/native"),
    ('Timecode(Fraction(30000, 1001), "01:00:00;00"): plain Python / native', "new/baseline",
     "new/native", 10, ">=", None),
    ("nominal_rate(Fraction(30000, 1001)): plain Python / native", "nominal/baseline",
     "nominal/native", 8, ">=", None),
    ("is_drop_capable(Fraction(30000, 1001)): plain Python / native", "dropcap/baseline",
     "dropcap/native", 12, ">=", None),
    ("frames_to_tc(2**62, 30, True) / frames_to_tc(1800, 30, True)", "big/native",
     "ftc_df/native", 1.5, "<=", "big/native"),
    ("frames_to_tc(10**30, 30, True) / frames_to_tc(1800, 30, True)", "huge/native",
     "ftc_df/native", 1.4, "<=", "huge/native"),
    # The day in both memory cases (bench/cases.py): pages new to the
    # process, faulted in during the pass, and memory already mapped.
    *((f"29.97 DF day, {case}: {who} / native", f"{key}/{side}", f"{key}/native", bound, ">=",
       None)
      for key, case in (("day", "fresh pages"), ("day_mapped", "mapped memory"))
      for who, side, bound in (("plain Python", "baseline", 20), ("OpenTimelineIO", "otio", 12))),
    ("import vadid.timecode / import re, fractions (import time)", "importtime/native",
     "importtime/re", 1.1, "<=", None),
    ("import vadid.timecode / import re, fractions (whole process)", "process/native",
     "process/re", 1.1, "<=", None),
    ("render_splash(2.0): native / plain Python", "render/native", "render/baseline", 1.05, "<=",
     None),
    ("SplashScreen(): native / plain Python", "window/native", "window/baseline", 1.05, "<=", None),
    # Calls that leave the shortcut, against plain Python on the same input.
    *((f"{ROWS[k]}: native / plain Python", f"{k}/native", f"{k}/baseline", 0.8, "<=",
       f"{k}/native")
      for k in ("cliff_float", "cliff_true", "cliff_enum", "cliff_rate", "cliff_digit",
                "cliff_lambda")),
]


def judge(value, bound, kind):
    if value is None:
        return "n/a"
    return "met" if (value <= bound if kind == "<=" else value >= bound) else "NOT met"


def paired(a, b):
    """Median, lowest and highest of the per-round ratios a/b (rounds where both were timed)."""
    if a is None or b is None:
        return None
    rs = [a["rounds"][r] / b["rounds"][r] for r in a["rounds"] if r in b["rounds"]]
    if not rs:
        return None
    return {"median": statistics.median(rs), "low": min(rs), "high": max(rs), "n": len(rs)}


PAINT_PER_CALL = 0.01  # blocks kept per painting call; a leak keeps at least one

# The rows that decide the exit status: counts of blocks and references after
# a fixed number of calls, which the machine's load does not change. Every
# other row (timings, ratios, instruction counts, the painting paths, whose
# Qt caches fill for a while) is reported only.
GATES = {
    "blocks": "allocated-block growth over N calls of every call path <= 0",
    "references": "references kept on the argument objects <= 0",
}
GATE_STATUS = 5


def targets(stats, mem, instr):
    by_instr = {r["key"]: r for r in instr["rows"]} if instr else {}
    out = []
    for label, num, den, bound, kind, ikey in TARGETS:
        a, b = stats.get(num), stats.get(den)
        p = paired(a, b)
        ins = ""
        if ikey in by_instr:
            r = by_instr[ikey]
            ins = f"{r['groups']['module']:,.0f} / {r['total']:,.0f}"
            if by_instr.get(den):
                ins += f" ({r['total'] / by_instr[den]['total']:.2f}x)"
        out.append({"target": label, "value": p and p["median"], "paired": p,
                    "min_ratio": ratio(a and a["min"], b and b["min"]),
                    "median_ratio": ratio(a and a["median"], b and b["median"]),
                    "bound": bound, "kind": kind, "state": judge(p and p["median"], bound, kind),
                    "instructions": ins})
    if instr:
        r = by_instr["ftc_df/native"]
        own = r["groups"]["module"]
        at = 1 + max(i for i, t in enumerate(out) if t["target"].startswith("29.97 DF day"))
        out.insert(at, {"target": "module's own instructions per frames_to_tc(1800, 30, True)",
                        "value": own, "shown": f"{own:,.0f}", "bound": 180, "kind": "<=",
                        "state": judge(own, 180, "<="),
                        "instructions": f"{own:,.0f} / {r['total']:,.0f}"})
    if mem:
        calls = [x for x in mem if not x["painting"]]
        worst = max(calls, key=lambda x: x["delta"])
        out.append({"target": f"allocated-block growth over {worst['calls']:,} calls, worst path "
                              f"({worst['path']})",
                    "value": worst["delta"], "shown": f"{worst['delta']:+d}", "bound": 0,
                    "kind": "<=", "state": judge(worst["delta"], 0, "<="), "gate": "blocks"})
        paint = [x for x in mem if x["painting"]]
        if paint:
            worst = max(paint, key=lambda x: x["delta"])
            v = worst["delta"] / worst["calls"]
            base = worst["baseline"]["delta"] / worst["calls"]
            out.append({"target": f"blocks kept per painting call, worst path ({worst['path']}, "
                                  f"{worst['calls']:,} calls)",
                        "value": v, "shown": f"{v:.4f} (plain Python {base:.4f})",
                        "bound": PAINT_PER_CALL, "kind": "<=",
                        "state": judge(v, PAINT_PER_CALL, "<=")})
        worst = max(mem, key=lambda x: x["arg_ref_growth"])
        out.append({"target": f"references kept on arguments, worst path ({worst['path']})",
                    "value": worst["arg_ref_growth"], "shown": f"{worst['arg_ref_growth']:+d}",
                    "bound": 0, "kind": "<=", "state": judge(worst["arg_ref_growth"], 0, "<="),
                    "gate": "references"})
    return out


def render(res):
    lines = []
    m = res["machine"]
    v = m["versions"]
    steal = res.get("steal_percent")
    lines += [
        f"{'Full' if res['mode'] == 'full' else 'Quick'} run (`{res['command']}`), "
        f"{res['date']}, {res['elapsed_s']:.0f} s, on:",
        "",
        f"- CPU: {m['cpu']}, {m['cores']} cores ({m['usable_cores']} usable); load average "
        f"{res['load_start']} at the start, {res['load_end']} at the end; steal time "
        f"{'n/a' if steal is None else f'{steal:.1f}%'} of all CPU time during the run "
        f"(/proc/stat)",
        f"- Python {m['python']} ({m['python_build']}), {m['platform']}; pyperf {v['pyperf']}, "
        f"OpenTimelineIO {v['OpenTimelineIO']}, timecode {v['timecode']}, PySide6 {v['PySide6']}, "
        f"QT_QPA_PLATFORM={m['qt_platform']}",
        f"- vadid.timecode built from {res['source']} (sha256 {res['build']['sha256']}…, "
        f"installed {res['build']['mtime']})",
        "- pyperf rounds: " + "; ".join(
            f"{g} {r} x ({' '.join(o)})" for g, (r, o) in res["plan"].items())
        + (f"; the day rows one frame in {res['day_stride']}" if res["day_stride"] > 1 else ""),
        "",
    ]
    for note in res["notes"]:
        lines.append(f"Note: {note}")
    if res["notes"]:
        lines.append("")

    lines += ["Gating rows (the exit status is 5 when one is not met): "
              + "; ".join(GATES.values()) + ". Every other target is reported only: met or "
              "not, it does not change the exit status.", ""]
    lines += ["Targets: the median over the rounds of the ratio within each round (each "
              "round times both sides in turn), the rounds' lowest and highest ratio, and the "
              "ratio of the two sides' minimums:", ""]
    body = []
    for t in res["targets"]:
        p = t.get("paired")
        if "shown" in t:
            val, spread, low = t["shown"], "", ""
        else:
            val = fmt_x(t["value"])
            spread = f"{p['low']:.2f}–{p['high']:.2f} ({p['n']})" if p else ""
            low = fmt_x(t["min_ratio"])
        bound = f"{t['kind']} {t['bound']}" + ("" if "shown" in t else "x")
        body.append([t["target"], val, spread, low, bound, t["state"], t.get("instructions", "")])
    lines += instructions.table(["target", "measured", "rounds (n)", "min-based", "bound", "state",
                                 "instructions per call: own / total (total ratio)"], body)
    lines += [""]

    lines += ["Every row (pyperf values: one per process and value; spread = standard "
              "deviation; vs native = this row's median over the native median):", ""]
    body = []
    st = res["stats"]
    for row, label in ROWS.items():
        cs = [c for c in res["cases"] if c["row"] == row]
        nat = st.get(f"{row}/native")
        for i, c in enumerate(cs):
            s = st.get(c["key"])
            per = c["per"]
            if s is None:
                body.append([label if i == 0 else "", c["who"], c["label"], "n/a", "n/a", "", "",
                             ""])
                continue
            vs = "" if c["who"] == "native" or nat is None else fmt_x(ratio(s["median"],
                                                                          nat["median"]))
            body.append([label if i == 0 else "", c["who"], c["label"], fmt_time(s["min"] / per),
                         fmt_time(s["median"] / per), "± " + fmt_time(s["stdev"] / per),
                         f"{s['values']} ({s['processes']} proc.)", vs])
    lines += instructions.table(["operation", "who", "statement", "min", "median", "spread",
                                 "values", "vs native"], body)
    for key, case in (("day", "fresh pages"), ("day_mapped", "mapped memory")):
        day = st.get(f"{key}/native")
        if not day:
            continue
        frames = next(c["per"] for c in res["cases"] if c["key"] == f"{key}/native")
        extra = ", ".join(f"{who} {st[k]['median']:.3f} s" for k, who in
                          ((f"{key}/baseline", "plain Python"), (f"{key}/otio", "OpenTimelineIO"))
                          if k in st)
        faults = res.get("day_faults", {}).get(key)
        faults = "" if faults is None else (f"; {faults:.4f} minor page faults a frame "
                                            "(native, one pass in a fresh process)")
        lines += ["", f"Day loop, {case}, {frames:,} frames: native {day['median']:.3f} s "
                      f"(median), {extra}{faults}."]
    lines += [""]

    if res.get("memory"):
        lines += ["Allocated blocks (`sys.getallocatedblocks()`) after N calls: warmed up, net "
                  "of the loop's own blocks, smallest of up to 3 passes; the painting paths "
                  "always make 3 passes, and so does the same painting in plain Python:", ""]
        body = []
        for x in res["memory"]:
            body.append([x["path"], f"{x['calls']:,}", f"{x['delta']:+d}",
                         " ".join(f"{d:+d}" for d in x["passes"]), f"{x['arg_ref_growth']:+d}"])
            if x["painting"]:
                b = x["baseline"]
                body.append(["  the same in plain Python", f"{x['calls']:,}", f"{b['delta']:+d}",
                             " ".join(f"{d:+d}" for d in b["passes"]), f"{b['arg_ref_growth']:+d}"])
        lines += instructions.table(["path", "calls", "block growth", "passes", "argument refs"],
                                    body)
        lines += [""]
    if res.get("instructions"):
        lines += instructions.render(res["instructions"]) + [""]
    return lines


def write_readme(lines, path=README):
    with open(path) as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        raise Failure(1, f"{path} has no results markers ({BEGIN!r} ... {END!r})")
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + BEGIN + "\n\n" + "\n".join(lines).rstrip() + "\n\n" + END + tail)


# ---------------------------------------------------------------- main

def run(args):
    t_start = time.perf_counter()
    load_start = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    cpu0 = _cpu_times()
    mode = "quick" if args.quick else "full"
    plan = QUICK if args.quick else FULL
    day_stride = QUICK_DAY_STRIDE if args.quick else 1

    try:
        import pyperf  # noqa: F401
    except ImportError:
        raise Failure(2, "pyperf is not installed: pip install the bench extra of pyproject.toml") from None
    mods = {}
    for name in ("vadid.timecode", "vadid.splash"):
        try:
            mods[name] = importlib.import_module(name)
        except Exception as e:
            raise Failure(2, f"{name} does not import ({type(e).__name__}: {e}); nothing to measure") from e
    T, S = mods["vadid.timecode"], mods["vadid.splash"]
    base_tc, base_sp = cases.baseline("timecode"), cases.baseline("splash")
    app = cases.qt_app()

    n = self_check_timecode(T, base_tc)
    log(f"[bench] self-check: vadid.timecode and the baseline agree on {n} calls and "
        f"every 997th frame of a day at 30 DF, 25 and 60 DF")
    for _ in range(3):
        S.render_splash(2.0), base_sp.render_splash(2.0)
    if S.render_splash(2.0).toImage() != base_sp.render_splash(2.0).toImage():
        raise Failure(3, "vadid.splash and the baseline paint different pixmaps")
    notes = []
    if not os.path.exists(base_sp.ICON_PATH):
        notes.append(f"the icon {base_sp.ICON_PATH} is missing, so neither side draws it")
    for mod, check, what in (("opentimelineio", check_otio, "OpenTimelineIO"),
                             ("timecode", check_timecode_pkg, "timecode (PyPI)")):
        try:
            peer = importlib.import_module(mod)
        except ImportError:
            notes.append(f"{what} is not installed: its rows are n/a")
            continue
        same, diffs = check(T, peer)
        notes.append(f"{what} agrees with vadid.timecode on {same} frames both ways (every "
                     f"997th of the 29.97 DF day, a few more, -5, {DAY:,} and 2**62)"
                     + (("; differs: " + "; ".join(diffs)) if diffs else ""))

    with tempfile.TemporaryDirectory(prefix="vadid-bench-") as tmp:
        raw = args.pyperf or os.path.join(tmp, "pyperf.json")
        if os.path.exists(raw):
            os.remove(raw)
        stats, failures = timing(plan, day_stride, raw)

    day_faults = {}
    for key in ("day", "day_mapped"):
        c = next(c for c in cases.cases(day_stride) if c.key == f"{key}/native")
        try:
            day_faults[key] = cases.minor_faults(c.setup, c.stmt) / c.per
        except (RuntimeError, ValueError, IndexError) as e:
            notes.append(f"no page-fault count for {c.key}: {e}")
    log("[bench] minor page faults a frame, native day: " + ", ".join(
        f"{k} {v:.4f}" for k, v in day_faults.items()))

    n_calls, n_paint = MEM_CALLS[mode]
    log(f"[bench] allocated blocks over {n_calls:,} calls of every path")
    mem = memory(T, S, base_sp, app, n_calls, n_paint)

    instr = None
    if args.markdown:
        log("[bench] callgrind counts")
        instr = instructions.count()

    res = {
        "mode": mode, "command": "bash scripts/bench.sh" + "".join(
            f" --{k}" for k in ("quick", "markdown") if getattr(args, k)),
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "machine": machine(), "source": source_state(), "build": build_id(T),
        "plan": plan, "day_stride": day_stride, "notes": notes,
        "cases": [vars(c) for c in cases.cases(day_stride)],
        "stats": stats, "memory": mem, "instructions": instr, "day_faults": day_faults,
        "load_start": load_start, "load_end": ", ".join(f"{x:.2f}" for x in os.getloadavg()),
        "steal_percent": steal_percent(cpu0, _cpu_times()),
        "elapsed_s": time.perf_counter() - t_start,
        "failures": failures,
    }
    res["targets"] = targets(stats, mem, instr)
    lines = render(res)
    print("\n".join(lines))
    gated = [t for t in res["targets"] if t.get("gate")]
    gates_missed = [t for t in gated if t["state"] != "met"]
    reported = [t for t in res["targets"] if not t.get("gate")]
    met = sum(t["state"] == "met" for t in reported)
    missed = sum(t["state"] == "NOT met" for t in reported)
    log(f"[bench] gating rows ({', '.join(GATES)}): {len(gated) - len(gates_missed)} of "
        f"{len(gated)} met; reported only (timings, ratios, counts; the exit status does not "
        f"depend on them): {met} met, {missed} not met; {res['elapsed_s']:.0f} s")
    if args.markdown:
        write_readme(lines)
        log(f"[bench] results written into {os.path.relpath(README)}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(res, f, indent=2, default=str)
    if failures:
        raise Failure(4, "no timing for some benchmarks:\n" + "\n".join(failures))
    if len(gated) < len(GATES) or gates_missed:
        raise Failure(GATE_STATUS, "gating rows not met: " + "; ".join(
            f"{t['target']}: {t['shown']} (bound {t['kind']} {t['bound']})" for t in gates_missed)
            if gates_missed else "gating rows missing from the report")
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="one short round (CI): under a minute")
    ap.add_argument("--instructions", action="store_true",
                    help="only count instructions per call of the hot rows with callgrind")
    ap.add_argument("--markdown", action="store_true",
                    help="full run plus the callgrind counts, written into bench/README.md")
    ap.add_argument("--json", metavar="PATH", help="also write the results as JSON to PATH")
    ap.add_argument("--pyperf", metavar="PATH",
                    help="keep pyperf's own result file at PATH (for pyperf stats / compare_to)")
    args = ap.parse_args(argv)
    if args.quick and args.markdown:
        ap.error("--markdown records a full run; drop --quick")
    try:
        if args.instructions and not args.markdown:
            try:
                import vadid.timecode  # noqa: F401
            except Exception as e:
                raise Failure(2, f"vadid.timecode does not import ({type(e).__name__}: {e})") from e
            res = instructions.count()
            print("\n".join(instructions.render(res, groups=("module", "CPython"))))
            if args.json:
                with open(args.json, "w") as f:
                    json.dump(res, f, indent=2)
            return 0
        return run(args)
    except Failure as e:
        log(f"ABORT: {e}")
        return e.status


if __name__ == "__main__":
    sys.exit(main())
