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
import limits

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# Other host code between calls (bench/cases.py BUSY): each operation alone,
# then followed by each hot call.
BUSY_ROWS = [(c.key, c.label) for c in cases.cases() if c.row.startswith("busy_")]
# A hot call between other host code costs at most BUSY_FACTOR times its quiet
# cost plus BUSY_PLUS instructions.
BUSY_FACTOR, BUSY_PLUS = 1.25, 40

# A hot call after one host action (bench/cases.py AFTER), beside the quiet
# call, under the same bound; every watcher id taken before the import, beside
# plain Python under the same conditions; a function the host makes, with the
# module imported and without.
AFTER_ROWS = [(c.key, c.label) for c in cases.cases() if c.row.startswith("after_")]
IDS_ROWS = [(c.key, c.label) for c in cases.cases() if c.row.startswith("ids_")]
MAKE_ROWS = [(c.key, c.label) for c in cases.cases() if c.row.startswith("make_")]

# (case key, label) of every row counted, in the order of the table. The
# first six are the hot rows of earlier runs, under the same labels.
HOT = [
    ("ftc_df/native", "frames_to_tc(1800, 30, True)"),
    ("ftc_nd/native", "frames_to_tc(90000, 25)"),
    ("tcf/native", 'tc_to_frames("01:00:00;00", 30)'),
    ("call/native", 'Timecode(Fraction(30000, 1001), "01:00:00;00")(1800)'),
    ("big/native", "frames_to_tc(2**62, 30, True)"),
    ("floor", "len('x')"),
]
ROWS = HOT + [
    ("ftc_30/native", "frames_to_tc(1800, 30)"),
    ("ftc_kw/native", "frames_to_tc(1800, 30, drop=True)"),
    ("ftc_allkw/native", "frames_to_tc(n=1800, nominal=30, drop=True)"),
    ("new/native", 'Timecode(Fraction(30000, 1001), "01:00:00;00")'),
    ("nominal/native", "nominal_rate(Fraction(30000, 1001))"),
    ("dropcap/native", "is_drop_capable(Fraction(30000, 1001))"),
    ("huge/native", "frames_to_tc(10**30, 30, True)"),
    *[(f"tcf_{k}/native", f'tc_to_frames("1" * {k} + ":00:00;00", 30)') for k in (20, 34, 35, 60)],
    ("w_builtins/write", "builtins._ = k = -k (the write alone)"),
    ("w_builtins/native", "builtins._ = k = -k; frames_to_tc(1800, 30, True)"),
    ("w_module/write", "vadid.timecode._bench_write = k = -k (the write alone)"),
    ("w_module/native", "vadid.timecode._bench_write = k = -k; frames_to_tc(1800, 30, True)"),
    ("cliff_float/native", "frames_to_tc(1800.0, 30, True)  [ValueError]"),
    ("cliff_float/baseline", "  the same in plain Python"),
    ("cliff_true/native", "frames_to_tc(True, 30, True)"),
    ("cliff_true/baseline", "  the same in plain Python"),
    ("cliff_enum/native", "frames_to_tc(IntEnum 1800, 30, True)"),
    ("cliff_enum/baseline", "  the same in plain Python"),
    ("cliff_rate/native", "frames_to_tc(1800, 2**33, True)"),
    ("cliff_rate/baseline", "  the same in plain Python"),
    ("cliff_digit/native", 'tc_to_frames("01:00:00;0\\u0660", 30)'),
    ("cliff_digit/baseline", "  the same in plain Python"),
    ("cliff_lambda/native", "frames_to_tc(1800, 30, True), _drop_count a lambda"),
    ("cliff_lambda/baseline", "  the same in plain Python"),
    ("probe_fast", "limit probe: METH_FASTCALL builtin (1800, 30, True)"),
    ("probe_func", "limit probe: function type of its own (1800, 30, True)"),
    ("probe_call", "limit probe: C call slot of a plain class, t(1800)"),
    ("loop", "the loop alone (pass)"),
    *BUSY_ROWS,
    *AFTER_ROWS,
    *IDS_ROWS,
    *MAKE_ROWS,
]
# Rows whose calls cost some 20,000 instructions run a fifth of the calls.
SLOW = ("cliff_", "busy_re/", "ids_")
# Rows whose CPython functions --instructions lists.
CPYTHON_ROWS = {k for k, _ in HOT} | {"probe_fast", "probe_func", "probe_call"}

