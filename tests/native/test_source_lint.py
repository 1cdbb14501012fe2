"""Source rules of the native modules that the compiler cannot check.

Module code owns references only through the shared layer's Ref/Pinned
types, uses function objects only through their interface, never throws,
and brackets every painter save with a restore.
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


# Fields of the function object that only the shared layer touches; module
# code asks the object (global(), namespace_dict(), defining_class()).
FUNCTION_FIELDS = ("globals", "builtins", "klass", "spec", "params", "kwdefaults", "weakrefs", "vectorcall")


@pytest.mark.parametrize("path", MODULE_SOURCES, ids=lambda p: p.name)
def test_module_code_uses_functions_through_their_interface(path):
    code = code_of(path)
    fields = re.findall(rf"(?:\.|->)\s*({'|'.join(FUNCTION_FIELDS)})\b(?!\s*\()", code)
    assert not fields, f"{path.name}: reads function fields {sorted(set(fields))}"
    # A body takes its parameters by name, never as an argument array.
    assert not re.findall(r"\bArgs\b|\bargs\s*\[", code), f"{path.name}: parameters read by index"


@pytest.mark.parametrize("path", ALL_SOURCES, ids=lambda p: p.name)
def test_no_cpp_exceptions(path):
    assert not re.findall(r"\b(?:throw|try|catch)\b", code_of(path)), path.name


def test_painter_state_saved_and_restored_in_pairs():
    code = code_of(NATIVE / "splash" / "splash.cpp")
    assert code.count("kSave)") == code.count("kRestore)") == 1


def test_sources_exist():
    assert MODULE_SOURCES and (NATIVE / "core" / "ref.hpp").exists()
