"""The pyperf script: times one group of the benchmarks of bench/cases.py.

`bench/run.py` starts it once per group and round, with the pyperf options
of that group, appending to one JSON file; pyperf starts the worker
processes (calibration, warm-up, values) from this same script.

    python bench/suite.py --group calls --rotate 0 --append out.json [pyperf options]

With --loops-from FILE, a benchmark already in FILE runs with the number of
loops calibrated there, so later rounds skip pyperf's calibration process.
"""

import cases
import pyperf


def _worker_args(cmd, args):
    cmd.extend(("--group", args.group, "--round", str(args.round), "--rotate", str(args.rotate),
                "--day-stride", str(args.day_stride)))


def main():
    runner = pyperf.Runner(add_cmdline_args=_worker_args)
    runner.argparser.add_argument("--group", required=True,
                                  choices=("calls", "day", "splash", "import"))
    runner.argparser.add_argument("--round", type=int, default=0,
                                  help="recorded with every run, for ratios within a round")
    runner.argparser.add_argument("--rotate", type=int, default=0,
                                  help="start the group's list at this position (rounds rotate it)")
    runner.argparser.add_argument("--day-stride", type=int, default=1,
                                  help="time every n-th frame of the day (quick runs)")
    runner.argparser.add_argument("--loops-from", metavar="FILE",
                                  help="reuse the loops calibrated in this pyperf file")
    args = runner.parse_args()
    calibrated = {}
    if args.loops_from and not args.worker:
        for b in pyperf.BenchmarkSuite.load(args.loops_from).get_benchmarks():
            calibrated[b.get_name()] = max(r.get_loops() for r in b.get_runs())
    fixed_loops = args.loops

    group = [c for c in cases.cases(args.day_stride) if c.group == args.group and c.available()]
    k = args.rotate % len(group)
    for c in group[k:] + group[:k]:
        meta = {"vadid_row": c.row, "vadid_who": c.who, "vadid_per": c.per,
                "vadid_round": args.round}
        # The runner's options are read afresh for every benchmark.
        if not args.worker and not fixed_loops:
            runner.args.loops = calibrated.get(c.key, 0)
        if c.kind == "timeit":
            runner.timeit(c.key, stmt=c.stmt, setup=c.setup, metadata=meta)
        elif c.kind == "importtime":
            runner.bench_time_func(c.key, cases.time_imports, c.stmt, metadata=meta)
        else:
            runner.bench_time_func(c.key, cases.time_processes, c.stmt, metadata=meta)


if __name__ == "__main__":
    main()
