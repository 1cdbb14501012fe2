"""The examples of docs/api.md and of the README hold for the installed
package: their python blocks run in order, then their >>> sessions give the
results shown; docs/api.md's sessions also pass under python -m doctest, and
every example that makes a splash or renders the card makes the Qt
application first."""

import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
API = ROOT / "docs" / "api.md"
DOCS = [ROOT / "README.md", API]

RUNNER = textwrap.dedent(
    r"""
    import doctest, re, sys

    path = sys.argv[1]
    text = open(path, encoding="utf-8").read()


    def fenced(language):
        return re.findall(rf"^```{language}\n(.*?)^```", text, re.S | re.M)

    blocks, sessions = fenced("python"), fenced("pycon")
    assert blocks
    namespace = {"__name__": "__main__"}
    for i, block in enumerate(blocks, 1):
        exec(compile(block, f"{path}, python block {i}", "exec"), namespace)
    # The >>> sessions run after the blocks, in the Qt application they made,
    # one after the other in one namespace.
    test = doctest.DocTestParser().get_doctest("\n".join(sessions), {}, path, path, 0)
    runner = doctest.DocTestRunner()
    runner.run(test)
    failed, tried = runner.summarize(verbose=False)
    print(f"{len(blocks)} blocks, {tried} examples, {failed} failed")
    sys.exit(1 if failed else 0)
    """
)


def run(args, cwd):
    return subprocess.run(
        [sys.executable, *args],
        cwd=cwd,
        env={**os.environ, "QT_QPA_PLATFORM": "offscreen"},
        capture_output=True,
        text=True,
        timeout=120,
    )


@pytest.mark.parametrize("doc", DOCS, ids=lambda path: path.name)
def test_doc_examples(tmp_path, doc):
    proc = run(["-c", RUNNER, str(doc)], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_api_doc_sessions_under_doctest(tmp_path):
    # As a reader runs them: the sessions alone, the closing fences not
    # taken for output.
    proc = run(["-m", "doctest", str(API)], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


@pytest.mark.parametrize("doc", DOCS, ids=lambda path: path.name)
def test_every_splash_example_makes_the_application_first(doc):
    # Without it, Qt ends the reader's interpreter at the first pixmap.
    examples = re.findall(r"^```(?:python|pycon)\n(.*?)^```", doc.read_text(encoding="utf-8"), re.S | re.M)
    for example in examples:
        if "vadid.splash" in example:
            assert "QApplication(" in example, example
            calls = [example.index(call) for call in ("SplashScreen(", "render_splash(") if call in example]
            assert example.index("QApplication(") < min(calls, default=len(example)), example

