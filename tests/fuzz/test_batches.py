"""The fuzz runs' batch loop: a mismatch is kept and the run goes on; a fault
of the harness stops the run at once, loudly, with the case running."""

import argparse
import json

import pytest
from fuzz import batches

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import strategies as st  # noqa: E402


class Broken(Exception):
    pass


def _checks():
    def mismatch(case):
        return "differs" if case["n"] == 7 else None

    def harness(case):
        raise batches.HarnessFailure("left changed")

    def fault(case):
        raise Broken("the harness's own bug")

    flips = {}

    def flaky(case):
        # Fails the first time a case is seen, never again: as when a case
        # leaves the process changed.
        flips[case["n"]] = flips.get(case["n"], 0) + 1
        return "differs" if case["n"] >= 5 and flips[case["n"]] == 1 else None

    return {"mismatch": (mismatch, 3), "harness": (harness, 4), "fault": (fault, 4),
            "flaky": (flaky, 4)}


@pytest.mark.parametrize("kind", ["mismatch", "harness", "fault", "flaky"])
def test_run_status_and_report(kind, tmp_path, capsys):
    check, status = _checks()[kind]
    saved = []
    inflight = tmp_path / "inflight.json"
    opts = argparse.Namespace(seconds=0.3, seed=5, inflight=str(inflight), batch=30)
    cases = st.builds(lambda n: {"n": n}, st.integers(0, 10))
    found = batches.run(opts, "test", lambda number: cases, check,
                        lambda case: saved.append(case) or "kept")
    out = capsys.readouterr().out
    assert found == status
    assert out.startswith("test seed: 5\n")
    if kind == "mismatch":
        assert {"n": 7} in saved and "MISMATCH in batch 1" in out
        assert "HARNESS FAILURE" not in out
    else:
        # One report, in the first batch, naming the case that was running.
        assert out.count("HARNESS FAILURE") == 1 and "HARNESS FAILURE in batch 1" in out
        assert "case running: {" in out and json.loads(inflight.read_text())["n"] in range(11)
