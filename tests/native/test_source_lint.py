"""Source rules of the native modules that the compiler cannot check.

Module code owns references only through the shared layer's Ref/Pinned
types, and no native code throws. (Function objects are opaque to module
code: the compiler keeps their fields out of reach.)
"""

import pathlib
import re

import pytest

NATIVE = pathlib.Path(__file__).resolve().parents[2] / "native"
MODULE_SOURCES = sorted((NATIVE / "timecode").glob("*.[ch]pp")) + sorted((NATIVE / "splash").glob("*.[ch]pp"))
ALL_SOURCES = MODULE_SOURCES + sorted((NATIVE / "core").glob("*.[ch]pp"))


def code_of(path):
    """The source without comments and string literals."""
    text = path.read_text()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', text)


@pytest.mark.parametrize("path", MODULE_SOURCES, ids=lambda p: p.name)
def test_module_code_keeps_no_manual_reference_counts(path):
    found = re.findall(r"\bPy_(?:X?DECREF|X?INCREF|CLEAR|X?SETREF)\b", code_of(path))
    assert not found, f"{path.name}: raw reference counting {sorted(set(found))}"


@pytest.mark.parametrize("path", ALL_SOURCES, ids=lambda p: p.name)
def test_no_cpp_exceptions(path):
    assert not re.findall(r"\b(?:throw|try|catch)\b", code_of(path)), path.name
