"""Source rules of the native modules that the compiler cannot check.

Module code (native/timecode and native/splash, every folder below them)
owns references only through the shared layer's Ref/Pinned types: it takes
a reference with Ref::borrow and hands one out with release(), never with
the C API's own counting. No native code throws. (Function objects are
opaque to module code: the compiler keeps their fields out of reach.)
"""

import pathlib
import re

import pytest

NATIVE = pathlib.Path(__file__).resolve().parents[2] / "native"
SOURCE = "*.[ch]pp"
MODULE_SOURCES = sorted((NATIVE / "timecode").rglob(SOURCE)) + sorted((NATIVE / "splash").rglob(SOURCE))
ALL_SOURCES = sorted(NATIVE.rglob(SOURCE))

# Raw reference counting: the macros and functions that take or drop a reference.
RAW_COUNTS = re.compile(r"\bPy_(?:X?DECREF|X?INCREF|CLEAR|X?SETREF|X?NewRef)\b")


def code_of(text):
    """The source without comments and string literals."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', text)


def module_name(path):
    return str(path.relative_to(NATIVE))


def test_module_sources_cover_every_module_folder():
    folders = {p.parent for p in MODULE_SOURCES}
    assert NATIVE / "timecode" / "shortcuts" in folders
    assert NATIVE / "splash" in folders
    assert set(ALL_SOURCES) - set(MODULE_SOURCES) == set(sorted((NATIVE / "core").rglob(SOURCE)))


@pytest.mark.parametrize("line", [
    "Py_INCREF(x);", "Py_XINCREF(x);", "Py_DECREF(x);", "Py_XDECREF(x);", "Py_CLEAR(x);",
    "Py_SETREF(a, b);", "Py_XSETREF(a, b);", "a = Py_NewRef(b);", "a = Py_XNewRef(b);",
])
def test_raw_counts_are_found(line):
    assert RAW_COUNTS.findall(code_of(line))
    assert not RAW_COUNTS.findall(code_of(f"// {line}\nx = \"{line}\";"))


@pytest.mark.parametrize("path", MODULE_SOURCES, ids=module_name)
def test_module_code_keeps_no_manual_reference_counts(path):
    found = RAW_COUNTS.findall(code_of(path.read_text()))
    assert not found, f"{module_name(path)}: raw reference counting {sorted(set(found))}"


@pytest.mark.parametrize("path", ALL_SOURCES, ids=module_name)
def test_no_cpp_exceptions(path):
    assert not re.findall(r"\b(?:throw|try|catch)\b", code_of(path.read_text())), module_name(path)
