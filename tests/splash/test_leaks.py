"""Repeated calls hold on to nothing: the interpreter's count of allocated
blocks stays flat once caches and free lists have filled."""

import gc
import sys

import pytest
from PySide6.QtCore import QCoreApplication, QEvent
from PySide6.QtGui import QFont

ROUND = 100
# Rounds end as soon as two in a row are quiet; the limit only bounds a
# run in which Qt keeps allocating in bursts (seen under the sanitizers).
ROUNDS = 30
# Far below one block per call: a call that keeps even one object grows every
# round by at least ROUND blocks.
SLACK = 20


def growth_settles(action):
    """Runs action in rounds until two rounds in a row leave the block count
    within SLACK; returns the growth of every round run."""
    for _ in range(10):
        action()
    growth = []
    for _ in range(ROUNDS):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(ROUND):
            action()
        gc.collect()
        growth.append(sys.getallocatedblocks() - before)
        if len(growth) >= 2 and max(growth[-2:]) <= SLACK:
            break
    return growth


def flush_deleted(app):
    QCoreApplication.sendPostedEvents(None, QEvent.Type.DeferredDelete)
    app.processEvents()


class Failing:
    def __format__(self, format_spec):
        raise LookupError("no version")


def cases(splash, qapp, monkeypatch):
    def render():
        splash.render_splash(1.0)

    def render_keyword():
        splash.render_splash(dpr=1.0)

    def font():
        splash._font(14, QFont.Weight.Medium, italic=True)

    def window():
        w = splash.SplashScreen()
        w.close()
        w.deleteLater()
        flush_deleted(qapp)

    def binding_errors():
        for call, args, kwargs in [
            (splash.render_splash, (1.0, 2.0), {}),
            (splash.render_splash, (), {"scale": 1.0}),
            (splash.render_splash, (1.0,), {"dpr": 1.0}),
            (splash._font, (), {}),
            (splash._font, (12,), {"size": 12}),
            (splash.SplashScreen, (1,), {}),
            (splash.SplashScreen, (), {"x": 1}),
        ]:
            try:
                call(*args, **kwargs)
            except TypeError:
                pass

    def failing_render():
        # Fails late, at the version line, with the painter open.
        monkeypatch.setattr(splash, "__version__", Failing())
        try:
            splash.render_splash(1.0)
        except LookupError:
            pass
        finally:
            monkeypatch.undo()

    def failing_window():
        monkeypatch.delattr(splash, "render_splash")
        try:
            splash.SplashScreen()
        except NameError:
            pass
        finally:
            monkeypatch.undo()

    return {
        "render_splash": render,
        "render_splash by keyword": render_keyword,
        "_font": font,
        "SplashScreen": window,
        "binding errors": binding_errors,
        "failing render_splash": failing_render,
        "failing SplashScreen": failing_window,
    }


CASES = [
    "render_splash",
    "render_splash by keyword",
    "_font",
    "SplashScreen",
    "binding errors",
    "failing render_splash",
    "failing SplashScreen",
]


@pytest.mark.parametrize("case", CASES)
def test_no_growth(splash, qapp, monkeypatch, case):
    action = cases(splash, qapp, monkeypatch)[case]
    growth = growth_settles(action)
    assert max(growth[-2:]) <= SLACK, growth
    flush_deleted(qapp)
