"""The README's exit statuses of python -m vadid: each example command of its
table, run by the shell as written, ends with the status of its row, and a
failure writes one line on standard error (nothing for 0 and 141)."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")


def examples():
    """(status, command) for each example of the table's rows."""
    table = README[README.index("| Status | When | For example |"):].split("\n\n")[0]
    found = []
    for line in table.splitlines()[2:]:
        # Cells end at a | that is not escaped; \| is a | inside a cell.
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]
        found += [(int(cells[0]), code.replace("\\|", "|")) for code in re.findall(r"`([^`]+)`", cells[-1])]
    return found


def test_the_table_has_every_status():
    assert sorted({status for status, _ in examples()}) == [0, 1, 2, 141]


@pytest.mark.parametrize("status, command", examples(), ids=[command for _, command in examples()])
def test_example_gives_its_status(tmp_path, status, command):
    env = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
    env["VADID_TEST_PYTHON"] = sys.executable
    # `python` is the interpreter under test; the status is the first
    # command's, as for a pipeline's first command.
    script = f'python() {{ "$VADID_TEST_PYTHON" "$@"; }}\n{command}\nexit "${{PIPESTATUS[0]}}"\n'
    proc = subprocess.run(["bash", "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == status, proc.stderr
    assert len(proc.stderr.splitlines()) == (0 if status in (0, 141) else 1), proc.stderr
