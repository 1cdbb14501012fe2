"""Benchmark of vadid.timecode and vadid.splash.

Runs in one process and prints, for each operation, nanoseconds per call of
the native module, of the plain-Python baseline kept in bench/baseline/, of
the floor (a trivial builtin call, ``len('x')``) and, for the timecode
conversions, of OpenTimelineIO; then the ratios, the targets (reported, never
asserted), fresh-process import times and allocated-block growth.

    python bench/run.py            # full run
    python bench/run.py --quick    # small counts, for CI
    python bench/run.py --json out.json

Exit status: 0 whether or not the targets are met; non-zero when something
crashes, or when the baseline and the native module disagree (the comparison
would not be honest).
"""

import argparse
import functools
import gc
import importlib.util
import json
import os
import platform
import statistics
import subprocess
import sys
import time
import timeit
from fractions import Fraction

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
BASELINE_DIR = os.path.join(HERE, "baseline")

RATE = Fraction(30000, 1001)
RATE_F = 30000 / 1001
START = "01:00:00;00"
DAY_DF30 = 144 * 17982  # frames in 24 hours at 29.97 drop-frame


class Disagreement(Exception):
    pass


# ---------------------------------------------------------------- loading

def _ensure_vadid_package():
    # The baseline splash reads vadid.__version__ and the icon beside the
    # package. Use the installed package; fall back to the source tree.
    try:
        import vadid  # noqa: F401
    except ImportError:
        sys.path.insert(0, os.path.join(REPO, "src"))
        import vadid  # noqa: F401


def _load_baseline(name):
    path = os.path.join(BASELINE_DIR, name + ".py")
    found = importlib.util.spec_from_file_location("vadid_bench_baseline_" + name, path)
    mod = importlib.util.module_from_spec(found)
    sys.modules[found.name] = mod
    found.loader.exec_module(mod)
    return mod


def _try_import(name):
    try:
        return importlib.import_module(name), None
    except Exception as e:  # report why, the rows become n/a
        return None, f"{type(e).__name__}: {e}"


# ---------------------------------------------------------------- timing

class Settings:
    def __init__(self, quick):
        self.quick = quick
        self.repeats = 7 if quick else 41
        self.target = 0.005 if quick else 0.03        # seconds per repeat
        self.day_repeats = 2 if quick else 3
        self.day_stride = 61 if quick else 1
        self.splash_repeats = 21 if quick else 81
        self.splash_target = 0.01 if quick else 0.03
        self.import_runs = 8 if quick else 40
        self.mem_calls = 10**4 if quick else 10**6
        self.mem_calls_splash = 50 if quick else 2000


def _calibrate(timer, target):
    number = 1
    while True:
        t = timer.timeit(number)
        if t >= target / 5 or number >= 10**8:
            break
        number *= 10
    return max(1, int(number * target / max(t, 1e-9)))


def time_group(cands, repeats, target, number=None, per=1):
    """Best-of-repeats nanoseconds per call for each (key, stmt, globals).

    The candidates of one group are measured in turns, the order rotating
    from one repeat to the next, so that drift of the machine spreads evenly
    over them.
    """
    return time_group_samples(cands, repeats, target, number, per)[0]


def time_group_samples(cands, repeats, target, number=None, per=1):
    """As time_group, also giving every repeat's ns per call for each key."""
    timers = [(k, timeit.Timer(stmt, globals=g)) for k, stmt, g in cands]
    numbers = {k: number or _calibrate(t, target) for k, t in timers}
    samples = {k: [] for k, _ in timers}
    for r in range(repeats):
        order = timers[r % len(timers):] + timers[:r % len(timers)]
        for k, t in order:
            samples[k].append(t.timeit(numbers[k]) / numbers[k] / per * 1e9)
    return {k: min(v) for k, v in samples.items()}, samples


# ---------------------------------------------------------------- self-check

def _outcome(fn, args, kwargs=None):
    try:
        r = fn(*args, **(kwargs or {}))
    except Exception as e:
        return ("raise", type(e), str(e))
    if hasattr(r, "__dict__") and not isinstance(r, type):
        return ("obj", sorted((k, type(v), v) for k, v in vars(r).items()))
    return ("ok", type(r), r)


