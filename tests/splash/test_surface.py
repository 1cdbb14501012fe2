"""vadid.splash as the host sees it: what the import binds and in which order,
the constants, the font factory, argument binding, names looked up at call
time, and how the import fails when something it needs is missing."""

import builtins
import os
import shutil

import PySide6.QtCore
import PySide6.QtGui
import PySide6.QtWidgets
import pytest
from helpers import vectorcall
from PySide6.QtGui import QColor, QFont
from PySide6.QtWidgets import QSplashScreen

import vadid

OWN_NAMES = [
    "os",
    "QRectF",
    "Qt",
    "QColor",
    "QFont",
    "QGuiApplication",
    "QLinearGradient",
    "QPainter",
    "QPainterPath",
    "QPixmap",
    "QSplashScreen",
    "__version__",
    "WIDTH",
    "HEIGHT",
    "ACCENT",
    "ICON_PATH",
    "_font",
    "render_splash",
    "SplashScreen",
]


# ---- What the import binds ----------------------------------------------------


def test_body_binds_names_in_order(run_fresh):
    found = run_fresh(
        """
        import json
        import vadid.splash as m
        print(json.dumps({"names": list(vars(m)), "doc": m.__doc__}))
        """
    )
    names = found["names"]
    start = names.index("os")
    assert names[start:] == OWN_NAMES
    # Everything before the body's first binding comes from module creation.
    head = names[:start]
    assert all(n.startswith("__") and n.endswith("__") for n in head), head
    assert {"__file__", "__doc__"} <= set(head)
    assert found["doc"] is None


def test_body_imports_through_the_builtins_import(run_fresh):
    # A host's import hook sees each import of the body as the import
    # statement makes it: name, from-list, level, the namespace as globals
    # and as locals.
    found = run_fresh(
        """
        import builtins, json
        seen = []
        original = builtins.__import__

        def hook(name, globals=None, locals=None, fromlist=(), level=0):
            if (globals or {}).get("__name__") == "vadid.splash":
                seen.append([name, None if fromlist is None else list(fromlist), level,
                             globals is locals])
            return original(name, globals, locals, fromlist, level)

        builtins.__import__ = hook
        import vadid.splash
        print(json.dumps(seen))
        """
    )
    assert found == [
        ["os", None, 0, True],
        ["PySide6.QtCore", ["QRectF", "Qt"], 0, True],
        ["PySide6.QtGui", ["QColor", "QFont", "QGuiApplication", "QLinearGradient", "QPainter",
                           "QPainterPath", "QPixmap"], 0, True],
        ["PySide6.QtWidgets", ["QSplashScreen"], 0, True],
        ["", ["__version__"], 1, True],
    ]


@pytest.mark.parametrize(
    "name, source",
    [
        ("os", None),
        ("QRectF", PySide6.QtCore),
        ("Qt", PySide6.QtCore),
        ("QColor", PySide6.QtGui),
        ("QFont", PySide6.QtGui),
        ("QGuiApplication", PySide6.QtGui),
        ("QLinearGradient", PySide6.QtGui),
        ("QPainter", PySide6.QtGui),
        ("QPainterPath", PySide6.QtGui),
        ("QPixmap", PySide6.QtGui),
        ("QSplashScreen", PySide6.QtWidgets),
        ("__version__", vadid),
    ],
)
def test_imported_names_are_the_source_objects(splash, name, source):
    expected = os if source is None else getattr(source, name)
    assert getattr(splash, name) is expected


def test_constants(splash):
    assert type(splash.WIDTH) is int and splash.WIDTH == 560
    assert type(splash.HEIGHT) is int and splash.HEIGHT == 300
    accent = splash.ACCENT
    assert type(accent) is QColor
    assert accent.name() == "#ff8a1f"
    assert (accent.red(), accent.green(), accent.blue(), accent.alpha()) == (255, 138, 31, 255)
    assert type(splash.ICON_PATH) is str
    assert splash.ICON_PATH == os.path.join(
        os.path.dirname(splash.__file__), "resources", "icon.png"
    )
    assert splash.__file__ == splash.__spec__.origin


