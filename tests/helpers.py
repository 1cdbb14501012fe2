"""Helpers shared by the test folders."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap

_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [
    ctypes.py_object,
    ctypes.POINTER(ctypes.py_object),
    ctypes.c_size_t,
    ctypes.py_object,
]


def vectorcall(fn, args, kwnames):
    """fn called through PyObject_Vectorcall; the last len(kwnames) args are the
    values of the keywords named by kwnames, which may be any objects."""
    stack = (ctypes.py_object * len(args))(*args)
    return _vectorcall(fn, stack, len(args) - len(kwnames), kwnames)


def non_string_keyword(fn, *args):
    """fn(*args) with one more keyword, whose name is the int 1."""
    return vectorcall(fn, args + (0,), (1,))


def run_fresh(code, cwd, *args, env=None, timeout=120):
    """Run code in a new interpreter with cwd as working directory and args as
    its arguments; the code prints one JSON document as its last line, which
    is returned."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
        cwd=cwd,
        env=full_env,
    )
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


# The qualified names of the Python functions a call runs, for scripts run
# in an interpreter of their own.
PYTHON_CALLS_OF = """
import sys

def python_calls(fn, *args):
    seen = []

    def profile(frame, event, arg):
        if event == "call":
            seen.append(frame.f_code.co_qualname)

    sys.setprofile(profile)
    try:
        fn(*args)
    finally:
        sys.setprofile(None)
    return seen
"""

# What a call gives, as JSON can carry it, for scripts run in an interpreter
# of their own: its result's repr, or the exception's type name and text.
OUTCOME_OF = """
def outcome(call):
    try:
        return repr(call())
    except Exception as exc:
        return [type(exc).__name__, str(exc)]
"""
