"""The reference-only build of vadid.timecode beside plain Python, row by row.

The route that every call takes where the shortcuts are not built (Python
3.14 and later, a free-threaded build), after a host change that turns a
shortcut off, and for every input off the hot path, is the reference route
alone: a build with VADID_SHORTCUTS=OFF. This mode builds one from the same
sources (unpacked into build/bench-reference-*/site, beside the installed
build, which it leaves alone) and sets it against the plain-Python baseline
(bench/baseline/timecode.py) on every row of bench/cases.py that has both:

- instructions per call, counted by callgrind as bench/instructions.py
  counts them (the difference of two runs, divided by the calls);
- wall time per call, both sides timed in one process, interleaved, with
  timeit (the best of several repeats of about 0.1 s each), so that the
  machine's load falls on both alike.

    python bench/reference_only.py [--site SITE] [--calls N] [--repeat R]
    bash scripts/bench.sh --reference-only

The ratios are reference / plain for instructions (below 1.0: fewer) and
plain / reference for wall time (above 1.0: faster). The exit status is 0
whether or not the reference route keeps up; 1 when a build or a count fails.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import timeit
from concurrent.futures import ThreadPoolExecutor

import cases
import instructions

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def rows():
    """The rows that have a native and a baseline case, in the report's order."""
    seen, out = set(), []
    by = {c.key: c for c in cases.cases()}
    for c in cases.cases():
        if c.group != "calls" or c.who != "native" or c.row in seen:
            continue
        if f"{c.row}/baseline" in by:
            seen.add(c.row)
            out.append((c.row, f"{c.row}: {c.label}"))
    return out


def build(out=None):
    """A reference-only build of this tree, unpacked; returns its site directory."""
    tag = sysconfig.get_config_var("SOABI")
    cxx = os.path.basename(os.environ.get("CXX", "c++"))
    out = out or os.path.join(REPO, "build", f"bench-reference-{tag}-{cxx}")
    wheel, site = os.path.join(out, "wheel"), os.path.join(out, "site")
    for d in (wheel, site):
        subprocess.run(["rm", "-rf", d], check=True)
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-build-isolation",
                    "-w", wheel, "-C", "cmake.define.VADID_SHORTCUTS=OFF",
                    "-C", f"build-dir={os.path.join(out, 'cmake')}", REPO], check=True)
    (whl,) = [os.path.join(wheel, n) for n in os.listdir(wheel) if n.endswith(".whl")]
    subprocess.run([sys.executable, "-m", "zipfile", "-e", whl, site], check=True)
    return site


def route_of(site):
    """The route text the timecode module in `site` carries."""
    folder = os.path.join(site, "vadid")
    (name,) = [n for n in os.listdir(folder) if n.startswith("timecode.") and n.endswith(".so")]
    data = open(os.path.join(folder, name), "rb").read()
    at = data.find(b"vadid.timecode route: ")
    return data[at:data.index(b"\0", at)].decode() if at >= 0 else "unknown"


# ---------------------------------------------------------------- instructions

def count(site, keys, n=5000, warm=500, jobs=4):
    """Instructions per call of each row's native case (the build in `site`) and baseline."""
    if not shutil.which("valgrind"):
        raise RuntimeError("valgrind is not installed (scripts/bench.sh --reference-only installs it)")
    base_env = dict(os.environ, PYTHONHASHSEED="0")
    ref_env = dict(base_env, PYTHONPATH=os.pathsep.join(
        p for p in (site, base_env.get("PYTHONPATH", "")) if p))
    jobs_list = []
    for row in keys:
        calls = instructions._calls(row + "/", n)
        for who, env in (("native", ref_env), ("baseline", base_env)):
            for k in (1, 2):
                jobs_list.append((f"{row}/{who}", k * calls, env))
    with tempfile.TemporaryDirectory(prefix="vadid-reference-") as tmp, \
            ThreadPoolExecutor(max_workers=jobs) as pool:
        futs = {(key, m): pool.submit(instructions._callgrind, key, m, warm,
                                      os.path.join(tmp, f"cg.{i}"), env)
                for i, (key, m, env) in enumerate(jobs_list)}
        res = {job: f.result() for job, f in futs.items()}
    out = {}
    for row in keys:
        calls = instructions._calls(row + "/", n)
        for who in ("native", "baseline"):
            key = f"{row}/{who}"
            (_, t1), (_, t2) = res[(key, calls)], res[(key, 2 * calls)]
            out[key] = (t2 - t1) / calls
    return out