def test_version_is_bound_once_and_module_made_once(run_fresh):
    found = run_fresh(
        """
        import _imp, importlib, json, sys
        import vadid
        marker = ["any object"]
        vadid.__version__ = marker
        import vadid.splash as m
        found = {"same_version": m.__version__ is marker}
        vadid.__version__ = "rebound later"
        found["kept_version"] = m.__version__ is marker

        m.WIDTH = "kept"
        del sys.modules["vadid.splash"]
        again = importlib.import_module("vadid.splash")
        found["reimport_same"] = again is m
        found["create_same"] = _imp.create_dynamic(m.__spec__) is m
        found["body_not_rerun"] = m.WIDTH == "kept"
        print(json.dumps(found))
        """
    )
    assert found == {
        "same_version": True,
        "kept_version": True,
        "reimport_same": True,
        "create_same": True,
        "body_not_rerun": True,
    }


# ---- Function objects and the class -------------------------------------------


def test_function_attributes(splash):
    cases = [
        (splash._font, "_font", "_font", (QFont.Weight.Normal, False),
         {"size": "float", "return": "QFont"}),
        (splash.render_splash, "render_splash", "render_splash", (2.0,),
         {"dpr": "float", "return": "QPixmap"}),
        (splash.SplashScreen.__init__, "__init__", "SplashScreen.__init__", None, {}),
    ]
    for fn, name, qualname, defaults, annotations in cases:
        assert fn.__module__ == "vadid.splash"
        assert fn.__name__ == name
        assert fn.__qualname__ == qualname
        assert fn.__defaults__ == defaults
        assert fn.__annotations__ == annotations
        assert fn.__doc__ is None
        assert fn.__kwdefaults__ is None
    assert splash._font.__defaults__[0] is QFont.Weight.Normal
    assert type(splash.render_splash.__defaults__[0]) is float


def test_class_namespace(splash):
    cls = splash.SplashScreen
    assert cls.__bases__ == (QSplashScreen,)
    assert type(cls) is type(QSplashScreen)
    assert (cls.__module__, cls.__qualname__, cls.__name__) == (
        "vadid.splash",
        "SplashScreen",
        "SplashScreen",
    )
    assert cls.__doc__ is None

    # The same class statement written in Python, for what the metaclass adds;
    # less what the compiler itself puts into a class body (3.13 adds
    # __firstlineno__ and __static_attributes__), which a module body that
    # defines the class by calling its metaclass does not have.
    class SplashScreen(QSplashScreen):
        def __init__(self):
            pass

    class Statement:
        pass

    compiled = set(vars(Statement)) - set(vars(type("Statement", (), {})))
    assert set(vars(cls)) == set(vars(SplashScreen)) - compiled
    assert vars(cls)["__init__"] is splash.SplashScreen.__init__


# ---- _font ----------------------------------------------------------------------


def expected_font(size, weight=QFont.Weight.Normal, italic=False):
    font = QFont()
    font.setPointSizeF(size)
    font.setWeight(weight)
    font.setItalic(italic)
    return font


@pytest.mark.parametrize(
    "args, kwargs, size, weight, italic",
    [
        ((12,), {}, 12, QFont.Weight.Normal, False),
        ((8.5,), {}, 8.5, QFont.Weight.Normal, False),
        ((14, QFont.Weight.Medium), {"italic": True}, 14, QFont.Weight.Medium, True),
        ((), {"size": 14, "weight": QFont.Weight.Medium}, 14, QFont.Weight.Medium, False),
        ((34, QFont.Weight.Bold, False), {}, 34, QFont.Weight.Bold, False),
        ((), {"italic": True, "size": 11}, 11, QFont.Weight.Normal, True),
    ],
)
def test_font(splash, args, kwargs, size, weight, italic):
    font = splash._font(*args, **kwargs)
    assert type(font) is QFont
    assert font.pointSizeF() == size
    assert font.weight() == weight
    assert font.italic() is italic
    # Nothing else is set: family, style hint and the rest are the default font's.
    assert font == expected_font(size, weight, italic)


