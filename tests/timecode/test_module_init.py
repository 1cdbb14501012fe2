"""Loading vadid.timecode: what the body binds, one module object per process,
one interpreter per process, and a clean slate after a failed body (the
body for other module objects: tests/native/test_module_objects.py).

Each case runs in a fresh interpreter process, since the module can be
initialised only once per process."""

import json
import os
import textwrap

import pytest
from helpers import run_fresh

INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one "
    "interpreter per process."
)


def test_body_binds_names_in_order(tmp_path):
    found = run_fresh(
        """
        import json
        import vadid.timecode as m
        print(json.dumps(list(vars(m))))
        """,
        tmp_path,
    )
    own = [
        "re",
        "Fraction",
        "nominal_rate",
        "is_drop_capable",
        "_drop_count",
        "tc_to_frames",
        "frames_to_tc",
        "Timecode",
    ]
    head, tail = found[: -len(own)], found[-len(own):]
    assert tail == own
    assert all(k.startswith("__") and k.endswith("__") for k in head), head
    assert "__doc__" in head


def test_body_imports_through_the_builtins_import(tmp_path):
    # A host's import hook sees the body's imports as it sees those of the
    # plain-Python reading: the same names, from-lists and levels, with the
    # namespace as globals and locals; and what the hook returns is bound.
    found = run_fresh(
        """
        import builtins, json, os, sys
        sys.path.insert(0, sys.argv[1])
        import reference
        seen = {"vadid.timecode": [], "timecode_reference": []}
        original = builtins.__import__
        stand_in = type(sys)("re")

        def hook(name, globals=None, locals=None, fromlist=(), level=0):
            events = seen.get((globals or {}).get("__name__"))
            if events is not None:
                events.append([name, None if fromlist is None else list(fromlist), level,
                               globals is locals])
                if name == "re":
                    return stand_in
            return original(name, globals, locals, fromlist, level)

        builtins.__import__ = hook
        import vadid.timecode as m
        plain = reference.fresh()
        seen["bound"] = [m.re is stand_in, plain.re is stand_in]
        print(json.dumps(seen))
        """,
        tmp_path,
        os.path.dirname(os.path.abspath(__file__)),
    )
    assert found["vadid.timecode"] == found["timecode_reference"] == [
        ["re", None, 0, True],
        ["fractions", ["Fraction"], 0, True],
    ]
    assert found["bound"] == [True, True]


def test_one_module_object_per_process(tmp_path):
    found = run_fresh(
        """
        import _imp, importlib, json, sys
        import vadid.timecode as m

        # A second run of the body would rebind these names.
        original = m.nominal_rate
        m.nominal_rate = "kept"
        m.extra = 1
        del sys.modules["vadid.timecode"]
        again = importlib.import_module("vadid.timecode")
        found = {
            "reimport_same": again is m,
            "reimport_body_skipped": m.nominal_rate == "kept" and m.extra == 1,
            "registered": sys.modules["vadid.timecode"] is m,
        }
        found["reload_same"] = importlib.reload(m) is m
        found["reload_body_skipped"] = m.nominal_rate == "kept"
        found["create_same"] = _imp.create_dynamic(m.__spec__) is m
        m.nominal_rate = original
        found["works"] = m.Timecode(m.Fraction(30000, 1001), "01:00:00;00")(1800)
        print(json.dumps(found))
        """,
        tmp_path,
    )
    assert found == {
        "reimport_same": True,
        "reimport_body_skipped": True,
        "registered": True,
        "reload_same": True,
        "reload_body_skipped": True,
        "create_same": True,
        "works": "01:01:00;02",
    }


SUBINTERPRETER_RUNNERS = {
    "testcapi": """
        import _testcapi
        _testcapi.run_in_subinterp(code)
    """,
    # A legacy (shared-GIL) interpreter through the interpreters module of
    # this Python: _xxsubinterpreters up to 3.12, _interpreters from 3.13,
    # which reports a failure of the code as its return value.
    "interpreters": """
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
            interp = interpreters.create(isolated=False)
        else:
            interp = interpreters.create("legacy")
        failure = interpreters.run_string(interp, code)
        interpreters.destroy(interp)
        assert failure is None, failure
    """,
}


@pytest.mark.parametrize("runner", sorted(SUBINTERPRETER_RUNNERS))
def test_second_interpreter_is_refused(tmp_path, runner):
    out = tmp_path / "sub.json"
    code = textwrap.dedent(
        """
        import json, sys
        import vadid.timecode as m
        code = '''
        import json
        try:
            import vadid.timecode
        except BaseException as exc:
            found = [type(exc).__name__, str(exc)]
        else:
            found = ["imported", ""]
        with open(OUT, "w") as fh:
            json.dump(found, fh)
        '''.replace("OUT", repr(sys.argv[1]))
        """
    ) + textwrap.dedent(SUBINTERPRETER_RUNNERS[runner]) + textwrap.dedent(
        """
        print(json.dumps(m.tc_to_frames("01:00:00;00", 30)))
        """
    )
    assert run_fresh(code, tmp_path, out) == 107892
    assert json.loads(out.read_text()) == ["ImportError", INTERPRETER_CHANGE]


# broken module name, what sys.modules holds for it meanwhile
BREAKERS = {
    "re missing": ("re", "None"),
    "fractions missing": ("fractions", "None"),
    "Fraction missing": ("fractions", 'types.ModuleType("fractions")'),
}


@pytest.mark.parametrize("breaker", sorted(BREAKERS))
def test_failed_body_leaves_no_module(tmp_path, breaker):
    found = run_fresh(
        """
        import importlib, json, sys, types
        saved = sys.modules.get(NAME)
        sys.modules[NAME] = VALUE
        try:
            exec("import re\\nfrom fractions import Fraction", {})
        except BaseException as exc:
            expected = [type(exc).__name__, str(exc)]
        try:
            import vadid.timecode
        except BaseException as exc:
            got = [type(exc).__name__, str(exc)]
        else:
            got = None
        found = {
            "expected": expected,
            "got": got,
            "registered": "vadid.timecode" in sys.modules,
        }
        del sys.modules[NAME]
        if saved is not None:
            sys.modules[NAME] = saved
        m = importlib.import_module("vadid.timecode")
        found["works"] = [
            m.re is sys.modules["re"],
            m.Fraction is sys.modules["fractions"].Fraction,
            m.tc_to_frames("01:00:00;00", 30),
            m.Timecode(m.Fraction(30000, 1001), "01:00:00;00")(1800),
        ]
        print(json.dumps(found))
        """.replace("NAME", repr(BREAKERS[breaker][0])).replace("VALUE", BREAKERS[breaker][1]),
        tmp_path,
    )
    if breaker == "Fraction missing":
        assert found["got"] == ["ImportError", "cannot import name Fraction"]
    else:
        assert found["got"] == found["expected"]
        assert found["got"][0] in ("ImportError", "ModuleNotFoundError")
    assert found["registered"] is False
    assert found["works"] == [True, True, 107892, "01:01:00;02"]
