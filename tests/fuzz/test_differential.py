"""vadid.timecode against the tests' plain-Python reading of the module on the
corpus (tests/fuzz/corpus): every generated case that ever failed, replayed
without the generator. New cases: test_generated.py on every test run,
`bash scripts/fuzz.sh SECONDS` for longer."""

import warnings

import pytest
from fuzz import differential

ENTRIES = differential.corpus()


@pytest.mark.parametrize("case", [pytest.param(entry["case"], id=name[:-5]) for name, entry in ENTRIES])
def test_corpus(case):
    difference = differential.compare(case)
    assert difference is None, differential.describe(difference)



# A __float__ that returns a float subclass: Python warns (DeprecationWarning)
# wherever float() meets it, once for each such conversion.
SUBFLOAT = ["obj", {"__float__": ["const", ["sub", "float", ["float", "0x1.ep+4"], {}]]}]


@pytest.mark.parametrize("case", [
    {"call": "nominal_rate", "args": [SUBFLOAT]},
    {"call": "is_drop_capable", "args": [SUBFLOAT]},
], ids=["nominal_rate", "is_drop_capable"])
def test_provoked_warnings_are_compared_not_shown(case):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # one that escaped would fail here
        difference = differential.compare(case)
        got = differential.run_side(case, differential.native)
    assert difference is None, differential.describe(difference)
    noted = [entry for entry in got["log"] if entry[0] == "warning"]
    assert noted and all(entry[1] == "DeprecationWarning" and "returned non-float" in entry[2]
                         for entry in noted)
