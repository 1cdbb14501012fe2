"""The shortcut route against the reference-only route on the routes corpus
(tests/fuzz/routes_corpus): the cases that once told them apart, and those
written down for known hazards. Needs a reference-only build beside the
installed one: `bash scripts/fuzz.sh --routes SECONDS` makes it (in
build/routes-*/site), or VADID_REFERENCE_SITE names one."""

import glob
import os

import pytest
from fuzz import routes

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _reference_site():
    named = os.environ.get("VADID_REFERENCE_SITE")
    if named:
        return named
    import sysconfig

    soabi = sysconfig.get_config_var("SOABI")
    found = sorted(glob.glob(os.path.join(ROOT, "build", f"routes-{soabi}-*", "site")))
    return found[0] if found else None


@pytest.fixture(scope="module")
def pair():
    with open(routes.shortcut_module.__file__, "rb") as fh:
        if routes.ROUTE_SHORTCUTS not in fh.read():
            pytest.skip("the installed build is reference-only: there is one route")
    site = _reference_site()
    if site is None:
        pytest.skip("no reference-only build (bash scripts/fuzz.sh --routes makes one)")
    found = routes.Routes(routes.load_reference(site))
    yield found
    found.close()


@pytest.mark.parametrize("entry", [e for _, e in routes.corpus()],
                         ids=[n[:-5] for n, _ in routes.corpus()])
def test_routes_agree_on_corpus(pair, entry):
    difference = pair.compare(entry["case"])
    assert difference is None, routes.describe(difference)
