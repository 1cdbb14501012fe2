"""A longer differential run than the test suite's, for a given time.

    python tests/fuzz/run.py [--seconds N] [--seed S] [--inflight PATH]

vadid.timecode against the tests' plain-Python reading of the module, in
batches (batches.py: the seed, the in-flight case, the exit status); each
mismatch is kept in tests/fuzz/corpus as Hypothesis shrank it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from fuzz import batches, differential  # noqa: E402
from fuzz.strategies import all_cases  # noqa: E402


def check(case):
    difference = differential.compare(case)
    return None if difference is None else differential.describe(difference)


def main():
    opts = batches.options(__doc__, batch=500).parse_args()
    return batches.run(opts, "fuzz", lambda number: all_cases, check,
                       lambda case: os.path.relpath(differential.save(case)))


if __name__ == "__main__":
    sys.exit(main())
