"""The shortcut route against the reference-only route, for a given time.

    python tests/fuzz/routes_run.py --reference SITE [--seconds N] [--seed S]
                                    [--inflight PATH] [--abc-caches MODE]

SITE holds the reference-only build unpacked (scripts/fuzz.sh --routes makes
it). Runs in batches (batches.py: the seed, the in-flight case, the exit
status); each mismatch is kept in tests/fuzz/routes_corpus as Hypothesis
shrank it.

--abc-caches says where the routes start from as to the caches of the
numbers ABCs (whose isinstance checks leave their answers there): "process"
(each case from the caches as the process has them, warm after the first
cases, as in an application), "empty" (every case marked "abc_caches":
"empty": both routes start from emptied caches, so that a route that skips a
check with a lasting effect on them shows), or "alternate" (the default:
odd batches "process", even ones "empty")."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from fuzz import batches, routes  # noqa: E402
from fuzz.route_strategies import route_cases  # noqa: E402


def main():
    parser = batches.options(__doc__, batch=300)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--abc-caches", choices=["process", "empty", "alternate"],
                        default="alternate")
    opts = parser.parse_args()
    pair = routes.Routes(routes.load_reference(opts.reference))
    header = (f"shortcuts: {pair.shortcuts.__file__}\nreference: {pair.reference.__file__}\n"
              f"type slots repaired between cases: {routes.SLOTS_LOCATED}\n"
              f"abc caches: {opts.abc_caches}")
    plain, emptied = route_cases(), route_cases().map(lambda c: {**c, "abc_caches": "empty"})

    def cases(number):
        if opts.abc_caches == "alternate":
            return emptied if number % 2 == 0 else plain
        return emptied if opts.abc_caches == "empty" else plain

    def check(case):
        difference = pair.compare(case)
        return None if difference is None else routes.describe(difference)

    return batches.run(opts, "routes fuzz", cases, check,
                       lambda case: os.path.relpath(routes.save(case)), header)


if __name__ == "__main__":
    sys.exit(main())
