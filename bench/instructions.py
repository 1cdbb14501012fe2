"""Instructions per call of the hot rows, counted by callgrind.

For each row a small driver (this file with --drive) runs the row's
statement from bench/cases.py in the same loop shape as pyperf's timeit,
first W times to warm up, then N times. It runs twice under
`valgrind --tool=callgrind`, with N and with 2N calls; the difference of the
two counts, divided by N, is one call's cost with the interpreter's
start-up, the imports and the warm-up cancelled out.

The counts are split by the object file whose code ran (callgrind's `ob=`
records, self cost only, i.e. exclusive of callees): the vadid.timecode
extension itself ("module's own"), the CPython runtime, libc and the dynamic
loader. For function names inside the module the unstripped copy of the
extension in the build directory stands in for the installed one when both
carry the same GNU build ID (same code, only the symbols kept).

    python bench/instructions.py            # all hot rows, prints a table
    python bench/instructions.py --drive ftc_df/native 20000 2000
"""

import argparse
import collections
import glob
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import cases

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# (case key, label) of the rows counted: the hot paths and the floor.
HOT = [
    ("ftc_df/native", "frames_to_tc(1800, 30, True)"),
    ("ftc_nd/native", "frames_to_tc(90000, 25)"),
    ("tcf/native", 'tc_to_frames("01:00:00;00", 30)'),
    ("call/native", 'Timecode(Fraction(30000, 1001), "01:00:00;00")(1800)'),
    ("big/native", "frames_to_tc(2**62, 30, True)"),
    ("floor", "len('x')"),
]
GROUPS = ("module", "CPython", "libc", "ld.so", "other")


# ---------------------------------------------------------------- driver

def drive(key, n, warm):
    case = {c.key: c for c in cases.cases()}[key]
    ind = lambda src, k: src.replace("\n", "\n" + " " * k)  # noqa: E731
    src = (f"def inner(_it):\n    {ind(case.setup.strip(), 4)}\n"
           f"    for _i in _it:\n        {ind(case.stmt, 8)}\n")
    ns = {}
    exec(compile(src, "<driver>", "exec"), ns)
    ns["inner"](itertools.repeat(None, warm))
    ns["inner"](itertools.repeat(None, n))


# ---------------------------------------------------------------- callgrind output

def _name(table, val):
    """Resolve callgrind's name compression: "(id) name" defines, "(id)" refers."""
    if val.startswith("("):
        ident, _, rest = val.partition(")")
        rest = rest.strip()
        if rest:
            table[ident] = rest
        return table.get(ident, val)
    return val


def self_costs(path):
    """Self (exclusive) Ir per (object file, function), and the program total."""
    obs, fns = {}, {}
    ob = fn = None
    costs = collections.Counter()
    total = None
    call_cost_next = False
    with open(path) as f:
        for line in f:
            c0 = line[:1]
            if c0.isdigit() or c0 in "+-*":
                if call_cost_next:  # the inclusive cost of a call: the callee's, not ours
                    call_cost_next = False
                    continue
                costs[(ob, fn)] += int(line.split()[-1])
                continue
            if line.startswith(("summary:", "totals:")):
                total = int(line.split(":", 1)[1].split()[0])
                continue
            key, eq, val = line.partition("=")
            if not eq:
                continue
            val = val.strip()
            if key == "ob":
                ob = _name(obs, val)
            elif key == "cob":
                _name(obs, val)
            elif key == "fn":
                fn = _name(fns, val)
            elif key == "cfn":
                _name(fns, val)
            elif key == "calls":
                call_cost_next = True
    if total is None:
        total = sum(costs.values())
    return costs, total


def group_of(obj):
    base = os.path.basename(obj or "")
    if base.startswith("timecode.") and base.endswith(".so"):
        return "module"
    if base.startswith("libpython") or base.startswith("python"):
        return "CPython"
    if base.startswith(("libc.so", "libm.so", "libc-")):
        return "libc"
    if base.startswith("ld-linux") or base.startswith("ld.so"):
        return "ld.so"
    return "other"


def short_name(fn):
    """A C++ function's name without its namespaces and parameter list."""
    fn = (fn or "???").replace("(anonymous namespace)::", "")
    head, sep, tail = fn.partition("(")
    if sep and not head.startswith("0x"):
        depth, i = 1, 0
        while i < len(tail) and depth:
            depth += {"(": 1, ")": -1}.get(tail[i], 0)
            i += 1
        fn = head + tail[i:]
    fn, br, clone = fn.partition(" [")
    head, lt, targs = fn.strip().partition("<")
    return head.split(" ")[-1].split("::")[-1] + lt + targs + (" [" + clone if br else "")


# ---------------------------------------------------------------- symbols

def _build_id(path):
    try:
        out = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    except OSError:
        return None
    for line in out.splitlines():
        if "Build ID:" in line:
            return line.split("Build ID:", 1)[1].strip()
    return None


