"""vadid.timecode against the tests' plain-Python reading of the module on the
corpus (tests/fuzz/corpus): every generated case that ever failed, replayed
without the generator. New cases: test_generated.py on every test run,
`bash scripts/fuzz.sh SECONDS` for longer."""

import pytest
from fuzz import differential

ENTRIES = differential.corpus()


@pytest.mark.parametrize("case", [pytest.param(entry["case"], id=name[:-5]) for name, entry in ENTRIES])
def test_corpus(case):
    difference = differential.compare(case)
    assert difference is None, differential.describe(difference)

