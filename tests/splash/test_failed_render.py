"""A painting step that fails midway: the exception comes out unchanged, the
painter of the failed call is ended and released before its pixmap (no
painter is left active on anything), and the renders after it are whole,
pixel for pixel."""

import gc
import weakref

import pytest
from PySide6.QtGui import QPainter, QPixmap


class FormatFails:
    def __format__(self, spec):
        raise LookupError("no version text")


# name rebound, value, exception raised
FAILURES = {
    "__version__ whose __format__ raises": ("__version__", FormatFails(), LookupError),
    # Qt itself rejects these arguments, with the painter active.
    "pen Qt rejects": ("ACCENT", object(), TypeError),
    "icon path Qt rejects": ("ICON_PATH", 12.5, TypeError),
}


@pytest.fixture
def released(splash, monkeypatch):
    """Records the painters and pixmaps a render makes, and the order in
    which they are released."""
    order, made = [], []

    def watch(kind, obj):
        i = len(made)
        made.append((kind, weakref.ref(obj, lambda _: order.append(i))))

    class Painter(splash.QPainter):
        def __init__(self, *args):
            super().__init__(*args)
            watch("painter", self)

    class Pixmap(splash.QPixmap):
        def __init__(self, *args):
            super().__init__(*args)
            watch("pixmap", self)

    monkeypatch.setattr(splash, "QPainter", Painter)
    monkeypatch.setattr(splash, "QPixmap", Pixmap)
    return order, made


@pytest.mark.parametrize("case", sorted(FAILURES))
def test_failed_step_leaves_nothing_painting(splash, card, monkeypatch, released, case):
    order, made = released
    whole = card(1.5).data
    order.clear()
    made.clear()

    name, value, error = FAILURES[case]
    with monkeypatch.context() as patch:
        patch.setattr(splash, name, value)
        with pytest.raises(error):
            splash.render_splash(1.5)
        gc.collect()
        kinds = [kind for kind, ref in made]
        alive = [ref() for _, ref in made if ref() is not None]
        assert not any(obj.isActive() if isinstance(obj, QPainter) else obj.paintingActive()
                       for obj in alive)
        # The card's pixmap (made first) and the painter on it (next) are
        # gone, the painter first.
        assert kinds[:2] == ["pixmap", "painter"]
        assert 0 in order and order.index(1) < order.index(0)

    fresh = QPixmap(8, 8)
    p = QPainter(fresh)
    assert p.isActive()
    p.end()
    assert card(1.5).data == whole


class Marker(Exception):
    """The exception a host's code raises midway through a render."""


def raises(*args, **kwargs):
    raise Marker("raised by the host")


# The painter the render opens, held by more than the renderer: a subclass
# that keeps each instance, or one whose method raises and so leaves the
# painter in the traceback's frame. name rebound in the module -> value
# (a class is made a subclass of QPainter keeping its instances).
HELD = {
    "kept, _font raises": {"_font": raises},
    "setPen raises": {"setPen": raises},
    "drawText raises": {"drawText": raises},
    "end raises": {"end": raises},
}


@pytest.mark.parametrize("case", HELD)
def test_painter_held_elsewhere_is_ended(splash, card, monkeypatch, capfd, case):
    whole = card(1.5).data
    kept = []
    methods = {k: v for k, v in HELD[case].items() if k != "_font"}

    class Painter(QPainter):
        def __init__(self, *args):
            super().__init__(*args)
            kept.append(self)

    for name, value in methods.items():
        setattr(Painter, name, value)

    with monkeypatch.context() as patch:
        patch.setattr(splash, "QPainter", Painter)
        if "_font" in HELD[case]:
            patch.setattr(splash, "_font", raises)
        with pytest.raises(Marker, match="^raised by the host$") as info:
            splash.render_splash(1.5)
        # The host's own exception, its traceback down to the raising function.
        assert info.traceback[-1].name == "raises"
        assert info.value.__context__ is None
        del info
        gc.collect()
        assert kept and not any(p.isActive() for p in kept)
    kept.clear()
    gc.collect()
    assert "being painted" not in capfd.readouterr().err
    assert card(1.5).data == whole


def test_painter_that_cannot_be_ended_raises_as_a_finally_block_would(splash, card, monkeypatch):
    """Ending the painter of a failed render fails too (its C++ object is
    gone): that error comes out, with the host's own as its context."""
    import shiboken6

    whole = card(1.0).data

    class Painter(QPainter):
        def setPen(self, *args):
            shiboken6.delete(self)
            raise Marker("raised by the host")

    with monkeypatch.context() as patch:
        patch.setattr(splash, "QPainter", Painter)
        with pytest.raises(RuntimeError, match="already deleted") as info:
            splash.render_splash(1.0)
        assert isinstance(info.value.__context__, Marker)
        del info
        gc.collect()
    assert card(1.0).data == whole
