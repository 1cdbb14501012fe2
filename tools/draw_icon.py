"""Draw the Vadid application icon (src/vadid/resources/icon.png).

A dark rounded tile in the splash card's colours carrying an accent play
triangle that is cut through by a diagonal splice, with a short accent bar
along the tile's bottom edge.

    python tools/draw_icon.py [--out PATH] [--size PIXELS]
"""

import argparse
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from PySide6.QtCore import QPointF, QRectF, Qt  # noqa: E402
from PySide6.QtGui import (  # noqa: E402
    QBrush,
    QColor,
    QGuiApplication,
    QImage,
    QLinearGradient,
    QPainter,
    QPainterPath,
    QPen,
    QRadialGradient,
    QTransform,
)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "src", "vadid", "resources", "icon.png")

# Design grid: everything below is in units of a 512 x 512 canvas.
GRID = 512.0
TILE = QRectF(24, 24, 464, 464)
TILE_RADIUS = 104.0

TILE_TOP = QColor("#2c2c2c")
TILE_BOTTOM = QColor("#171717")
OUTLINE = QColor("#3c3c3c")
ACCENT = QColor("#ff8a1f")
ACCENT_LIGHT = QColor("#ffb061")
ACCENT_DARK = QColor("#e86f00")


def tile_path():
    path = QPainterPath()
    path.addRoundedRect(TILE, TILE_RADIUS, TILE_RADIUS)
    return path


def play_triangle():
    """Rounded play triangle, optically centred on the tile."""
    # Vertices of the sharp triangle; the centroid sits slightly right of
    # the tile centre so the shape reads as centred.
    a = QPointF(170, 128)
    b = QPointF(170, 384)
    c = QPointF(386, 256)
    radius = 30.0
    pts = [a, b, c]
    path = QPainterPath()
    for i, p in enumerate(pts):
        prev_pt = pts[i - 1]
        next_pt = pts[(i + 1) % 3]
        start = _towards(p, prev_pt, radius)
        end = _towards(p, next_pt, radius)
        if i == 0:
            path.moveTo(start)
        else:
            path.lineTo(start)
        path.quadTo(p, end)
    path.closeSubpath()
    return path


def _towards(p, q, dist):
    dx, dy = q.x() - p.x(), q.y() - p.y()
    length = (dx * dx + dy * dy) ** 0.5
    return QPointF(p.x() + dx / length * dist, p.y() + dy / length * dist)


def splice_band(width):
    """A diagonal band across the tile centre: the film cut."""
    band = QPainterPath()
    band.addRect(QRectF(-GRID, -width / 2, 3 * GRID, width))
    t = QTransform()
    t.translate(268, 256)
    t.rotate(-62)
    t.translate(-GRID / 2, 0)
    return t.map(band)


def draw(size):
    image = QImage(size, size, QImage.Format.Format_ARGB32_Premultiplied)
    image.fill(Qt.GlobalColor.transparent)
    p = QPainter(image)
    p.setRenderHint(QPainter.RenderHint.Antialiasing, True)
    p.scale(size / GRID, size / GRID)

    tile = tile_path()

    # Tile with the card's diagonal gradient and a faint top-left sheen.
    grad = QLinearGradient(TILE.topLeft(), TILE.bottomRight())
    grad.setColorAt(0.0, TILE_TOP)
    grad.setColorAt(1.0, TILE_BOTTOM)
    p.fillPath(tile, QBrush(grad))
    sheen = QRadialGradient(QPointF(150, 110), 360)
    sheen.setColorAt(0.0, QColor(255, 255, 255, 18))
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0))
    p.fillPath(tile, QBrush(sheen))

    p.save()
    p.setClipPath(tile)
    # Accent bar along the bottom edge, cut by the corner arcs like the card's.
    p.fillRect(QRectF(0, TILE.bottom() - 18, GRID, 18), ACCENT)
    # Soft glow behind the triangle.
    glow = QRadialGradient(QPointF(262, 256), 190)
    glow.setColorAt(0.0, QColor(255, 138, 31, 46))
    glow.setColorAt(1.0, QColor(255, 138, 31, 0))
    p.fillRect(TILE, QBrush(glow))
    p.restore()

    # Play triangle, split by the splice gap into two pieces.
    tri = play_triangle()
    gap = splice_band(22)
    pieces = tri.subtracted(gap)
    fill = QLinearGradient(QPointF(170, 128), QPointF(350, 384))
    fill.setColorAt(0.0, ACCENT_LIGHT)
    fill.setColorAt(0.55, ACCENT)
    fill.setColorAt(1.0, ACCENT_DARK)
    p.fillPath(pieces, QBrush(fill))

    # Hairline outline of the tile, as on the card.
    pen = QPen(OUTLINE)
    pen.setWidthF(3.0)
    p.setPen(pen)
    p.setBrush(Qt.BrushStyle.NoBrush)
    inset = QPainterPath()
    inset.addRoundedRect(TILE.adjusted(1.5, 1.5, -1.5, -1.5), TILE_RADIUS - 1.5, TILE_RADIUS - 1.5)
    p.drawPath(inset)

    p.end()
    return image


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draw the Vadid application icon.")
    parser.add_argument("--out", default=DEFAULT_OUT, help="PNG to write (default: %(default)s)")
    parser.add_argument("--size", type=int, default=512, help="edge in pixels (default: 512)")
    args = parser.parse_args(argv)

    app = QGuiApplication.instance() or QGuiApplication(sys.argv[:1])  # noqa: F841
    image = draw(args.size)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    if not image.save(args.out, "PNG"):
        print(f"could not write {args.out}", file=sys.stderr)
        return 1
    print(f"wrote {args.out} ({args.size}x{args.size})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