# ---------------------------------------------------------------- wall time

def _timer(case):
    """A timeit.Timer running the case's statement through its set-up, as pyperf's timeit does."""
    return timeit.Timer(case.stmt, case.setup)


def wall_worker(row, repeat):
    """Seconds per call of the row's two cases, interleaved, best of `repeat`; as JSON."""
    sys.path.insert(0, HERE)
    by = {c.key: c for c in cases.cases()}
    timers = {who: _timer(by[f"{row}/{who}"]) for who in ("native", "baseline")}
    loops = {who: max(1, int(0.1 / (t.timeit(100) / 100))) for who, t in timers.items()}
    best = {who: float("inf") for who in timers}
    for _ in range(repeat):
        for who, t in timers.items():
            best[who] = min(best[who], t.timeit(loops[who]) / loops[who])
    import vadid.timecode
    print(json.dumps({"best": best, "module": vadid.timecode.__file__}))


def wall(site, keys, repeat=7):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        p for p in (site, os.environ.get("PYTHONPATH", "")) if p))
    out = {}
    for row in keys:
        p = subprocess.run([sys.executable, os.path.abspath(__file__), "--wall-worker", row,
                            "--repeat", str(repeat)], capture_output=True, text=True, env=env,
                           cwd=HERE)
        if p.returncode != 0:
            raise RuntimeError(f"timing {row} failed:\n{p.stderr[-2000:]}")
        found = json.loads(p.stdout.splitlines()[-1])
        if not found["module"].startswith(os.path.abspath(site)):
            raise RuntimeError(f"timing {row} used {found['module']}, not the reference build")
        out[row] = found["best"]
    return out


# ---------------------------------------------------------------- report

def render(site, labels, counts, times):
    lines = [f"The reference-only build ({route_of(site)}, {os.path.relpath(site, REPO)}) "
             "against plain Python (bench/baseline/timecode.py):", ""]
    body = []
    for row, label in labels:
        ref, plain = counts.get(f"{row}/native"), counts.get(f"{row}/baseline")
        t = times.get(row)
        body.append([
            label,
            "n/a" if plain is None else f"{plain:,.0f}",
            "n/a" if ref is None else f"{ref:,.0f}",
            "n/a" if None in (ref, plain) else f"{ref / plain:.2f}",
            "n/a" if t is None else f"{t['baseline'] * 1e9:,.0f} ns",
            "n/a" if t is None else f"{t['native'] * 1e9:,.0f} ns",
            "n/a" if t is None else f"{t['baseline'] / t['native']:.2f}x",
        ])
    lines += instructions.table(["row", "instructions, plain", "instructions, reference",
                                 "reference / plain", "wall, plain", "wall, reference",
                                 "speed-up"], body)
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--site", help="a reference-only build already unpacked (default: build one)")
    ap.add_argument("--calls", type=int, default=5000, help="callgrind calls N (default %(default)s)")
    ap.add_argument("--repeat", type=int, default=7, help="timeit repeats (default %(default)s)")
    ap.add_argument("--rows", help="comma-separated row keys (default: every row with both cases)")
    ap.add_argument("--no-instructions", action="store_true", help="wall time only")
    ap.add_argument("--wall-worker", metavar="ROW", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.wall_worker:
        wall_worker(args.wall_worker, args.repeat)
        return 0
    labels = rows()
    if args.rows:
        wanted = args.rows.split(",")
        labels = [r for r in labels if r[0] in wanted]
    keys = [r for r, _ in labels]
    site = args.site or build()
    if route_of(site) != "vadid.timecode route: reference only":
        print(f"{site} does not hold a reference-only build", file=sys.stderr)
        return 1
    counts = {} if args.no_instructions else count(site, keys, args.calls)
    times = wall(site, keys, args.repeat)
    print("\n".join(render(site, labels, counts, times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
