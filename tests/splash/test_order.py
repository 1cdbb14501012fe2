"""What a host object sees the module do, and in which order: the module and
reference.py, its plain-Python reading, run the same call with recording
stand-ins in place of the Qt names, and their logs must match whole, as must
their results or exceptions."""

import pytest
import recording
from PySide6.QtGui import QPixmap
from PySide6.QtWidgets import QSplashScreen
from recording import Log

QT_NAMES = ("QPixmap", "QPainter", "Qt", "QColor", "QRectF", "QLinearGradient", "QPainterPath",
            "QFont", "QGuiApplication")


def observe(module, patch, names, call, removed):
    """(log, outcome) of call(module, log), with a stand-in for each Qt name
    and names(log) bound in the module, and the names in `removed` deleted."""
    log = Log()
    for name in QT_NAMES:
        patch.setattr(module, name, log.stand_in(name))
    for name, value in names(log).items():
        patch.setattr(module, name, value)
    for name in removed:
        patch.delattr(module, name)
    try:
        outcome = ("returned", recording.plain(call(module, log)))
    except Exception as exc:
        outcome = ("raised", type(exc), str(exc))
    return log, outcome


@pytest.fixture
def same_as_reference(splash, reference, monkeypatch):
    def check(names, call, removed=()):
        with monkeypatch.context() as m:
            native_log, native = observe(splash, m, names, call, removed)
        reference_log, expected = observe(reference, monkeypatch, names, call, removed)
        assert native_log == reference_log
        assert native == expected
        return native_log

    return check


def card_names(**more):
    """The card's own names as recorders, and `more` (a function of the log each)."""

    def names(log):
        found = {"WIDTH": log.int(560, "WIDTH"), "HEIGHT": log.int(300, "HEIGHT"),
                 "ACCENT": log.stand_in("ACCENT"), "ICON_PATH": "icon.png",
                 "__version__": log.stand_in("__version__")}
        found.update({name: make(log) for name, make in more.items()})
        return found

    return names


def stand_in(name, **returns):
    return lambda log: log.stand_in(name, returns=returns)


# (names, call, removed)
RENDER_CASES = {
    "recording sizes": (card_names(), lambda m, log: m.render_splash(log.int(2, "dpr")), ()),
    "default ratio": (card_names(), lambda m, log: m.render_splash(), ()),
    "icon drawn, float ratio, str version": (
        card_names(QPixmap=stand_in("QPixmap", **{"QPixmap().isNull()": False}),
                   __version__=lambda log: "1.4.2"),
        lambda m, log: m.render_splash(dpr=1.5), ()),
    "int version": (card_names(__version__=lambda log: log.int(3, "__version__")),
                    lambda m, log: m.render_splash(1), ()),
    "a painter call fails": (card_names(QPainter=stand_in("QPainter", **{"QPainter().drawPath": None})),
                             lambda m, log: m.render_splash(log.int(1, "dpr")), ()),
    "_font fails": (card_names(QFont=stand_in("QFont", **{"QFont().setWeight": None})),
                    lambda m, log: m.render_splash(log.int(1, "dpr")), ()),
    "ACCENT removed": (card_names(), lambda m, log: m.render_splash(log.int(1, "dpr")), ("ACCENT",)),
    # The ratio's checks read values only: refused before anything, or once
    # a side is known.
    "ratio refused, int": (card_names(), lambda m, log: m.render_splash(log.int(0, "dpr")), ()),
    "ratio refused, float": (card_names(), lambda m, log: m.render_splash(log.float(-1.5, "dpr")), ()),
    "float ratio": (card_names(), lambda m, log: m.render_splash(log.float(1.5, "dpr")), ()),
    "width refused": (card_names(), lambda m, log: m.render_splash(log.int(100, "dpr")), ()),
    "height refused": (card_names(HEIGHT=lambda log: log.int(0, "HEIGHT")),
                       lambda m, log: m.render_splash(log.int(1, "dpr")), ()),
}


@pytest.mark.parametrize("case", RENDER_CASES)
def test_render_splash(same_as_reference, case):
    names, call, removed = RENDER_CASES[case]
    same_as_reference(names, call, removed)


FONT_CASES = {
    "size alone": (lambda log: {}, lambda m, log: m._font(log.int(12, "size"))),
    "all by keyword": (
        lambda log: {},
        lambda m, log: m._font(italic=log.int(1, "italic"), weight=log.stand_in("weight"), size=8.5)),
    "a setter fails": (lambda log: {"QFont": log.stand_in("QFont", returns={"QFont().setPointSizeF": None})},
                       lambda m, log: m._font(34, log.stand_in("weight"))),
}


@pytest.mark.parametrize("case", FONT_CASES)
def test_font(same_as_reference, case):
    names, call = FONT_CASES[case]
    same_as_reference(names, call)


@pytest.fixture
def pixmap(qapp):
    """The card a rebound render_splash hands out: one object for both runs."""
    return QPixmap(8, 8)


def window_names(ratio, pixmap):
    """The primary screen with this ratio ("stand-in": a stand-in's, None: no
    screen), and a recording render_splash that returns `pixmap`."""

    def names(log):
        if ratio is None:
            screen = None
        elif ratio == "stand-in":
            screen = log.stand_in("screen")
        else:
            screen = log.stand_in("screen", returns={"screen.devicePixelRatio()": log.float(ratio, "ratio")})
        return {"QGuiApplication": log.stand_in("QGuiApplication",
                                                returns={"QGuiApplication.primaryScreen()": screen}),
                "render_splash": log.stand_in("render_splash", returns={"render_splash()": pixmap})}

    return names


def construct(module, log):
    """A host window class derived from SplashScreen, with a base of its own
    next in line, whose fetches and calls of the methods used are logged."""

    class Base(QSplashScreen):
        __init__ = log.method("self", "__init__", QSplashScreen.__init__)
        setWindowFlag = log.method("self", "setWindowFlag")
        setAttribute = log.method("self", "setAttribute")

    class Host(module.SplashScreen, Base):
        pass

    Host()
    return "constructed"


@pytest.mark.parametrize("ratio, removed", [
    (0.5, ()), (1.0, ()), (2.0, ()), ("stand-in", ()), (None, ()), (2.0, ("render_splash",)),
])
def test_splash_screen_init(same_as_reference, pixmap, ratio, removed):
    log = same_as_reference(window_names(ratio, pixmap), construct, removed)
    if not removed:
        assert ("call", "self.__init__", (pixmap,)) in log