def self_check_timecode(nat, base):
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
        ("is_drop_capable", (F(24000, 1001),)), ("is_drop_capable", (30,)), ("is_drop_capable", ("29.97",)),
        ("is_drop_capable", (RATE,)), ("is_drop_capable", (F(60000, 1001),)),
        ("is_drop_capable", (F(30030, 1001),)), ("is_drop_capable", (29.97,)),
        ("is_drop_capable", (b"30",)), ("is_drop_capable", (b"25",)),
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
        ("frames_to_tc", (1800, 30, "")), ("frames_to_tc", (1800.0, 30)),
        ("frames_to_tc", (1, 0)), ("frames_to_tc", ("x", 30)),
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
        for frame in (0, 1, 1800, 17982, 10**6, -10, DAY_DF30 + 5):
            if tn(frame) != tb(frame):
                bad.append(f"Timecode(30000/1001, {start!r})({frame}): {tn(frame)!r} != {tb(frame)!r}")
    for nominal, drop in ((30, True), (25, False), (60, True)):
        for n in range(0, 24 * 3600 * nominal, 997):
            if nat.frames_to_tc(n, nominal, drop) != base.frames_to_tc(n, nominal, drop):
                bad.append(f"frames_to_tc({n}, {nominal}, {drop}) differs")
                break
    if bad:
        raise Disagreement("vadid.timecode and the baseline disagree:\n  " + "\n  ".join(bad[:20]))
    return len(calls) + len(kwcalls) + len(binding)


def check_peer(nat, otio):
    """Whether OpenTimelineIO's conversions give the same answers as ours."""
    ot = otio.opentime
    notes = []
    for n in (0, 1800, 17982, 107892, 2589407):
        ours = nat.frames_to_tc(n, 30, True)
        theirs = ot.to_timecode(ot.RationalTime(n, RATE_F), RATE_F, True)
        if ours != theirs:
            notes.append(f"to_timecode({n}) {theirs!r} != {ours!r}")
        back = ot.from_timecode(ours, RATE_F).value
        if back != nat.tc_to_frames(ours, 30):
            notes.append(f"from_timecode({ours!r}) {back!r} != {nat.tc_to_frames(ours, 30)!r}")
    return notes


# ---------------------------------------------------------------- memory

def _blocks_after(call, n, exc=None):
    it = range(n)
    i = None
    gc.collect()
    before = sys.getallocatedblocks()
    if exc is None:
        for i in it:
            call()
    else:
        for i in it:
            try:
                call()
            except exc:
                pass
    i = None  # noqa: F841  (drop the last loop int before counting)
    gc.collect()
    return sys.getallocatedblocks() - before


def mem_growth(call, n, exc=None, warm=2000, between=None, passes=3):
    """Allocated-block growth over n calls, net of the harness's own blocks.

    The loop itself leaves a constant one or two blocks (the count taken
    before, the handled exception's bookkeeping); a run of a trivial builtin
    call under the same loop measures that and is subtracted. Caches that
    fill on first use (Qt's glyph and font caches, the re module's pattern
    cache) can still show up once, so up to `passes` passes are made and the
    smallest growth is kept: a real leak grows in every pass.
    """
    trivial = functools.partial(len, "x") if exc is None else functools.partial(len, 1)
    harness_exc = None if exc is None else TypeError
    _blocks_after(trivial, 1000, harness_exc)
    overhead = _blocks_after(trivial, 1000, harness_exc)
    _blocks_after(call, warm, exc)
    # References kept on the argument objects do not show as blocks (the
    # objects already exist), so their reference counts are watched too.
    held = [call, *getattr(call, "args", ()), *getattr(call, "keywords", {}).values()]
    refs_before = [sys.getrefcount(o) for o in held]
    deltas = []
    for _ in range(passes):
        if between is not None:
            between()
        deltas.append(_blocks_after(call, n, exc) - overhead)
        if deltas[-1] <= 0:
            break
    refs_after = [sys.getrefcount(o) for o in held]
    ref_growth = max(a - b for a, b in zip(refs_after, refs_before))
    return min(deltas), deltas, ref_growth


# ---------------------------------------------------------------- import

def _run(stmt, extra=()):
    cmd = [sys.executable, *extra, "-c", stmt]
    t0 = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True)
    t1 = time.perf_counter()
    if p.returncode != 0:
        raise RuntimeError(f"{stmt!r} failed in a fresh process:\n{p.stderr}")
    return t1 - t0, p.stderr


