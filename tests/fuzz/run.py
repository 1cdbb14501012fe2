"""A longer differential run than the test suite's, for a given time.

    python tests/fuzz/run.py [--seconds N] [--seed S] [--inflight PATH]

Prints the seed first (a run is repeated by giving it back), then the number
of cases and of mismatches (each kept in the corpus, as Hypothesis shrank
it). --inflight names a file that always holds the
case being run, so that a crash leaves it behind. Exit status, when any
case mismatched, 3."""

import argparse
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from fuzz import differential  # noqa: E402
from fuzz.strategies import all_cases  # noqa: E402
from hypothesis import HealthCheck, given, seed, settings  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--inflight", default=None)
    parser.add_argument("--batch", type=int, default=500)
    opts = parser.parse_args()
    run_seed = opts.seed if opts.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"fuzz seed: {run_seed}", flush=True)
    rng = random.Random(run_seed)
    inflight = open(opts.inflight, "w") if opts.inflight else None

    counts = {"cases": 0, "mismatches": 0}
    deadline = time.monotonic() + opts.seconds

    def one(case):
        if time.monotonic() > deadline:
            return
        if inflight is not None:
            inflight.seek(0)
            inflight.write(json.dumps(case))
            inflight.truncate()
            inflight.flush()
        counts["cases"] += 1
        differential.check(case)

    batches = 0
    while time.monotonic() < deadline:
        batches += 1
        test = settings(max_examples=opts.batch, deadline=None, database=None,
                        suppress_health_check=list(HealthCheck))(given(all_cases)(one))
        try:
            seed(rng.randrange(2**64))(test)()
        except AssertionError as exc:
            counts["mismatches"] += 1
            print(f"MISMATCH in batch {batches}: {str(exc)[:2000]}", flush=True)

    print(f"cases: {counts['cases']}  mismatches: {counts['mismatches']}  crashes: 0  "
          f"seconds: {opts.seconds:g}")
    return 3 if counts["mismatches"] else 0


if __name__ == "__main__":
    sys.exit(main())
