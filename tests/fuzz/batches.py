"""The time-boxed loop of the fuzz runs (run.py, routes_run.py): batches of
Hypothesis examples, each batch with a seed drawn from the run's seed, until
the time is up.

A run prints its seed first (giving it back repeats the run), every mismatch
as Hypothesis shrank it (kept in a corpus) and at the end the number of
cases. The file named by --inflight always holds the case being run, so that
a crash leaves it behind.

Exit status: 0, 3 when any case mismatched, 4 when the harness itself failed
(HarnessFailure, or any other error out of a case or of Hypothesis): the run
stops there, with the case that was running, rather than going on in a
process whose state it can no longer vouch for."""

import argparse
import json
import random
import time

MISMATCH_STATUS = 3
HARNESS_STATUS = 4


class Mismatch(AssertionError):
    """The two sides disagreed on `case`."""

    def __init__(self, case, text):
        super().__init__(text)
        self.case = case


class HarnessFailure(BaseException):
    """The harness could not run a case as it must (a change it could not
    undo, state left changed after a case). Not an Exception, so that
    Hypothesis neither shrinks nor retries it: the run stops at once."""


def options(doc, batch):
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--inflight", default=None)
    parser.add_argument("--batch", type=int, default=batch)
    return parser


class _Inflight:
    def __init__(self, path):
        self.fh = open(path, "w") if path else None  # noqa: SIM115  (kept open for the run)

    def write(self, case):
        if self.fh is not None:
            self.fh.seek(0)
            self.fh.write(json.dumps(case))
            self.fh.truncate()
            self.fh.flush()

    def close(self):
        if self.fh is not None:
            self.fh.close()


def run(opts, name, cases, check, save, header=""):
    """Runs `check` on cases of `cases(batch_number)` for opts.seconds,
    printing the seed and then `header`.

    `check(case)` returns None when the sides agree, else a description of
    the difference; `save(case)` keeps a mismatching case and returns where.
    Returns the exit status."""
    from hypothesis import HealthCheck, given, seed, settings
    from hypothesis.errors import Flaky

    run_seed = opts.seed if opts.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"{name} seed: {run_seed}", flush=True)
    if header:
        print(header, flush=True)
    rng = random.Random(run_seed)
    inflight = _Inflight(opts.inflight)
    try:
        counts = {"cases": 0, "mismatches": 0}
        deadline = time.monotonic() + opts.seconds
        current = []
        shrinking = [False]

        def one(case):
            # Past the deadline the batch's cases pass untried, unless a case has
            # failed: then Hypothesis is shrinking it, and a case let pass
            # untried would make the failure look flaky.
            if time.monotonic() > deadline and not shrinking[0]:
                return
            inflight.write(case)
            current[:] = [case]
            counts["cases"] += 1
            difference = check(case)
            if difference is not None:
                shrinking[0] = True
                raise Mismatch(case, difference)

        def summary(batches):
            print(f"cases: {counts['cases']}  mismatches: {counts['mismatches']}  "
                  f"batches: {batches}  seconds: {opts.seconds:g}", flush=True)

        def harness_failed(batches, exc):
            print(f"HARNESS FAILURE in batch {batches}: {type(exc).__name__}: {str(exc)[:3000]}\n"
                  f"case running: {json.dumps(current[0]) if current else None}", flush=True)
            summary(batches)
            return HARNESS_STATUS

        batches = 0
        while time.monotonic() < deadline:
            batches += 1
            shrinking[0] = False
            test = settings(max_examples=opts.batch, deadline=None, database=None,
                            suppress_health_check=list(HealthCheck))(given(cases(batches))(one))
            try:
                seed(rng.randrange(2**64))(test)()
            except HarnessFailure as exc:
                return harness_failed(batches, exc)
            except Exception as exc:  # noqa: BLE001  (a mismatch, a group of them, or a fault)
                # Hypothesis raises each distinct failure as it replayed its
                # shrunk case last; several come as a group. A flaky one (a case
                # that failed once and not again, data drawn differently when
                # replayed) says that cases changed the process: the harness's
                # fault.
                group = list(getattr(exc, "exceptions", [exc]))
                others = [sub for sub in group if not isinstance(sub, Mismatch)]
                if isinstance(exc, Flaky):
                    others.insert(0, exc)
                for sub in group:
                    if isinstance(sub, Mismatch):
                        counts["mismatches"] += 1
                        print(f"MISMATCH in batch {batches}, kept in {save(sub.case)}:\n"
                              f"{json.dumps(sub.case)}\n{str(sub)[:1500]}", flush=True)
                if others:
                    return harness_failed(batches, others[0])
        summary(batches)
        return MISMATCH_STATUS if counts["mismatches"] else 0
    finally:
        inflight.close()