def _importtime_us(stderr):
    # Sum of the top-level imports that the -c statement made, i.e. those
    # listed after the interpreter's own start-up (which ends with site).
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


def import_times(stmts, runs):
    wall = {k: [] for k in stmts}
    imp = {k: [] for k in stmts}
    keys = list(stmts)
    for r in range(runs):
        for k in keys[r % len(keys):] + keys[:r % len(keys)]:
            wall[k].append(_run(stmts[k])[0])
            imp[k].append(_importtime_us(_run(stmts[k], ("-X", "importtime"))[1]))
    return {k: {"wall_best_ms": min(wall[k]) * 1e3,
                "wall_median_ms": statistics.median(wall[k]) * 1e3,
                "import_median_us": statistics.median(imp[k]),
                "import_best_us": min(imp[k])} for k in keys}


# ---------------------------------------------------------------- report

def fmt_ns(v):
    if v is None:
        return "n/a"
    if v >= 1e6:
        return f"{v / 1e6:,.2f} ms"
    if v >= 1e4:
        return f"{v / 1e3:,.1f} µs"
    return f"{v:,.1f}"


def fmt_x(v):
    return "n/a" if v is None else f"{v:.2f}x"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def build_id(mod):
    """File, modification time and a short hash of a module's file."""
    import hashlib
    path = getattr(mod, "__file__", None)
    if not path or not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:12]
    mtime = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(path)))
    return {"file": path, "mtime": mtime, "sha256": digest}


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
    return {"cpu": cpu, "cores": os.cpu_count(), "python": sys.version.split()[0],
            "implementation": platform.python_implementation(), "platform": platform.platform()}


