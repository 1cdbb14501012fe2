"""SplashScreen: the ratio it renders for, what it hands to its base, the
window's flags, subclassing, and argument binding."""

from fractions import Fraction

import pytest
from PySide6.QtCore import Qt
from PySide6.QtGui import QGuiApplication, QPixmap
from PySide6.QtWidgets import QSplashScreen


class Screen:
    def __init__(self, ratio):
        self.ratio = ratio
        self.asked = 0

    def devicePixelRatio(self):
        self.asked += 1
        return self.ratio


class FalseScreen:
    """A screen object that fails Python's truth test."""

    def __bool__(self):
        return False

    def devicePixelRatio(self):
        raise AssertionError("the ratio of a false screen was asked for")


def fake_application(screen):
    class Application:
        calls = 0

        @staticmethod
        def primaryScreen(*args, **kwargs):
            assert args == () and kwargs == {}
            Application.calls += 1
            return screen

    return Application


@pytest.fixture
def renders(splash, monkeypatch):
    """Records each argument that the window passes to render_splash; the real
    renderer still paints the card."""
    seen = []
    real = splash.render_splash

    def recording(*args, **kwargs):
        seen.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(splash, "render_splash", recording)
    return seen


@pytest.fixture
def stub_render(splash, monkeypatch):
    """Replaces render_splash with a stub that records its argument and returns
    a small pixmap, for ratios the real renderer can't paint."""
    seen = []

    def stub(*args, **kwargs):
        seen.append((args, kwargs))
        pm = QPixmap(8, 8)
        pm.fill(Qt.GlobalColor.transparent)
        return pm

    monkeypatch.setattr(splash, "render_splash", stub)
    return seen


def test_new_window(qtbot, splash):
    w = splash.SplashScreen()
    qtbot.addWidget(w)
    assert isinstance(w, QSplashScreen)
    assert not w.isVisible()
    assert w.windowFlags() & Qt.WindowType.FramelessWindowHint
    assert w.windowType() == Qt.WindowType.SplashScreen
    assert w.testAttribute(Qt.WidgetAttribute.WA_TranslucentBackground)
    # The base holds the card, rendered for the primary screen.
    ratio = max(QGuiApplication.primaryScreen().devicePixelRatio(), 1.0)
    pm = w.pixmap()
    assert pm.devicePixelRatio() == ratio
    assert pm.toImage() == splash.render_splash(ratio).toImage()


@pytest.mark.parametrize(
    "screen_ratio, ratio",
    [(1.0, 1.0), (1.25, 1.25), (2.0, 2.0), (3.0, 3.0), (0.5, 1.0), (None, 2.0)],
)
def test_ratio_for_the_primary_screen(qtbot, splash, monkeypatch, renders, screen_ratio, ratio):
    screen = None if screen_ratio is None else Screen(screen_ratio)
    app = fake_application(screen)
    monkeypatch.setattr(splash, "QGuiApplication", app)
    w = splash.SplashScreen()
    qtbot.addWidget(w)
    assert app.calls == 1
    assert renders == [((ratio,), {})]
    assert type(renders[0][0][0]) is float
    pm = w.pixmap()
    assert pm.devicePixelRatio() == ratio
    assert (pm.width(), pm.height()) == (int(560 * ratio), int(300 * ratio))
    if screen is not None:
        assert screen.asked == 1


class Ratio(float):
    pass


@pytest.mark.parametrize(
    "screen_ratio",
    [1.0, Ratio(1.5), 1, 4, Fraction(5, 4), float("nan"), 1e6],
    ids=["1.0", "float subclass", "int 1", "int 4", "Fraction", "nan", "huge"],
)
def test_ratio_at_least_one_is_passed_unchanged(qtbot, splash, monkeypatch, stub_render, screen_ratio):
    monkeypatch.setattr(splash, "QGuiApplication", fake_application(Screen(screen_ratio)))
    qtbot.addWidget(splash.SplashScreen())
    [(args, kwargs)] = stub_render
    assert kwargs == {} and len(args) == 1
    assert args[0] is screen_ratio


@pytest.mark.parametrize("screen_ratio", [0.5, 0, Fraction(1, 2), -3.0, float("-inf")])
def test_ratio_below_one_becomes_one(qtbot, splash, monkeypatch, stub_render, screen_ratio):
    monkeypatch.setattr(splash, "QGuiApplication", fake_application(Screen(screen_ratio)))
    qtbot.addWidget(splash.SplashScreen())
    [((passed,), _)] = stub_render
    assert type(passed) is float and passed == 1.0


