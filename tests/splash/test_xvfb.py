"""The splash window on a real X server: shown, mapped and exposed at the
card's size.

The server is pytest-xvfb's, started for the session (1280x1024, depth 24:
see pyproject.toml); Qt itself runs offscreen in the rest of the suite, so
this test asks for the xcb platform in a fresh interpreter."""

import pytest


@pytest.fixture
def x_display(xvfb):
    """The DISPLAY value of the session's Xvfb server."""
    if xvfb is None:
        pytest.skip("Xvfb is not installed")
    return f":{xvfb.display}"


SHOW = """
import json, shutil, subprocess, time
from PySide6.QtWidgets import QApplication
import vadid.splash as m

app = QApplication([])
w = m.SplashScreen()
hidden_before = not w.isVisible()
w.show()
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    app.processEvents()
    handle = w.windowHandle()
    if w.isVisible() and handle is not None and handle.isExposed():
        break
    time.sleep(0.01)
handle = w.windowHandle()
found = {
    "platform": app.platformName(),
    "hidden_before": hidden_before,
    "visible": w.isVisible(),
    "exposed": handle is not None and handle.isExposed(),
    "size": [w.width(), w.height()],
    "window_size": [handle.width(), handle.height()] if handle else None,
    "ratio": w.devicePixelRatioF(),
    "pixmap": [w.pixmap().width(), w.pixmap().height(), w.pixmap().devicePixelRatio()],
    "frameless": bool(handle.flags() & m.Qt.WindowType.FramelessWindowHint) if handle else None,
    "xwininfo": None,
}
tool = shutil.which("xwininfo")
if tool:
    found["xwininfo"] = subprocess.run(
        [tool, "-id", str(int(w.winId()))], capture_output=True, text=True, timeout=30
    ).stdout
w.close()
print(json.dumps(found))
"""


def test_splash_on_x_server(run_fresh, x_display):
    found = run_fresh(SHOW, env={"DISPLAY": x_display, "QT_QPA_PLATFORM": "xcb"})
    assert found["platform"] == "xcb"
    assert found["hidden_before"] is True
    assert found["visible"] is True and found["exposed"] is True
    assert found["size"] == [560, 300]
    assert found["window_size"] == [560, 300]
    assert found["frameless"] is True
    ratio = max(found["ratio"], 1.0)
    assert found["pixmap"] == [int(560 * ratio), int(300 * ratio), ratio]
    info = found["xwininfo"]
    if info is None:
        return
    fields = dict(
        line.strip().split(": ", 1) for line in info.splitlines() if ": " in line.strip()
    )
    assert fields["Map State"] == "IsViewable"
    assert (int(fields["Width"]), int(fields["Height"])) == (560, 300)
    # A translucent window gets a visual with an alpha channel.
    assert fields["Depth"] == "32"