def test_font_returns_a_new_object_each_call(splash):
    a, b = splash._font(12), splash._font(12)
    assert a is not b
    a.setPointSizeF(20)
    assert b.pointSizeF() == 12


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "_font() takes at least 1 positional argument (0 given)"),
        ((), {"weight": QFont.Weight.Bold, "italic": True},
         "_font() takes at least 1 positional argument (0 given)"),
        ((12, QFont.Weight.Bold, False, 1), {},
         "_font() takes at most 3 positional arguments (4 given)"),
        ((12, QFont.Weight.Bold, False, 1, 2), {},
         "_font() takes at most 3 positional arguments (5 given)"),
        ((12,), {"bold": True}, "_font() got an unexpected keyword argument 'bold'"),
        ((12,), {"size": 14}, "_font() got multiple values for keyword argument 'size'"),
        ((12, QFont.Weight.Bold), {"weight": QFont.Weight.Bold},
         "_font() got multiple values for keyword argument 'weight'"),
    ],
)
def test_font_binding_errors(splash, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        splash._font(*args, **kwargs)
    assert str(info.value) == message


def test_font_keyword_that_is_not_a_string(splash):
    with pytest.raises(TypeError) as info:
        vectorcall(splash._font, (12, True), (1,))
    assert str(info.value) == "_font() keywords must be strings"
    # The same route with a proper name binds normally.
    assert vectorcall(splash._font, (12, True), ("italic",)).italic() is True


@pytest.mark.parametrize(
    "args, setter, value",
    [
        (("big",), "setPointSizeF", "big"),
        ((12, "heavy"), "setWeight", "heavy"),
        ((12, QFont.Weight.Normal, object()), "setItalic", None),
    ],
)
def test_font_passes_qt_errors_through(splash, args, setter, value):
    value = args[-1] if value is None else value
    with pytest.raises(Exception) as reference:
        getattr(QFont(), setter)(value)
    with pytest.raises(Exception) as info:
        splash._font(*args)
    assert type(info.value) is type(reference.value)
    assert str(info.value) == str(reference.value)


# ---- Names looked up at call time -----------------------------------------------


def test_font_uses_the_current_qfont(splash, monkeypatch):
    class RecordingFont(QFont):
        made = 0

        def __init__(self):
            super().__init__()
            RecordingFont.made += 1

    monkeypatch.setattr(splash, "QFont", RecordingFont)
    font = splash._font(12)
    assert type(font) is RecordingFont and RecordingFont.made == 1
    # The default weight was taken once, at import.
    assert splash._font.__defaults__[0] is QFont.Weight.Normal


def test_rebound_width_changes_the_next_render(splash, monkeypatch):
    assert splash.render_splash(1.0).width() == 560
    monkeypatch.setattr(splash, "WIDTH", 600)
    assert splash.render_splash(1.0).width() == 600


def test_builtins_are_the_fallback(splash, monkeypatch):
    monkeypatch.delattr(splash, "WIDTH")
    monkeypatch.setattr(builtins, "WIDTH", 600, raising=False)
    assert splash.render_splash(1.0).width() == 600


RENDER_NAMES = [
    "WIDTH", "HEIGHT", "ACCENT", "ICON_PATH", "_font", "__version__", "QPixmap", "QPainter",
    "QRectF", "QColor", "QLinearGradient", "QPainterPath", "Qt", "QFont",
]


@pytest.mark.parametrize(
    "call, name",
    [("_font", "QFont")]
    + [("render_splash", n) for n in RENDER_NAMES]
    + [("SplashScreen", n) for n in ("QGuiApplication", "render_splash", "Qt")],
)
def test_removed_name_raises_name_error(splash, monkeypatch, call, name):
    fn = getattr(splash, call)
    args = (12,) if call == "_font" else ()
    monkeypatch.delattr(splash, name)
    with pytest.raises(NameError) as info:
        fn(*args)
    assert str(info.value) == f"name '{name}' is not defined"


# ---- Import failures ---------------------------------------------------------------

# Each case: files to write beside the copied module, the setup run before the
# import, the module to import, and Python statements that fail the way the
# import should (None where the expected text is fixed by the module).
IMPORTS = {
    "package without __version__": (
        {"pkg/__init__.py": ""},
        "",
        "pkg.splash",
        None,
    ),
    "outside the package": (
        {},
        "",
        "splash",
        'exec("from . import __version__", {"__name__": "splash", "__package__": ""})',
    ),
    "PySide6 missing": (
        {"pkg/__init__.py": "__version__ = '1'"},
        'sys.modules["PySide6.QtCore"] = None',
        "pkg.splash",
        'import PySide6.QtCore',
    ),
    "QFont without Weight.Normal": (
        {"pkg/__init__.py": "__version__ = '1'"},
        "import PySide6.QtGui\n"
        "class QFont:\n"
        "    class Weight:\n"
        "        pass\n"
        "PySide6.QtGui.QFont = QFont",
        "pkg.splash",
        "QFont.Weight.Normal",
    ),
}

IMPORT_SCRIPT = """
import importlib, json, os, sys
{setup}
def outcome(action):
    try:
        action()
    except BaseException as exc:
        return [type(exc).__name__, str(exc)]
    return None
found = {{
    "got": outcome(lambda: importlib.import_module({target!r})),
    "expected": outcome(lambda: exec({reference!r}, dict(globals()))),
    "registered": {target!r} in sys.modules,
}}
print(json.dumps(found))
"""


def copy_module(splash, directory):
    directory.mkdir(parents=True, exist_ok=True)
    return shutil.copy(splash.__file__, directory / os.path.basename(splash.__file__))


def write_files(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


@pytest.mark.parametrize("case", sorted(IMPORTS))
def test_import_failures(splash, run_fresh, tmp_path, case):
    files, setup, target, reference = IMPORTS[case]
    write_files(tmp_path, files)
    copy_module(splash, tmp_path / os.path.dirname(target.replace(".", "/")))
    found = run_fresh(
        IMPORT_SCRIPT.format(setup=setup, target=target, reference=reference or "pass")
    )
    assert found["registered"] is False
    assert found["got"] is not None
    if case == "package without __version__":
        assert found["got"] == ["ImportError", "cannot import name __version__"]
    else:
        assert found["expected"] is not None
        assert found["got"] == found["expected"]
    if case == "outside the package":
        assert found["got"][0] == "ImportError"
        assert "relative import" in found["got"][1]


def test_failed_import_starts_afresh(splash, run_fresh, tmp_path):
    write_files(tmp_path, {"pkg/__init__.py": ""})
    copy_module(splash, tmp_path / "pkg")
    found = run_fresh(
        """
        import importlib, json, os, sys
        import pkg
        try:
            import pkg.splash
        except ImportError as exc:
            first = str(exc)
        pkg.__version__ = "9.9"
        m = importlib.import_module("pkg.splash")
        print(json.dumps({
            "first": first,
            "version": m.__version__,
            "width": m.WIDTH,
            "icon_path": m.ICON_PATH,
            "expected_icon_path": os.path.join(
                os.path.dirname(m.__file__), "resources", "icon.png"),
            "icon_exists": os.path.exists(m.ICON_PATH),
        }))
        """
    )
    assert found["first"] == "cannot import name __version__"
    assert found["version"] == "9.9"
    assert found["width"] == 560
    # The path is built even though nothing is there.
    assert found["icon_path"] == found["expected_icon_path"]
    assert found["icon_path"].startswith(str(tmp_path / "pkg"))
    assert found["icon_exists"] is False


def test_version_may_be_a_loaded_submodule(splash, run_fresh, tmp_path):
    # A package that lacks the attribute but whose submodule of that name is
    # loaded: the submodule is taken, as Python's own from-import does.
    write_files(tmp_path, {"pkg/__init__.py": ""})
    copy_module(splash, tmp_path / "pkg")
    found = run_fresh(
        """
        import json, sys, types
        import pkg
        sub = types.ModuleType("pkg.__version__")
        sys.modules["pkg.__version__"] = sub
        import pkg.splash as m
        print(json.dumps({"same": m.__version__ is sub, "attr": hasattr(pkg, "__version__")}))
        """
    )
    assert found == {"same": True, "attr": False}
