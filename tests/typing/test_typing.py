"""The package as type checkers see it: the stubs installed beside the
modules agree with them (mypy's stubtest), the typed host example passes
mypy --strict and pyright in strict mode, and stubgen can read the modules.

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
HOST = ROOT / "docs" / "examples" / "host.py"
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


def test_host_example_passes_mypy_strict(tmp_path):
    need("mypy")
    cache = str(tmp_path / "cache")
    out = run(["-m", "mypy", "--strict", "--cache-dir", cache, str(HOST)], tmp_path)
    assert "no issues found in 1 source file" in out


def test_host_example_passes_pyright_strict(tmp_path):
    need("basedpyright")
    config = tmp_path / "pyrightconfig.json"
    config.write_text(json.dumps({"typeCheckingMode": "strict", "include": [str(HOST)]}))
    out = run(
        ["-m", "basedpyright", "--outputjson", "-p", str(config), "--pythonpath", sys.executable],
        tmp_path,
    )
    summary = json.loads(out)["summary"]
    assert (summary["filesAnalyzed"], summary["errorCount"], summary["warningCount"]) == (1, 0, 0)


def test_stubgen_reads_the_modules(tmp_path):
    need("mypy")
    # stubgen is compiled and cannot be started with -m.
    start = "import sys; from mypy.stubgen import main; main(sys.argv[1:])"
    modules = [arg for module in MODULES for arg in ("-m", module)]
    run(["-c", start, "-o", str(tmp_path / "out"), *modules], tmp_path)
    for module in MODULES:
        assert (tmp_path / "out" / (module.replace(".", "/") + ".pyi")).is_file()
