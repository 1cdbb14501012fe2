"""Loading vadid.timecode: what the body binds, one module object per process,
one interpreter per process, and a clean slate after a failed body.

Each case runs in a fresh interpreter process, since the module can be
initialised only once per process."""

import json
import textwrap

import pytest

from helpers import run_fresh

INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one "
    "interpreter per process."
)
REINITIALISED = (
    "Module 'timecode' has already been imported. Re-initialisation is not supported."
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


def test_body_runs_for_one_module_object_only(tmp_path):
    found = run_fresh(
        """
        import _imp, importlib, importlib.util, json, sys
        spec = importlib.util.find_spec("vadid.timecode")
        assert "vadid.timecode" not in sys.modules
        a = _imp.create_dynamic(spec)
        b = _imp.create_dynamic(spec)
        found = {"distinct_before_exec": a is not b}
        _imp.exec_dynamic(a)
        found["a_works"] = a.frames_to_tc(1800, 30, True)
        try:
            _imp.exec_dynamic(b)
        except BaseException as exc:
            found["b"] = [type(exc).__name__, str(exc)]
        else:
            found["b"] = None
        found["b_names"] = sorted(k for k in vars(b) if not k.startswith("__"))
        found["create_after_exec"] = _imp.create_dynamic(spec) is a
        a.frames_to_tc = "kept"
        _imp.exec_dynamic(a)
        found["exec_again_skipped"] = a.frames_to_tc == "kept"
        sys.modules.pop("vadid.timecode", None)
        found["import_gives_a"] = importlib.import_module("vadid.timecode") is a
        print(json.dumps(found))
        """,
        tmp_path,
    )
    assert found == {
        "distinct_before_exec": True,
        "a_works": "00:01:00;02",
        "b": ["RuntimeError", REINITIALISED],
        "b_names": [],
        "create_after_exec": True,
        "exec_again_skipped": True,
        "import_gives_a": True,
    }


SUBINTERPRETER_RUNNERS = {
    "testcapi": """
        import _testcapi
        _testcapi.run_in_subinterp(code)
    """,
    # The low-level interpreters module: _xxsubinterpreters until 3.12,
    # _interpreters (with named configs) from 3.13.
    "xxsubinterpreters": """
        try:
            import _xxsubinterpreters as interpreters
            interp = interpreters.create(isolated=False)
        except ModuleNotFoundError:
            import _interpreters as interpreters
            interp = interpreters.create("legacy")
        interpreters.run_string(interp, code)
        interpreters.destroy(interp)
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
