"""The arithmetic kernels of vadid.timecode compiled on their own, with the
compiler's overflow builtins and 128-bit products and with the portable forms
other compilers get, against the plain-Python reading of the module."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest
import reference

HERE = pathlib.Path(__file__).resolve().parent
NATIVE = HERE.parents[1] / "native"
REF = reference.fresh()

COUNTS = [0, 1, 1799, 1800, 17982, 17984, 2589407, 2589408, 2**32 - 1, 2**32, 2**40 + 7, 2**62, 2**64 - 1]
RATES = [1, 24, 25, 29, 30, 50, 60, 120, 49710, 49711, 2**20, 2**32]
TEXTS = [
    "01:00:00;00", "23:59:59:29", "00:10:00.00", " 1:2:3,4 ", "99:99:99:99", "01:00:00", "1:2:3:4:5",
    "1e3:00:00:00", "65535:59:59;29", "65536:00:00:00",
    "2562047788015215:30:07:00", "2562047788015216:00:00;00", "000000000000000000001:00:00:00",
    "9" * 19 + ":59:59;29", "1" + "0" * 19 + ":00:00;00", "99999999999999999999:00:00:00",
    "9" * 38 + ":99:99;99", "00:00:00:" + "9" * 38, "9" * 39 + ":00:00:00",
    "12345678901234567890:12345678901234567890:1:1",
    "1" * 34 + ":00:00;00", "9" * 35 + ":59:59;29", "0" * 39 + "1:00:00:00", "7" * 60 + ":1:2,3",
    "1:" + "9" * 100 + ":2:3", "9" * 640 + ":99:99;99", "9" * 641 + ":00:00:00", "1" * 640 + ":2:3",
]
TEXT_RATES = [1, 25, 30, 60, 2**40, 2**47, 2**62, 2**63 - 1, -25, 0]


def compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return name
    return None


@pytest.fixture(scope="module", params=["builtins", "portable"])
def kernels(request, tmp_path_factory):
    cxx = compiler()
    if cxx is None:
        pytest.skip("no C++ compiler to build the kernel check")
    exe = tmp_path_factory.mktemp("kernels") / f"check-{request.param}"
    flags = ["-DVADID_PORTABLE_KERNELS"] if request.param == "portable" else []
    subprocess.run([cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", *flags,
                    "-I", str(NATIVE), str(HERE / "kernels_check.cpp"), "-o", str(exe)], check=True)

    def run(commands):
        out = subprocess.run([str(exe)], input="\n".join(commands) + "\n", capture_output=True,
                             text=True, check=True).stdout
        return out.splitlines()

    return run


def test_fields_are_the_reference_text(kernels):
    cases = [(n, rate, drop) for n in COUNTS for rate in RATES for drop in (0, 1)]
    got = kernels([f"fields {n} {rate} {drop}" for n, rate, drop in cases])
    for (n, rate, drop), line in zip(cases, got):
        text = REF.frames_to_tc(n, rate, bool(drop))
        expected = [int(x) for x in text.replace(";", ":").split(":")]
        assert [int(x) for x in line.split()] == expected, (n, rate, drop)


def answered_by_kernels(text):
    """Whether the kernels count `text` themselves: fields of plain ASCII
    digits, at most 640 each (int() converts those whatever its limit).
    Everything else is left to the general path."""
    fields = re.split("[:;.,]", text.strip())
    return all(f.isascii() and f.isdigit() and len(f) <= 640 for f in fields)


def test_counts_are_the_reference_count(kernels):
    cases = [(text, rate) for text in TEXTS for rate in TEXT_RATES]
    got = kernels([f"count {text.strip()} {rate} {REF._drop_count(rate)}" for text, rate in cases])
    for (text, rate), line in zip(cases, got):
        if not answered_by_kernels(text):
            expected = "general"
        else:
            try:
                expected = str(REF.tc_to_frames(text.strip(), rate))
            except ValueError:
                expected = "bad"
        assert line == expected, (text, rate)
