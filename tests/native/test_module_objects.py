"""Both modules: one module object per process, made by the first creation
request and handed out to every later one, and a body that runs for that
object only. A module object made elsewhere, which carries no definition,
gets the RuntimeError rather than a crash.

Each case runs in a fresh interpreter process, since a module can be
initialised only once per process."""

import pytest
from helpers import run_fresh

SCRIPT = """
import ctypes, importlib, importlib.util, json, sys, types

name = sys.argv[1]
full = "vadid." + name
spec = importlib.util.find_spec(full)

# The body run for a new module object through PyModule_ExecDef, the way an
# embedding host or a stray loader could do it.
lib = ctypes.PyDLL(spec.origin)
init = getattr(lib, "PyInit_" + name)
init.restype = ctypes.c_void_p
exec_def = ctypes.pythonapi.PyModule_ExecDef
exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
exec_def.restype = ctypes.c_int

def foreign():
    other = types.ModuleType(name)
    try:
        exec_def(other, init())
    except BaseException as exc:
        outcome = [type(exc).__name__, str(exc)]
    else:
        outcome = None
    return [outcome, sorted(k for k in vars(other) if not k.startswith("__"))]

def own_names(module):
    return sorted(k for k in vars(module) if not k.startswith("__"))

found = {"foreign_first": foreign()}
a = importlib.util.module_from_spec(spec)
b = importlib.util.module_from_spec(spec)
found["same_before_body"] = a is b
found["foreign_before_body"] = foreign()
sys.modules[full] = a
spec.loader.exec_module(a)
names = own_names(a)
found["has_names"] = len(names) > 5
setattr(a, names[0], "kept")
spec.loader.exec_module(b)
found["body_ran_once"] = getattr(a, names[0]) == "kept"
found["foreign_after_body"] = foreign()
found["create_after_body"] = importlib.util.module_from_spec(spec) is a
del sys.modules[full]
found["import_gives_it"] = importlib.import_module(full) is a
print(json.dumps(found))
"""


@pytest.mark.parametrize("name", ["timecode", "splash"])
def test_one_object_and_a_body_for_it_alone(tmp_path, name):
    refused = [
        [
            "RuntimeError",
            f"Module '{name}' has already been imported. Re-initialisation is not supported.",
        ],
        [],
    ]
    assert run_fresh(SCRIPT, tmp_path, name) == {
        "foreign_first": refused,
        "same_before_body": True,
        "foreign_before_body": refused,
        "has_names": True,
        "body_ran_once": True,
        "foreign_after_body": refused,
        "create_after_body": True,
        "import_gives_it": True,
    }
