"""vadid.timecode against the tests' plain-Python reading of the module, on
generated cases: hostile numbers and texts, and names rebound before and
during a call. The corpus (tests/fuzz/corpus) keeps every case that ever
failed and is replayed here; a few hundred new cases run on every test run,
`bash scripts/fuzz.sh SECONDS` runs longer."""

import pytest

from fuzz import differential

ENTRIES = differential.corpus()


def corpus_params():
    for name, entry in ENTRIES:
        marks = [pytest.mark.xfail(strict=False, reason=entry["xfail"])] if "xfail" in entry else []
        yield pytest.param(entry["case"], id=name[:-5], marks=marks)


@pytest.mark.parametrize("case", list(corpus_params()))
def test_corpus(case):
    difference = differential.compare(case)
    assert difference is None, differential.describe(difference)


def test_known_faults_are_readings_of_the_reference():
    # Each known fault is the reference with one statement split in two.
    for reason, module in differential.faulty.items():
        assert module is not differential.reference, reason
        assert module.frames_to_tc(1800, 30, True) == "00:01:00;02", reason


hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402

from fuzz.strategies import all_cases  # noqa: E402


@settings(max_examples=150, deadline=None, database=None,
          suppress_health_check=list(HealthCheck))
@given(all_cases)
def test_generated_cases_agree(case):
    differential.check(case)