def symbol_tree(tmp):
    """A copy of the installed vadid package whose timecode extension keeps its symbols.

    Returns (directory to put first on the path, note); the directory is None
    when no unstripped build of the same code is at hand.
    """
    import vadid.timecode
    installed = vadid.timecode.__file__
    want = _build_id(installed)
    if want is None:
        return None, "no build ID readable (readelf missing?): module functions unnamed"
    for cand in glob.glob(os.path.join(REPO, "build", "*", os.path.basename(installed))):
        if _build_id(cand) == want:
            pkg_src = os.path.dirname(installed)
            pkg = os.path.join(tmp, "vadid")
            os.makedirs(pkg)
            for name in os.listdir(pkg_src):
                src = cand if name == os.path.basename(installed) else os.path.join(pkg_src, name)
                os.symlink(src, os.path.join(pkg, name))
            return tmp, f"symbols from {os.path.relpath(cand, REPO)} (build ID {want[:12]})"
    return None, f"no unstripped build with build ID {want[:12]}: module functions unnamed"


# ---------------------------------------------------------------- counting

def _callgrind(key, n, warm, out, env):
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
           "--compress-strings=no", "--compress-pos=no",
           sys.executable, os.path.abspath(__file__), "--drive", key, str(n), str(warm)]
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if p.returncode != 0:
        raise RuntimeError(f"callgrind run of {key} failed ({p.returncode}):\n{p.stderr[-3000:]}")
    return self_costs(out)


def count(n=20000, warm=2000, jobs=4, rows=HOT):
    """Instructions per call for each row: total, per group, and the module's functions."""
    if shutil.which("valgrind") is None:
        raise RuntimeError("valgrind is not installed (scripts/bench.sh --instructions installs it)")
    version = subprocess.run(["valgrind", "--version"], capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory(prefix="vadid-callgrind-") as tmp:
        tree, note = symbol_tree(os.path.join(tmp, "pkg"))
        env = dict(os.environ, PYTHONHASHSEED="0")
        if tree:
            env["PYTHONPATH"] = tree + os.pathsep + env.get("PYTHONPATH", "")
        jobs_list = [(key, k * n) for key, _ in rows for k in (1, 2)]
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            futs = {job: pool.submit(_callgrind, job[0], job[1], warm,
                                     os.path.join(tmp, f"cg.{i}"), env)
                    for i, job in enumerate(jobs_list)}
            res = {job: f.result() for job, f in futs.items()}
    out = []
    for key, label in rows:
        (c1, t1), (c2, t2) = res[(key, n)], res[(key, 2 * n)]
        groups = collections.Counter()
        funcs = {g: collections.Counter() for g in GROUPS}
        for k in set(c1) | set(c2):
            d = c2.get(k, 0) - c1.get(k, 0)
            g = group_of(k[0])
            groups[g] += d
            funcs[g][short_name(k[1])] += d
        out.append({
            "key": key, "label": label,
            "total": (t2 - t1) / n,
            "groups": {g: groups[g] / n for g in GROUPS},
            "functions": {g: [(f, v / n) for f, v in funcs[g].most_common() if v / n >= 0.5]
                          for g in GROUPS},
        })
    return {"valgrind": version, "calls": n, "warm_up": warm, "symbols": note, "rows": out}


def render(res, groups=("module",), top=8):
    """The instruction tables as markdown lines; the functions of `groups` listed by row."""
    lines = [f"Instructions per call ({res['valgrind']}, callgrind; runs of "
             f"{res['warm_up']:,} + {res['calls']:,} and {res['warm_up']:,} + "
             f"{2 * res['calls']:,} calls, difference / {res['calls']:,}; self cost by object "
             f"file; {res['symbols']}):", ""]
    head = ["row", "total", "module's own", "CPython", "libc", "ld.so", "other"]
    body = [[r["label"], f"{r['total']:,.0f}"] + [f"{r['groups'][g]:,.0f}" for g in GROUPS]
            for r in res["rows"]]
    lines += table(head, body)
    for g in groups:
        what = "The module's own" if g == "module" else f"{g}'s"
        lines += ["", f"{what} instructions by function (self cost per call, the top {top}):", ""]
        body = []
        for r in res["rows"]:
            for i, (fn, v) in enumerate(r["functions"][g][:top]):
                body.append([r["label"] if i == 0 else "", fn, f"{v:,.1f}"])
        lines += table(["row", "function", "instructions"], body)
    return lines


def table(headers, rows):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) if rows else len(str(h))
              for i, h in enumerate(headers)]
    fmt = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"  # noqa: E731
    return [fmt(headers), "|" + "|".join("-" * (w + 2) for w in widths) + "|",
            *(fmt(r) for r in rows)]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drive", nargs=3, metavar=("KEY", "N", "WARM"),
                    help="run one row's statement (the program callgrind watches)")
    ap.add_argument("--calls", type=int, default=20000, help="N (default %(default)s)")
    args = ap.parse_args(argv)
    if args.drive:
        key, n, warm = args.drive
        drive(key, int(n), int(warm))
        return 0
    print("\n".join(render(count(args.calls), groups=("module", "CPython"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
