"""Draw docs/splash-message.png: the splash window showing a start-up
message, placed and coloured as docs/api.md's recipe does it (the recipe's
code is show_splash in docs/examples/host.py).

    python tools/draw_splash_message.py [--out PATH] [--message TEXT]

Runs on Qt's offscreen platform at a device-pixel ratio of 2 and grabs the
window as a screen shows it, transparent corners included.
"""

import argparse
import importlib.util
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
os.environ.setdefault("QT_SCALE_FACTOR", "2")

from PySide6.QtWidgets import QApplication  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "docs", "examples", "host.py")
DEFAULT_OUT = os.path.join(ROOT, "docs", "splash-message.png")


def load_host():
    spec = importlib.util.spec_from_file_location("host", HOST)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT, metavar="PATH")
    parser.add_argument("--message", default="Loading project…", metavar="TEXT")
    args = parser.parse_args(argv)

    app = QApplication.instance() or QApplication(sys.argv[:1])
    splash = load_host().show_splash(app, args.message)
    picture = splash.grab()
    splash.close()
    if not picture.save(args.out, "PNG"):
        print(f"could not save {args.out}", file=sys.stderr)
        return 1
    print(f"saved {args.out} ({picture.width()}x{picture.height()} px)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