def print_table(headers, rows):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) for i, h in enumerate(headers)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    print()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="small counts (CI): well under a minute")
    ap.add_argument("--json", metavar="PATH", help="also write the results as JSON to PATH")
    ap.add_argument("--stand-in", action="store_true",
                    help="let the baseline stand in for a native module that does not import "
                         "(develops the benchmark itself; its numbers mean nothing)")
    args = ap.parse_args(argv)
    S = Settings(args.quick)
    t_start = time.perf_counter()

    _ensure_vadid_package()
    base_tc = _load_baseline("timecode")
    nat_tc, why = _try_import("vadid.timecode")
    stand_in = []
    if nat_tc is None:
        if not args.stand_in:
            print(f"vadid.timecode does not import ({why}); nothing to measure.", file=sys.stderr)
            return 2
        nat_tc = base_tc
        stand_in.append("vadid.timecode")
    otio, otio_why = _try_import("opentimelineio")

    info = machine()
    print(f"# vadid benchmark ({'quick' if S.quick else 'full'} run)")
    print(f"CPU: {info['cpu']}, {info['cores']} cores; Python {info['python']}")
    if stand_in:
        print(f"STAND-IN: the baseline replaces {', '.join(stand_in)}; its numbers mean nothing.")
    print(f"OpenTimelineIO: {otio.__version__ if otio else 'not installed (' + otio_why + ')'}")

    results_builds = {"vadid.timecode": build_id(nat_tc) if not stand_in else None}
    if results_builds["vadid.timecode"]:
        b = results_builds["vadid.timecode"]
        print(f"vadid.timecode: {b['file']} ({b['mtime']}, sha256 {b['sha256']})")

    n_checked = self_check_timecode(nat_tc, base_tc)
    print(f"self-check: vadid.timecode and the baseline agree on {n_checked} calls "
          f"and a sample of every rate's day")
    peer_notes = check_peer(nat_tc, otio) if otio else []
    for note in peer_notes:
        print(f"note: OpenTimelineIO differs: {note}")
    print()

    results = {"machine": info, "mode": "quick" if S.quick else "full", "stand_in": stand_in,
               "opentimelineio": getattr(otio, "__version__", None), "builds": results_builds,
               "timing": [], "targets": []}
    targets = results["targets"]

    def target(what, value, bound, kind):
        met = None if value is None else (value >= bound if kind == ">=" else value <= bound)
        targets.append({"target": what, "value": value, "bound": bound, "kind": kind, "met": met})

    # ---- timecode: per-call timings
    nat_t = nat_tc.Timecode(RATE, START)
    base_t = base_tc.Timecode(RATE, START)
    ot = otio.opentime if otio else None
    floor_g = {"f": len}

    def g(**kw):
        return {"r": RATE, **kw}

    ops = [
        # label, stmt, native globals, baseline globals, peer (label, stmt, globals) or None
        ("frames_to_tc(1800, 30, True)", "f(1800, 30, True)",
         g(f=nat_tc.frames_to_tc), g(f=base_tc.frames_to_tc),
         ("to_timecode(RationalTime(1800, 30000/1001), 30000/1001, True)",
          "tt(RT(1800, r), r, True)", {"tt": ot.to_timecode, "RT": ot.RationalTime, "r": RATE_F})
         if ot else None),
        ("frames_to_tc(90000, 25)", "f(90000, 25)",
         g(f=nat_tc.frames_to_tc), g(f=base_tc.frames_to_tc), None),
        ('tc_to_frames("01:00:00;00", 30)', "f('01:00:00;00', 30)",
         g(f=nat_tc.tc_to_frames), g(f=base_tc.tc_to_frames),
         ('from_timecode("01:00:00;00", 30000/1001)', "ft('01:00:00;00', r)",
          {"ft": ot.from_timecode, "r": RATE_F}) if ot else None),
        ('Timecode(30000/1001, "01:00:00;00")(1800)', "t(1800)",
         {"t": nat_t}, {"t": base_t}, None),
        ('Timecode(Fraction(30000, 1001), "01:00:00;00")', "C(r, '01:00:00;00')",
         g(C=nat_tc.Timecode), g(C=base_tc.Timecode), None),
        ("nominal_rate(Fraction(30000, 1001))", "f(r)",
         g(f=nat_tc.nominal_rate), g(f=base_tc.nominal_rate), None),
        ("is_drop_capable(Fraction(30000, 1001))", "f(r)",
         g(f=nat_tc.is_drop_capable), g(f=base_tc.is_drop_capable), None),
    ]
    rows = []
    floor_all = []
    for label, stmt, gn, gb, peer in ops:
        cands = [("native", stmt, gn), ("baseline", stmt, gb), ("floor", "f('x')", floor_g)]
        if peer:
            cands.append(("peer", peer[1], peer[2]))
        ns = time_group(cands, S.repeats, S.target)
        floor_all.append(ns["floor"])
        rows.append({"op": label, "native_ns": ns["native"], "baseline_ns": ns["baseline"],
                     "floor_ns": ns["floor"], "peer_ns": ns.get("peer"),
                     "peer": peer[0] if peer else None})

    # A second OpenTimelineIO form of the conversion, straight on the
    # RationalTime method, skipping the module-level wrapper; the peer
    # target is judged against the faster of the two.
    if ot:
        ns = time_group([("native", "f(1800, 30, True)", {"f": nat_tc.frames_to_tc}),
                         ("peer", "RT(1800, r).to_timecode(r, True)",
                          {"RT": ot.RationalTime, "r": RATE_F})], S.repeats, S.target)
        rows[0]["peer_method_ns"] = ns["peer"]

    # ---- a whole 29.97 drop-frame day in a loop
    day = range(0, DAY_DF30, S.day_stride)
    loop = "for i in rng: f(i, 30, True)"
    cands = [("native", loop, {"rng": day, "f": nat_tc.frames_to_tc}),
             ("baseline", loop, {"rng": day, "f": base_tc.frames_to_tc}),
             ("floor", "for i in rng: f('x')", {"rng": day, "f": len})]
    if ot:
        cands.append(("peer", "for i in rng: tt(RT(i, r), r, True)",
                      {"rng": day, "tt": ot.to_timecode, "RT": ot.RationalTime, "r": RATE_F}))
    ns = time_group(cands, S.day_repeats, None, number=1, per=len(day))
    day_label = ("frames_to_tc(i, 30, True), every frame of a 29.97 DF day" if S.day_stride == 1
                 else f"frames_to_tc(i, 30, True), every {S.day_stride}th frame of a 29.97 DF day")
    rows.append({"op": day_label, "native_ns": ns["native"], "baseline_ns": ns["baseline"],
                 "floor_ns": ns["floor"], "peer_ns": ns.get("peer"),
                 "peer": "to_timecode(RationalTime(i, r), r, True)" if ot else None,
                 "day_native_s": ns["native"] * len(day) / 1e9,
                 "day_baseline_s": ns["baseline"] * len(day) / 1e9,
                 "frames": len(day)})

    for r in rows:
        r["speedup"] = ratio(r["baseline_ns"], r["native_ns"])
        r["vs_floor"] = ratio(r["native_ns"], r["floor_ns"])
        peer_ns = r.get("peer_ns")
        if r.get("peer_method_ns") is not None:
            peer_ns = min(peer_ns, r["peer_method_ns"])
        r["peer_ratio"] = ratio(peer_ns, r["native_ns"])
    results["timing"] = rows

    print("## Timecode: nanoseconds per call (best of repeats)")
    print(f"floor = len('x'): best {min(floor_all):.1f} ns; each row's floor is the one measured "
          f"alongside it")
    print()
    print_table(
        ["operation", "native ns", "baseline ns", "speed-up", "floor ns", "native/floor",
         "OpenTimelineIO ns", "OTIO/native"],
        [[r["op"], fmt_ns(r["native_ns"]), fmt_ns(r["baseline_ns"]), fmt_x(r["speedup"]),
          fmt_ns(r["floor_ns"]), fmt_x(r["vs_floor"]),
          fmt_ns(r["peer_ns"]) + (f" (method {fmt_ns(r['peer_method_ns'])})"
                                  if r.get("peer_method_ns") else ""),
          fmt_x(r["peer_ratio"])] for r in rows])
    if rows[-1].get("frames"):
        d = rows[-1]
        print(f"day loop: {d['frames']:,} frames, native {d['day_native_s']:.3f} s, "
              f"baseline {d['day_baseline_s']:.3f} s")
        print()

    by = {r["op"]: r for r in rows}
    for op in ("frames_to_tc(1800, 30, True)", "frames_to_tc(90000, 25)"):
        target(f"{op}: speed-up over baseline", by[op]["speedup"], 15, ">=")
        target(f"{op}: native/floor", by[op]["vs_floor"], 4, "<=")
    op = 'tc_to_frames("01:00:00;00", 30)'
    target(f"{op}: speed-up over baseline", by[op]["speedup"], 15, ">=")
    target(f"{op}: native/floor", by[op]["vs_floor"], 5, "<=")
    op = 'Timecode(30000/1001, "01:00:00;00")(1800)'
    target("Timecode.__call__: speed-up over baseline", by[op]["speedup"], 10, ">=")
    target("Timecode.__call__: native/floor", by[op]["vs_floor"], 8, "<=")
    op = 'Timecode(Fraction(30000, 1001), "01:00:00;00")'
    target("Timecode construction: speed-up over baseline", by[op]["speedup"], 2, ">=")
    target("frames_to_tc over a 29.97 DF day: speed-up over baseline", rows[-1]["speedup"], 15, ">=")
    target("frames_to_tc(1800, 30, True) vs OpenTimelineIO to_timecode",
           rows[0]["peer_ratio"], 5, ">=")
    target('tc_to_frames("01:00:00;00", 30) vs OpenTimelineIO from_timecode',
           by['tc_to_frames("01:00:00;00", 30)']["peer_ratio"], 5, ">=")
    target("29.97 DF day vs OpenTimelineIO to_timecode", rows[-1]["peer_ratio"], 5, ">=")

    # ---- import in a fresh process
    stmts = {"pass": "pass", "import re, fractions": "import re, fractions",
             "import vadid.timecode": "import vadid.timecode"}
    if stand_in:
        del stmts["import vadid.timecode"]
    stmts["import <baseline timecode>"] = (
        f"import sys; sys.path.insert(0, {BASELINE_DIR!r}); import timecode")
    imp = import_times(stmts, S.import_runs)
    results["import"] = imp
    print(f"## Import in a fresh process ({S.import_runs} runs each, interleaved)")
    print("wall = whole interpreter process; import = what -X importtime reports for the "
          "statement's own top-level imports")
    print()
    ref = imp["import re, fractions"]
    pass_w = imp["pass"]["wall_median_ms"]
    print_table(
        ["statement", "wall best ms", "wall median ms", "wall over pass ms", "import median µs",
         "import vs re+fractions"],
        [[k, f"{v['wall_best_ms']:.2f}", f"{v['wall_median_ms']:.2f}",
          f"{v['wall_median_ms'] - pass_w:+.2f}", f"{v['import_median_us']:,.0f}",
          fmt_x(ratio(v["import_median_us"], ref["import_median_us"])) if k != "pass" else "-"]
         for k, v in imp.items()])
    if "import vadid.timecode" in imp:
        v = imp["import vadid.timecode"]
        target("import vadid.timecode vs import re, fractions (import time)",
               ratio(v["import_median_us"], ref["import_median_us"]), 1.1, "<=")
        target("import vadid.timecode vs import re, fractions (whole process)",
               ratio(v["wall_median_ms"], ref["wall_median_ms"]), 1.1, "<=")

    # ---- splash
    base_sp = nat_sp = app = None
    sp_why = None
    try:
        from PySide6.QtWidgets import QApplication
        app = QApplication.instance() or QApplication([])
        base_sp = _load_baseline("splash")
    except Exception as e:
        sp_why = f"{type(e).__name__}: {e}"
    if base_sp is not None:
        nat_sp, sp_why = _try_import("vadid.splash")
        if nat_sp is None and args.stand_in:
            nat_sp = base_sp
            stand_in.append("vadid.splash")
            print("STAND-IN: the baseline replaces vadid.splash; its numbers mean nothing.")
    splash_rows = []
    if nat_sp is not None:
        if nat_sp is not base_sp:
            b = results["builds"]["vadid.splash"] = build_id(nat_sp)
            print(f"vadid.splash: {b['file']} ({b['mtime']}, sha256 {b['sha256']})")
        # warm-up: fonts, the icon file, glyph caches
        for _ in range(3):
            nat_sp.render_splash(2.0)
            base_sp.render_splash(2.0)
            nat_sp.SplashScreen()
            base_sp.SplashScreen()
        app.processEvents()
        same = nat_sp.render_splash(2.0).toImage() == base_sp.render_splash(2.0).toImage()
        icon = os.path.exists(base_sp.ICON_PATH)
        print(f"## Splash (Qt {__import__('PySide6').__version__}, {os.environ['QT_QPA_PLATFORM']}, "
              f"primary screen ratio {app.primaryScreen().devicePixelRatio() if app.primaryScreen() else None}; "
              f"icon {'present' if icon else 'MISSING: not drawn'}; "
              f"native and baseline pixmaps {'pixel-identical' if same else 'DIFFER'})")
        print()
        results["splash_pixel_identical"] = bool(same)
        results["splash_icon_present"] = icon
        for label, stmt, key in (("render_splash(2.0)", "f(2.0)", "render_splash"),
                                 ("SplashScreen()", "f()", "SplashScreen")):
            # Milliseconds of Qt painting per call on a shared machine: besides
            # the best of each side, the median of the ratios of the two
            # sides measured back to back, which cancels slow drift.
            ns, smp = time_group_samples([("native", stmt, {"f": getattr(nat_sp, key)}),
                                          ("baseline", stmt, {"f": getattr(base_sp, key)})],
                                         S.splash_repeats, S.splash_target)
            app.processEvents()
            paired = statistics.median(a / b for a, b in zip(smp["native"], smp["baseline"]))
            splash_rows.append({"op": label, "native_ns": ns["native"], "baseline_ns": ns["baseline"],
                                "native_vs_baseline_best": ratio(ns["native"], ns["baseline"]),
                                "native_vs_baseline": paired})
        print_table(["operation", "native µs", "baseline µs", "native/baseline (best)",
                     "native/baseline (paired median)"],
                    [[r["op"], f"{r['native_ns'] / 1e3:,.1f}", f"{r['baseline_ns'] / 1e3:,.1f}",
                      fmt_x(r["native_vs_baseline_best"]), fmt_x(r["native_vs_baseline"])]
                     for r in splash_rows])
        for r in splash_rows:
            target(f"{r['op']}: native/baseline (paired median)", r["native_vs_baseline"], 1.05, "<=")
        if len(app.topLevelWidgets()) > 5:
            print(f"note: {len(app.topLevelWidgets())} top-level widgets left alive")
    else:
        print(f"## Splash: n/a (vadid.splash: {sp_why})")
        print()
        for label in ("render_splash(2.0)", "SplashScreen()"):
            splash_rows.append({"op": label, "native_ns": None, "baseline_ns": None,
                                "native_vs_baseline_best": None, "native_vs_baseline": None})
            target(f"{label}: native/baseline (paired median)", None, 1.05, "<=")
    results["splash"] = splash_rows

    # ---- memory: allocated blocks before and after N calls of every path
    P = functools.partial
    T = nat_tc
    paths = [
        ("frames_to_tc(1800, 30, True)", P(T.frames_to_tc, 1800, 30, True), None),
        ("frames_to_tc(90000, 25)", P(T.frames_to_tc, 90000, 25), None),
        ('tc_to_frames("01:00:00;00", 30)', P(T.tc_to_frames, START, 30), None),
        ("Timecode(...)(1800)", P(nat_t, 1800), None),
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
        ("frames_to_tc(1800.0, 30)  [ValueError: format]", P(T.frames_to_tc, 1800.0, 30), ValueError),
        ('Timecode(25, "bad")  [ValueError swallowed]', P(T.Timecode, 25, "bad"), None),
        ("nominal_rate(None)  [TypeError: float()]", P(T.nominal_rate, None), TypeError),
        ("Timecode(None)  [TypeError: Fraction]", P(T.Timecode, None), TypeError),
    ]
    mem = []
    for label, call, exc in paths:
        growth, passes, refs = mem_growth(call, S.mem_calls, exc, warm=min(S.mem_calls, 2000))
        mem.append({"path": label, "calls": S.mem_calls, "delta": growth, "passes": passes,
                    "arg_ref_growth": refs})
    if nat_sp is not None:
        pe = app.processEvents
        # A window is owned by its Python wrapper: dropping the wrapper
        # deletes the widget, so nothing piles up between calls.
        for label, call, exc in (("render_splash(2.0)", P(nat_sp.render_splash, 2.0), None),
                                 ("SplashScreen()", nat_sp.SplashScreen, None),
                                 ("render_splash(1.0, 2.0)  [TypeError: binding]",
                                  P(nat_sp.render_splash, 1.0, 2.0), TypeError),
                                 ("render_splash(scale=1.0)  [TypeError: keyword]",
                                  P(nat_sp.render_splash, scale=1.0), TypeError)):
            n = S.mem_calls if exc else S.mem_calls_splash
            growth, passes, refs = mem_growth(call, n, exc, warm=min(n, 100), between=pe)
            mem.append({"path": label, "calls": n, "delta": growth, "passes": passes,
                        "arg_ref_growth": refs})
    results["memory"] = mem
    print("## Allocated blocks (sys.getallocatedblocks) after N calls: warmed up, net of the loop's own blocks; smallest of up to 3 passes")
    print()
    print_table(["path", "calls", "block growth", "passes", "argument refs"],
                [[m["path"], f"{m['calls']:,}", f"{m['delta']:+d}",
                  " ".join(f"{d:+d}" for d in m["passes"]), f"{m['arg_ref_growth']:+d}"]
                 for m in mem])
    worst = max(mem, key=lambda m: abs(m["delta"]))
    target(f"allocated-block growth, worst path ({worst['path']})", worst["delta"], 0, "<=")
    worst = max(mem, key=lambda m: m["arg_ref_growth"])
    target(f"references kept on arguments, worst path ({worst['path']})",
           worst["arg_ref_growth"], 0, "<=")

    # ---- targets
    print("## Targets (reported, never asserted)")
    print()
    shown = []
    for t in targets:
        v = t["value"]
        if v is None:
            val, state = "n/a", "n/a"
        elif "growth" in t["target"] or "references" in t["target"]:
            unit = "blocks" if "growth" in t["target"] else "refs"
            val, state = f"{v:+d} {unit}", "met" if t["met"] else "NOT met"
        else:
            val, state = f"{v:.3f}x", "met" if t["met"] else "NOT met"
        plain = "growth" in t["target"] or "references" in t["target"]
        bound = f"{t['kind']} {t['bound']}" + ("" if plain else "x")
        shown.append([t["target"], val, bound, state])
    print_table(["target", "measured", "bound", "state"], shown)
    met = sum(1 for t in targets if t["met"])
    missed = sum(1 for t in targets if t["met"] is False)
    elapsed = time.perf_counter() - t_start
    print(f"{met} met, {missed} not met, {len(targets) - met - missed} n/a; "
          f"run took {elapsed:.1f} s")
    results["elapsed_s"] = elapsed

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2, default=str)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Disagreement as e:
        print(f"ABORT: {e}", file=sys.stderr)
        sys.exit(3)
