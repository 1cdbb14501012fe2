"""The package as type checkers see it: the stubs installed beside the
modules agree with them (mypy's stubtest), the typed host examples (one
with the rates as the application has them: int, float, Fraction, text)
pass mypy --strict and pyright in strict mode, and stubgen can read the
modules.

The checkers come with the "test" extra of the package. Without them these
tests are skipped, except under CI, where a missing checker is a failure."""

import importlib.resources
import importlib.util
import json
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
EXAMPLES = ROOT / "docs" / "examples"
HOSTS = [EXAMPLES / "host.py", EXAMPLES / "rates.py"]
ALLOWLIST = HERE / "stubtest-allowlist.txt"
MODULES = ["vadid.timecode", "vadid.splash"]


def need(module):
    """Stops the test when the checker `module` is not installed."""
    if importlib.util.find_spec(module) is None:
        message = f"{module} is not installed (pip install '.[test]')"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)


def run(args, cwd):
    """A checker's run in `cwd`, outside the source tree, so that only the
    installed package is seen; fails the test with its output unless it exits 0."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("MYPYPATH", None)
    proc = subprocess.run(
        [sys.executable, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=300
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


def test_stubs_are_installed_with_the_package():
    package = importlib.resources.files("vadid")
    for name in ("py.typed", "timecode.pyi", "splash.pyi"):
        assert package.joinpath(name).is_file(), name


def test_stubtest(tmp_path):
    need("mypy")
    run(["-m", "mypy.stubtest", *MODULES, "--allowlist", str(ALLOWLIST)], tmp_path)


@pytest.mark.parametrize("host", HOSTS, ids=lambda path: path.name)
def test_host_example_passes_mypy_strict(tmp_path, host):
    need("mypy")
    cache = str(tmp_path / "cache")
    out = run(["-m", "mypy", "--strict", "--cache-dir", cache, str(host)], tmp_path)
    assert out.splitlines() == ["Success: no issues found in 1 source file"]


# Every kind of rate Timecode takes, then one it refuses (its line is the last).
RATE_KINDS = """
import numbers
from decimal import Decimal
from fractions import Fraction

from vadid.timecode import Timecode


class Ratio(numbers.Rational):  # abstract: only its type is used
    pass


def labels(rational: numbers.Rational, ratio: Ratio, decimal: Decimal, text: str, flag: bool) -> list[str]:
    return [Timecode(rational)(0), Timecode(ratio)(0), Timecode(decimal)(0), Timecode(text)(0),
            Timecode(flag)(0), Timecode(Fraction(30000, 1001))(0), Timecode(25)(0), Timecode(29.97)(0)]


Timecode(b"30")
"""


def test_every_rate_kind_type_checks_and_a_refused_one_has_no_note(tmp_path):
    need("mypy")
    (tmp_path / "kinds.py").write_text(RATE_KINDS)
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "kinds.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    last = len(RATE_KINDS.splitlines())
    # One error, for the refused rate's line, and no note (mypy adds its notes
    # on the "numbers" types to an error that names one).
    assert [line.split(": ")[:2] for line in proc.stdout.splitlines()[:-1]] == [[f"kinds.py:{last}", "error"]]


@pytest.mark.parametrize("host", HOSTS, ids=lambda path: path.name)
def test_host_example_passes_pyright_strict(tmp_path, host):
    need("basedpyright")
    config = tmp_path / "pyrightconfig.json"
    # Under an editable install the stubs stay in src/ while the modules are
    # found by an import hook that pyright does not run: it would report the
    # stubs' modules as missing (reportMissingModuleSource). That the modules
    # exist and match the stubs is stubtest's part.
    settings = {"typeCheckingMode": "strict", "include": [str(host)], "reportMissingModuleSource": "none"}
    config.write_text(json.dumps(settings))
    out = run(
        ["-m", "basedpyright", "--outputjson", "-p", str(config), "--pythonpath", sys.executable],
        tmp_path,
    )
    summary = json.loads(out)["summary"]
    assert (summary["filesAnalyzed"], summary["errorCount"], summary["warningCount"]) == (1, 0, 0)


def test_rates_example_runs(tmp_path):
    out = run([str(EXAMPLES / "rates.py")], tmp_path)
    # Each print of the example names its output in a comment.
    expected = [
        line.split("  # ", 1)[1]
        for line in (EXAMPLES / "rates.py").read_text().splitlines()
        if line.lstrip().startswith("print(")
    ]
    assert out.splitlines() == expected


def test_stubgen_reads_the_modules(tmp_path):
    need("mypy")
    # stubgen is compiled and cannot be started with -m.
    start = "import sys; from mypy.stubgen import main; main(sys.argv[1:])"
    modules = [arg for module in MODULES for arg in ("-m", module)]
    run(["-c", start, "-o", str(tmp_path / "out"), *modules], tmp_path)
    for module in MODULES:
        assert (tmp_path / "out" / (module.replace(".", "/") + ".pyi")).is_file()
