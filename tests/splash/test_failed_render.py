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