# The targets, in instructions per call:
#   ("abs", label, key, bound, limit key or None): the row's total <= bound;
#   ("report", label, key): shown, no bound;
#   ("ratio", label, key, against, bound): total / the other row's total <= bound;
#   ("extra", label, (write + call, write alone), bound): the call after a write
#     costs at most `bound` more than a call: (write + call) - (write) -
#     frames_to_tc(1800, 30, True) + (the loop alone);
#   ("busy", label, (operation + call, operation alone), quiet key): the call
#     between other host code, (operation + call) - (operation alone) + (the
#     loop alone), costs at most BUSY_FACTOR x quiet + BUSY_PLUS.
TARGETS = [
    ("abs", "frames_to_tc(1800, 30, True)", "ftc_df/native", 720, "probe_func"),
    ("abs", "frames_to_tc(90000, 25)", "ftc_nd/native", 720, None),
    ("abs", "frames_to_tc(1800, 30)  (default drop)", "ftc_30/native", 720, None),
    ("abs", "frames_to_tc(1800, 30, drop=True)", "ftc_kw/native", 780, None),
    ("report", "frames_to_tc(n=1800, nominal=30, drop=True)", "ftc_allkw/native"),
    ("abs", 'tc_to_frames("01:00:00;00", 30)', "tcf/native", 700, None),
    ("abs", "Timecode(...)(1800)", "call/native", 1100, "probe_call"),
    ("abs", 'Timecode(Fraction(30000, 1001), "01:00:00;00")', "new/native", 3000, None),
    ("abs", "nominal_rate(Fraction(30000, 1001))", "nominal/native", 520, None),
    ("abs", "is_drop_capable(Fraction(30000, 1001))", "dropcap/native", 600, None),
    ("ratio", "frames_to_tc(10**30, 30, True) / frames_to_tc(1800, 30, True)", "huge/native",
     "ftc_df/native", 1.4),
    ("ratio", 'tc_to_frames, an hour field of 35 digits / of 34 digits', "tcf_35/native",
     "tcf_34/native", 1.1),
    ("ratio", 'tc_to_frames, an hour field of 60 digits / of 20 digits', "tcf_60/native",
     "tcf_20/native", 2.0),
    ("extra", "call after a write to the builtins (builtins._), extra",
     ("w_builtins/native", "w_builtins/write"), 300),
    ("extra", "call after a write to the module's namespace, extra",
     ("w_module/native", "w_module/write"), 300),
    ("ratio", "frames_to_tc(1800.0, 30, True)  [ValueError] / plain Python",
     "cliff_float/native", "cliff_float/baseline", 0.8),
    ("ratio", "frames_to_tc(True, 30, True) / plain Python", "cliff_true/native",
     "cliff_true/baseline", 0.8),
    ("ratio", "frames_to_tc(IntEnum 1800, 30, True) / plain Python", "cliff_enum/native",
     "cliff_enum/baseline", 0.8),
    ("ratio", "frames_to_tc(1800, 2**33, True) / plain Python", "cliff_rate/native",
     "cliff_rate/baseline", 0.8),
    ("ratio", 'tc_to_frames("01:00:00;0\\u0660", 30) / plain Python', "cliff_digit/native",
     "cliff_digit/baseline", 0.8),
    ("ratio", "frames_to_tc(1800, 30, True), _drop_count a lambda / plain Python",
     "cliff_lambda/native", "cliff_lambda/baseline", 0.8),
    # Each hot call between other host code, beside the same call in a quiet loop.
    *(("busy", label, (key, key.split("/")[0] + "/alone"), key.split("/")[1] + "/native")
      for key, label in BUSY_ROWS if not key.endswith("/alone")),
    # Each hot call after one host action, beside the same call quiet (the
    # action is in the set-up: nothing to take off but the loop, counted once).
    *(("busy", label, (key, "loop"), key.split("/")[1] + "/native") for key, label in AFTER_ROWS),
    # With every watcher id taken, no call costs more than in plain Python.
    *(("ratio", f"{label.split('; ')[1]}, every watcher id taken / plain Python", key,
       key.replace("/native", "/baseline"), 1.0)
      for key, label in IDS_ROWS if key.endswith("/native")),
    # The host's function creation costs the same with the module imported.
    *(("ratio", f"{label} / without it", key, key.replace("/native", "/plain"), 1.01)
      for key, label in MAKE_ROWS if key.endswith("/native")),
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


def _calls(key, n):
    return max(1, n // 5) if key.startswith(SLOW) else n


def count(n=20000, warm=2000, jobs=4, rows=None):
    """Instructions per call for each row: total, per group, and the module's functions.

    Also builds the limit probe; its rows are left out (and read "n/a" in the
    targets) when it cannot be built.
    """
    if shutil.which("valgrind") is None:
        raise RuntimeError("valgrind is not installed (scripts/bench.sh --instructions installs it)")
    rows = ROWS if rows is None else rows
    version = subprocess.run(["valgrind", "--version"], capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory(prefix="vadid-callgrind-") as tmp:
        tree, note = symbol_tree(os.path.join(tmp, "pkg"))
        probe_dir, probe_note = limits.build(os.path.join(tmp, "probe"))
        if probe_dir is None:
            rows = [r for r in rows if not r[0].startswith("probe_")]
        env = dict(os.environ, PYTHONHASHSEED="0")
        path = [d for d in (tree, probe_dir) if d] + [env.get("PYTHONPATH", "")]
        env["PYTHONPATH"] = os.pathsep.join(p for p in path if p)
        jobs_list = [(key, k * _calls(key, n)) for key, _ in rows for k in (1, 2)]
        # The slow rows first, so that the last of the four slots are not left waiting.
        order = sorted(range(len(jobs_list)), key=lambda i: not jobs_list[i][0].startswith(SLOW))
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            futs = {jobs_list[i]: pool.submit(_callgrind, jobs_list[i][0], jobs_list[i][1], warm,
                                              os.path.join(tmp, f"cg.{i}"), env)
                    for i in order}
            res = {job: f.result() for job, f in futs.items()}
    out = []
    for key, label in rows:
        m = _calls(key, n)
        (c1, t1), (c2, t2) = res[(key, m)], res[(key, 2 * m)]
        groups = collections.Counter()
        funcs = {g: collections.Counter() for g in GROUPS}
        for k in set(c1) | set(c2):
            d = c2.get(k, 0) - c1.get(k, 0)
            g = group_of(k[0])
            groups[g] += d
            funcs[g][short_name(k[1])] += d
        out.append({
            "key": key, "label": label, "calls": m,
            "total": (t2 - t1) / m,
            "groups": {g: groups[g] / m for g in GROUPS},
            "functions": {g: [(f, v / m) for f, v in funcs[g].most_common() if v / m >= 0.5]
                          for g in GROUPS},
        })
    res = {"valgrind": version, "calls": n, "slow_calls": _calls(SLOW[0], n), "warm_up": warm,
           "symbols": note, "probe": probe_note, "rows": out}
    res["targets"] = targets(res)
    return res


def targets(res):
    """Each target: the measured figure, its budget in instructions, the limit, the verdict."""
    by = {r["key"]: r for r in res["rows"]}
    tot = lambda k: by[k]["total"] if k in by else None  # noqa: E731
    out = []
    for t in TARGETS:
        kind, label = t[0], t[1]
        row = {"target": label, "kind": kind, "limit": None}
        if kind in ("abs", "report"):
            key = t[2]
            own = by[key]["groups"]["module"] if key in by else None
            row.update(key=key, value=tot(key), own=own)
            if kind == "abs":
                row["bound"], row["budget"] = t[3], t[3]
                if t[4]:
                    row["limit"], row["limit_key"] = tot(t[4]), t[4]
        elif kind == "ratio":
            key, against, bound = t[2], t[3], t[4]
            a, b = tot(key), tot(against)
            row.update(key=key, against=against, value=a, other=b, bound=bound,
                       own=by[key]["groups"]["module"] if key in by else None,
                       ratio=a / b if a is not None and b else None,
                       budget=bound * b if b is not None else None)
        elif kind == "busy":
            row.update(_busy_target(t, by))
        else:  # extra
            (both, write), bound = t[2], t[3]
            keys = [both, write, "ftc_df/native", "loop"]
            parts = [tot(k) for k in keys]
            extra = own = None
            if None not in parts:
                extra = parts[0] - parts[1] - parts[2] + parts[3]
                mod = [by[k]["groups"]["module"] for k in keys]
                own = mod[0] - mod[1] - mod[2] + mod[3]
            row.update(key=both, value=extra, parts=parts, bound=bound, budget=bound, own=own)
        budget, value = row.get("budget"), row["value"]
        if kind == "report" or value is None or budget is None:
            row["state"] = "report" if kind == "report" and value is not None else "n/a"
        else:
            row["state"] = "met" if value <= budget else "NOT met"
            row["distance"] = value - budget
        out.append(row)
    return out


def _busy_target(t, by):
    """A busy row's cost, (operation + call) - (operation alone) + (the loop
    alone), beside its quiet cost and its bound."""
    (both, alone), quiet = t[2], t[3]
    keys = [both, alone, "loop"]
    found = dict(key=both, quiet_key=quiet, value=None, own=None, quiet=None, ratio=None,
                 bound=None, budget=None)
    if quiet in by:
        found["quiet"] = by[quiet]["total"]
        found["budget"] = found["bound"] = BUSY_FACTOR * found["quiet"] + BUSY_PLUS
    if all(k in by for k in keys):
        found["value"] = by[both]["total"] - by[alone]["total"] + by["loop"]["total"]
        own = [by[k]["groups"]["module"] for k in keys]
        found["own"] = own[0] - own[1] + own[2]
        if found["quiet"]:
            found["ratio"] = found["value"] / found["quiet"]
    return found


def _signed(v):
    return f"{v:+,.0f}"


def render_targets(res):
    """The targets table: every row beside its bound, the limit and the verdict."""
    lines = [f"Targets in instructions per call (callgrind totals; {res['probe']}):", ""]
    body = []
    for t in res["targets"]:
        v = t["value"]
        if v is None:
            measured = "n/a"
        elif t["kind"] == "ratio":
            measured = ("n/a" if t["ratio"] is None
                        else f"{t['ratio']:.2f}x ({v:,.0f} / {t['other']:,.0f})")
        elif t["kind"] == "extra":
            measured = _signed(v)
        elif t["kind"] == "busy":
            measured = f"{v:,.0f}" + ("" if t["ratio"] is None
                                      else f" ({t['ratio']:.2f}x quiet {t['quiet']:,.0f})")
        else:
            measured = f"{v:,.0f}"
        own = "" if t.get("own") is None else (_signed(t["own"]) if t["kind"] == "extra"
                                               else f"{t['own']:,.0f}")
        if t["kind"] == "abs":
            bound = f"<= {t['bound']:,}"
        elif t["kind"] == "ratio":
            bound = f"<= {t['bound']}x" + ("" if t["budget"] is None else f" ({t['budget']:,.0f})")
        elif t["kind"] == "extra":
            bound = f"<= +{t['bound']:,}"
        elif t["kind"] == "busy":
            bound = (f"<= {BUSY_FACTOR}x quiet + {BUSY_PLUS}" +
                     ("" if t["budget"] is None else f" ({t['budget']:,.0f})"))
        else:
            bound = "(report only)"
        limit = to_limit = ""
        if t.get("limit_key"):
            if t["limit"] is None or v is None:
                limit = to_limit = "n/a"
            else:
                limit = f"{t['limit']:,.0f}"
                d = v - t["limit"]
                to_limit = f"{_signed(d)} ({100 * d / t['limit']:+.1f}%)"
        if "distance" in t:
            d = t["distance"]
            pct = 100 * d / t["budget"] if t["budget"] else float("inf")
            verdict = (f"{t['state']}: {abs(d):,.0f} {'over' if d > 0 else 'under'} "
                       f"({abs(pct):.1f}%)")
        else:
            verdict = t["state"]
        body.append([t["target"], measured, own, bound, limit, to_limit, verdict])
    lines += table(["row", "instructions", "module's own", "target", "limit (probe)",
                    "to the limit", "verdict"], body)
    lines += ["", "Ratios are of totals, the bound also given in instructions of the numerator; "
              "an extra is (write + call) - (the write alone) - frames_to_tc(1800, 30, True) "
              "+ (the loop alone); a busy row, a hot call with other host code before it, is "
              "(operation + call) - (the operation alone) + (the loop alone), beside the quiet "
              "call; the distance is to the target, in instructions and in % of the target."]
    return lines


def render(res, groups=("module",), top=8):
    """The instruction tables as markdown lines; the functions of `groups` listed by row."""
    lines = render_targets(res) + [""]
    lines += [f"Instructions per call ({res['valgrind']}, callgrind; runs of "
              f"{res['warm_up']:,} + {res['calls']:,} and {res['warm_up']:,} + "
              f"{2 * res['calls']:,} calls, difference / {res['calls']:,}, the plain-Python "
              f"cliff rows {res['slow_calls']:,} and {2 * res['slow_calls']:,}; self cost by "
              f"object file, the probe's own code under \"other\"; {res['symbols']}):", ""]
    head = ["row", "total", "module's own", "CPython", "libc", "ld.so", "other"]
    body = [[r["label"], f"{r['total']:,.0f}"] + [f"{r['groups'][g]:,.0f}" for g in GROUPS]
            for r in res["rows"]]
    lines += table(head, body)
    for g in groups:
        what = "The module's own" if g == "module" else f"{g}'s"
        rows = res["rows"] if g == "module" else [r for r in res["rows"]
                                                  if r["key"] in CPYTHON_ROWS]
        lines += ["", f"{what} instructions by function (self cost per call, the top {top}):", ""]
        body = []
        for r in rows:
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
