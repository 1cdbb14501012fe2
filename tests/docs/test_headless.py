"""The README's way to a first use without a display: its splash example runs
as its commands give it, offscreen and under xvfb-run, and its lists of
Debian packages hold every system library that Qt's libraries and platform
plugins load directly."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")


def fenced(language):
    return re.findall(rf"^```{language}\n(.*?)^```", README, re.S | re.M)


def headless_commands():
    block = next(b for b in fenced("sh") if "example.py" in b)
    return [line.split("#")[0].strip() for line in block.splitlines() if line.strip()]


@pytest.mark.parametrize("command", headless_commands())
def test_splash_example_runs_without_a_display(tmp_path, command):
    example = next(b for b in fenced("python") if "vadid.splash" in b)
    (tmp_path / "example.py").write_text(example, encoding="utf-8")
    words = command.split()
    if shutil.which(words[0]) is None and "=" not in words[0]:
        pytest.skip(f"{words[0]} is not installed")
    words = [sys.executable if w == "python" else w for w in words]
    env = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
    # A leading VAR=value is the shell's assignment for the command.
    while "=" in words[0]:
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    if words[0] == "xvfb-run":
        words[1:1] = ["--auto-servernum"]
    proc = subprocess.run(words, cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "card.png").stat().st_size > 0


# Present on every Debian and Ubuntu system where Python runs.
BASE_SYSTEM = {"libc6", "libstdc++6", "libgcc-s1", "zlib1g", "libzstd1"}


def listed_packages():
    """The packages of each apt-get line, in order: offscreen, then xcb."""
    return [set(line.split()[3:]) for block in fenced("sh") for line in block.splitlines()
            if line.startswith("sudo apt-get install ")]


def direct_needs(path):
    """The system libraries a shared object loads directly, resolved by ldd."""
    found = {}
    for line in subprocess.run(["ldd", path], capture_output=True, text=True).stdout.splitlines():
        m = re.match(r"\s*(\S+) => (/\S+)", line)
        if m:
            found[m[1]] = m[2]
    needed = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    names = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", needed)
    return {name: found.get(name) for name in names}


def owner(path):
    proc = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
    if proc.returncode != 0:
        proc = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    return proc.stdout.split(":")[0].strip() or None


def test_listed_packages_cover_what_qt_loads():
    if shutil.which("dpkg") is None or shutil.which("readelf") is None:
        pytest.skip("needs dpkg and readelf (a Debian or Ubuntu machine)")
    pyside = pathlib.Path(pytest.importorskip("PySide6").__file__).parent / "Qt"
    offscreen, xcb = listed_packages()
    # The offscreen platform needs the first list only, the xcb one both.
    objects = {pyside / "lib" / f"libQt6{name}.so.6": offscreen for name in ("Core", "Gui", "Widgets")}
    objects[pyside / "plugins" / "platforms" / "libqoffscreen.so"] = offscreen
    objects[pyside / "lib" / "libQt6XcbQpa.so.6"] = offscreen | xcb
    objects[pyside / "plugins" / "platforms" / "libqxcb.so"] = offscreen | xcb
    missing = []
    for obj, listed in objects.items():
        listed = listed | BASE_SYSTEM
        for name, path in direct_needs(obj).items():
            if name.startswith("ld-linux") or (path and path.startswith(str(pyside.parent))):
                continue  # the loader; what the wheel carries (Qt, ICU)
            package = path and owner(path)
            if package is None:
                missing.append(f"{obj.name}: {name} (not found or not from a package)")
            elif package.removesuffix("t64") not in listed:
                missing.append(f"{obj.name}: {name} from {package}")
    assert not missing, missing
