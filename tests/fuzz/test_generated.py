"""A few hundred generated cases on every test run (Hypothesis; skipped
where it is not installed): vadid.timecode and the reference agree on each."""

import pytest
from fuzz import differential

hypothesis = pytest.importorskip("hypothesis")
from fuzz.strategies import all_cases  # noqa: E402
from hypothesis import HealthCheck, given, settings  # noqa: E402


@settings(max_examples=150, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(all_cases)
def test_generated_cases_agree(case):
    differential.check(case)
