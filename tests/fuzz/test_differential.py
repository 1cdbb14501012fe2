"""vadid.timecode against the tests' plain-Python reading of the module on the
corpus (tests/fuzz/corpus): every generated case that ever failed, replayed
without the generator. New cases: test_generated.py on every test run,
`bash scripts/fuzz.sh SECONDS` for longer."""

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

