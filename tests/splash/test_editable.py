"""An editable install (pip install -e) paints the card with its icon: the
Python files stay in the source tree, the modules and their resources are
installed."""

import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest
from PySide6.QtGui import QImage

ROOT = pathlib.Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.build

RENDER = """
import json, os, sys
from PySide6.QtWidgets import QApplication
import vadid, vadid.splash as m

app = QApplication([])
m.render_splash(1.0).save(sys.argv[1], "PNG")
print(json.dumps({
    "package": vadid.__file__,
    "module": m.__file__,
    "icon_path": m.ICON_PATH,
    "icon_exists": os.path.isfile(m.ICON_PATH),
}))
"""


@pytest.fixture
def editable_env(tmp_path):
    """A copy of the source tree installed in editable mode into a new
    environment, built without isolation with this environment's build tools
    and given this environment's packages (Qt) through a .pth file; returns
    (source copy, interpreter)."""
    if importlib.util.find_spec("scikit_build_core") is None:
        pytest.skip("no build tools in this environment")
    source = tmp_path / "source"
    shutil.copytree(
        ROOT,
        source,
        ignore=shutil.ignore_patterns(".git", ".venv*", "build", "dist", "__pycache__", ".pytest_cache"),
    )
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True)
    python = venv / "bin" / "python"
    site = subprocess.run(
        [python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
        check=True, capture_output=True, text=True,
    ).stdout.strip()
    pathlib.Path(site, "outer.pth").write_text(sysconfig.get_paths()["purelib"] + "\n")

    env = dict(os.environ)
    env.pop("SKBUILD_BUILD_DIR", None)  # the scripts' build directory: a fresh one here
    proc = subprocess.run(
        [python, "-m", "pip", "--no-input", "install", "--no-deps", "--no-build-isolation",
         "--editable", source],
        capture_output=True, text=True, env=env, timeout=600,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return source, python


def test_editable_install_paints_the_icon(editable_env, tmp_path, card, splash, monkeypatch):
    source, python = editable_env
    out = tmp_path / "card.png"
    proc = subprocess.run(
        [python, "-c", RENDER, out], capture_output=True, text=True, cwd=tmp_path, timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    found = json.loads(proc.stdout.splitlines()[-1])
    # Python from the source copy, the module from the environment, the icon beside it.
    assert pathlib.Path(found["package"]).is_relative_to(source / "src" / "vadid")
    assert pathlib.Path(found["module"]).is_relative_to(python.parents[1])
    assert found["icon_path"] == os.path.join(os.path.dirname(found["module"]), "resources", "icon.png")
    assert found["icon_exists"] is True

    image = QImage(str(out))
    assert card(1.0).shows_same(image)
    monkeypatch.setattr(splash, "ICON_PATH", str(tmp_path / "missing.png"))
    assert not card(1.0).shows_same(image)
