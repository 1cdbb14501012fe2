"""The editable install of the contributing guide (uv pip install -e with
rebuild on import): the Python files stay in the source tree, the modules
and their resources come from the build directory, the card has its icon,
and a native source newer than its module is rebuilt when imported."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import time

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


def find_uv():
    return os.environ.get("VADID_UV") or shutil.which("uv")


@pytest.fixture(scope="module")
def editable_env(tmp_path_factory):
    """A copy of the source tree installed in editable mode into a new
    environment, as the contributing guide does it, with this environment's
    build tools and packages (Qt) through a .pth file; returns (source copy,
    interpreter, build directory)."""
    uv = find_uv()
    if uv is None:
        pytest.skip("uv is not installed (the scripts bring it)")
    try:
        import scikit_build_core  # noqa: F401
    except ImportError:
        pytest.skip("no build tools in this environment")
    tmp_path = tmp_path_factory.mktemp("editable")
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

    build = source / "build" / "editable"
    env = dict(os.environ)
    env.pop("SKBUILD_BUILD_DIR", None)  # the scripts' build directory
    proc = subprocess.run(
        [uv, "pip", "install", "--python", python, "--no-deps", "--no-build-isolation",
         "-Ceditable.rebuild=true", f"-Cbuild-dir={build}", "--editable", source],
        capture_output=True, text=True, env=env, timeout=600,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return source, python, build


def test_editable_install_paints_the_icon(editable_env, tmp_path, card, splash, monkeypatch):
    source, python, build = editable_env
    out = tmp_path / "card.png"
    proc = subprocess.run(
        [python, "-c", RENDER, out], capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert proc.returncode == 0, proc.stderr
    found = json.loads(proc.stdout.splitlines()[-1])
    # Python from the source copy, the module from the build directory, the icon beside it.
    assert pathlib.Path(found["package"]).is_relative_to(source / "src" / "vadid")
    assert pathlib.Path(found["module"]).is_relative_to(build)
    assert found["icon_path"] == os.path.join(os.path.dirname(found["module"]), "resources", "icon.png")
    assert found["icon_exists"] is True

    image = QImage(str(out))
    assert card(1.0).shows_same(image)
    monkeypatch.setattr(splash, "ICON_PATH", str(tmp_path / "missing.png"))
    assert not card(1.0).shows_same(image)


def test_import_rebuilds_after_a_native_edit(editable_env, tmp_path):
    source, python, build = editable_env
    show = "import vadid.timecode as m; print(m.__file__)"

    def module_after_import():
        proc = subprocess.run(
            [python, "-c", show], capture_output=True, text=True, cwd=tmp_path, timeout=300,
        )
        assert proc.returncode == 0, proc.stderr
        return pathlib.Path(proc.stdout.splitlines()[-1])  # after the rebuild's report

    module = module_after_import()
    built = module.stat().st_mtime_ns
    assert module_after_import().stat().st_mtime_ns == built  # nothing to do: nothing rebuilt
    edited = source / "native" / "timecode" / "module.cpp"
    later = time.time() + 2
    os.utime(edited, (later, later))
    assert module_after_import().stat().st_mtime_ns > built
