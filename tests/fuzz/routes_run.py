"""The shortcut route against the reference-only route, for a given time.

    python tests/fuzz/routes_run.py --reference SITE [--seconds N] [--seed S]
                                    [--inflight PATH]

SITE holds the reference-only build unpacked (scripts/fuzz.sh --routes makes
it). Prints the seed first, then every mismatch (each kept in
tests/fuzz/routes_corpus as Hypothesis shrank it) and at the end the number
of cases. Exit status, when any case mismatched, 3."""

import argparse
import json
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from fuzz import routes
from fuzz.route_strategies import route_cases
from hypothesis import HealthCheck, given, seed, settings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reference", required=True)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--inflight", default=None)
    parser.add_argument("--batch", type=int, default=300)
    opts = parser.parse_args()
    run_seed = opts.seed if opts.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"routes fuzz seed: {run_seed}", flush=True)
    pair = routes.Routes(routes.load_reference(opts.reference))
    print(f"shortcuts: {pair.shortcuts.__file__}\nreference: {pair.reference.__file__}\n"
          f"type slots repaired between cases: {routes.SLOTS_LOCATED}", flush=True)
    rng = random.Random(run_seed)
    inflight = open(opts.inflight, "w") if opts.inflight else None  # noqa: SIM115  (kept open)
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
        difference = pair.compare(case)
        if difference is not None:
            raise AssertionError(routes.describe(difference))

    batches = 0
    while time.monotonic() < deadline:
        batches += 1
        found = []

        def recorded(case):
            try:
                one(case)
            except AssertionError:
                found.append(case)  # noqa: B023  (each batch's test runs within it)
                raise

        test = settings(max_examples=opts.batch, deadline=None, database=None,
                        suppress_health_check=list(HealthCheck))(given(route_cases())(recorded))
        try:
            seed(rng.randrange(2**64))(test)()
        except Exception as exc:  # noqa: BLE001  (one mismatch, or a group of them)
            # Hypothesis replays each shrunk failure last, one per sub-exception.
            group = list(getattr(exc, "exceptions", [exc]))
            counts["mismatches"] += len(group)
            if not found:
                for sub in group:
                    print(f"ERROR in batch {batches}: {type(sub).__name__}: {str(sub)[:3000]}",
                          flush=True)
            for case, sub in zip(found[-len(group):], group):
                path = routes.save(case)
                print(f"MISMATCH in batch {batches}, kept in {os.path.relpath(path)}:\n"
                      f"{json.dumps(case)}\n{str(sub)[:1500]}", flush=True)
    print(f"cases: {counts['cases']}  mismatches: {counts['mismatches']}  "
          f"batches: {batches}  seconds: {opts.seconds:g}", flush=True)
    return 3 if counts["mismatches"] else 0


if __name__ == "__main__":
    sys.exit(main())
