"""Without the application object Qt needs, a pixmap or a widget ends the
process in Qt. The card and the window raise RuntimeError with Qt's own text
instead, and the host goes on. Each state in a fresh interpreter: the
application object is once per process."""

import helpers
import pytest

PIXMAP = "QPixmap: Must construct a QGuiApplication before a QPixmap"
WIDGET = "QWidget: Must construct a QApplication before a QWidget"

STATE = """
import gc, json, sys
from PySide6.QtCore import QCoreApplication
from PySide6.QtGui import QGuiApplication
from PySide6.QtWidgets import QApplication

state = sys.argv[1]
if state == "core application only":
    app = QCoreApplication([])
elif state == "gui application only":
    app = QGuiApplication([])
elif state == "application destroyed":
    app = QApplication([])
    app.shutdown()
    del app
    gc.collect()

from vadid import splash

made = []


def stand_in(*args):
    made.append(args)
    raise LookupError("a stand-in's own error")


found = {}
for what, call in [("render", lambda: splash.render_splash(1.0)),
                   ("window", lambda: splash.SplashScreen()),
                   ("again", lambda: splash.render_splash(1.0))]:
    try:
        found[what] = ["returned", type(call()).__name__]
    except Exception as exc:
        found[what] = [type(exc).__name__, str(exc)]
# A stand-in for QPixmap is the host's business: it is called as it is.
splash.QPixmap = stand_in
try:
    splash.render_splash(1)
except LookupError as exc:
    found["stand-in"] = [str(exc), made]
print(json.dumps(found))
"""


@pytest.mark.parametrize("state", ["no application", "core application only",
                                   "application destroyed", "gui application only"])
def test_no_application_raises_instead_of_ending_the_process(tmp_path, state):
    found = helpers.run_fresh(STATE, tmp_path, state, env={"QT_QPA_PLATFORM": "offscreen"})
    if state == "gui application only":
        assert found["render"] == found["again"] == ["returned", "QPixmap"]
        assert found["window"] == ["RuntimeError", WIDGET]
    else:
        assert found["render"] == found["window"] == found["again"] == ["RuntimeError", PIXMAP]
    assert found["stand-in"] == ["a stand-in's own error", [[560, 300]]]
