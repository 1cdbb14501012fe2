"""The examples of docs/api.md hold for the installed package: its python
blocks run in order, then its >>> sessions give the results shown."""

import os
import pathlib
import subprocess
import sys
import textwrap

API = pathlib.Path(__file__).resolve().parents[2] / "docs" / "api.md"

RUNNER = textwrap.dedent(
    r"""
    import doctest, re, sys

    path = sys.argv[1]
    text = open(path, encoding="utf-8").read()


    def fenced(language):
        return re.findall(rf"^```{language}\n(.*?)^```", text, re.S | re.M)

    blocks, sessions = fenced("python"), fenced("pycon")
    assert blocks and sessions
    namespace = {"__name__": "__main__"}
    for i, block in enumerate(blocks, 1):
        exec(compile(block, f"{path}, python block {i}", "exec"), namespace)
    # The >>> sessions run after the blocks, in the Qt application they made,
    # one after the other in one namespace.
    test = doctest.DocTestParser().get_doctest("\n".join(sessions), {}, "api.md", path, 0)
    runner = doctest.DocTestRunner()
    runner.run(test)
    failed, tried = runner.summarize(verbose=False)
    print(f"{len(blocks)} blocks, {tried} examples, {failed} failed")
    sys.exit(1 if failed else 0)
    """
)


def test_api_doc_examples(tmp_path):
    proc = subprocess.run(
        [sys.executable, "-c", RUNNER, str(API)],
        cwd=tmp_path,
        env={**os.environ, "QT_QPA_PLATFORM": "offscreen"},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