def test_false_screen_counts_as_none(qtbot, splash, monkeypatch, stub_render):
    monkeypatch.setattr(splash, "QGuiApplication", fake_application(FalseScreen()))
    qtbot.addWidget(splash.SplashScreen())
    [((passed,), _)] = stub_render
    assert type(passed) is float and passed == 2.0


def test_comparison_errors_pass_through(splash, monkeypatch, stub_render):
    class Uncomparable:
        def __lt__(self, other):
            raise ArithmeticError("cannot compare")

    monkeypatch.setattr(splash, "QGuiApplication", fake_application(Screen(Uncomparable())))
    with pytest.raises(ArithmeticError, match="^cannot compare$"):
        splash.SplashScreen()
    assert stub_render == []


# ---- Order of construction and subclassing -----------------------------------------


def test_construction_steps_in_order(qtbot, splash, monkeypatch):
    events = []
    real = splash.render_splash

    def recording(dpr):
        events.append(("render", dpr))
        return real(dpr)

    monkeypatch.setattr(splash, "render_splash", recording)

    class Base(QSplashScreen):
        def __init__(self, *args, **kwargs):
            events.append(("base", len(args), kwargs))
            self.given = args[0]
            super().__init__(*args, **kwargs)

    class Host(splash.SplashScreen, Base):
        def __init__(self):
            events.append(("host",))
            super().__init__()
            events.append(("host done",))

        def setWindowFlag(self, *args):
            events.append(("setWindowFlag", args))
            return super().setWindowFlag(*args)

        def setAttribute(self, *args):
            events.append(("setAttribute", args))
            return super().setAttribute(*args)

    ratio = max(QGuiApplication.primaryScreen().devicePixelRatio(), 1.0)
    w = Host()
    qtbot.addWidget(w)
    assert Host.__mro__.index(Base) == Host.__mro__.index(splash.SplashScreen) + 1
    assert events == [
        ("host",),
        ("render", ratio),
        ("base", 1, {}),
        ("setWindowFlag", (Qt.WindowType.FramelessWindowHint,)),
        ("setAttribute", (Qt.WidgetAttribute.WA_TranslucentBackground,)),
        ("host done",),
    ]
    assert isinstance(w.given, QPixmap)
    assert w.pixmap().toImage() == w.given.toImage()
    assert not w.isVisible()
    assert w.windowFlags() & Qt.WindowType.FramelessWindowHint
    assert w.testAttribute(Qt.WidgetAttribute.WA_TranslucentBackground)


def test_plain_subclass(qtbot, splash):
    class Host(splash.SplashScreen):
        def __init__(self):
            super().__init__()
            self.ready = True

    w = Host()
    qtbot.addWidget(w)
    assert w.ready and not w.isVisible()
    assert w.pixmap().size().width() >= 560


def test_init_returns_none(qtbot, splash):
    # The initialiser as a plain function, bound to an instance that the
    # base's __new__ made.
    w = splash.SplashScreen.__new__(splash.SplashScreen)
    assert splash.SplashScreen.__init__(w) is None
    qtbot.addWidget(w)
    assert w.pixmap().width() >= 560


def test_renderer_failure_passes_through(splash, monkeypatch):
    raised = OSError("no card")

    def failing(dpr):
        raise raised

    monkeypatch.setattr(splash, "render_splash", failing)

    base_calls = []

    class Base(QSplashScreen):
        def __init__(self, *args):
            base_calls.append(args)
            super().__init__(*args)

    class Host(splash.SplashScreen, Base):
        pass

    with pytest.raises(OSError) as info:
        Host()
    assert info.value is raised
    assert base_calls == []


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "__init__() takes exactly 1 positional argument (2 given)"),
        ((1, 2), {}, "__init__() takes exactly 1 positional argument (3 given)"),
        ((), {"x": 1}, "__init__() got an unexpected keyword argument 'x'"),
        ((), {"parent": None}, "__init__() got an unexpected keyword argument 'parent'"),
    ],
)
def test_binding_errors(splash, renders, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        splash.SplashScreen(*args, **kwargs)
    assert str(info.value) == message
    assert renders == []

