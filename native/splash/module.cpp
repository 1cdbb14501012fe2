// The module surface: the function specs and the module body, which binds
// the imports, the constants, _font, render_splash and SplashScreen in order.
#include "core/module.hpp"

#include <Python.h>

#include "core/call.hpp"
#include "core/function.hpp"
#include "core/lookup.hpp"
#include "core/ref.hpp"
#include "splash/splash.hpp"

namespace vadid::splash {
namespace {

Name kFile{"__file__"};
Name kPath{"path"};
Name kJoin{"join"};
Name kDirname{"dirname"};
Name kAccentText{"#ff8a1f"};
Name kResources{"resources"};
Name kIconFile{"icon.png"};

constexpr const char* kFontParams[] = {"size", "weight", "italic"};
constexpr const char* kRenderParams[] = {"dpr"};
constexpr const char* kInitParams[] = {"self"};

constexpr Annotation kFontAnnotations[] = {{"size", "float"}, {"return", "QFont"}};
constexpr Annotation kRenderAnnotations[] = {{"dpr", "float"}, {"return", "QPixmap"}};

constexpr FunctionSpec kFontSpec =
    function_spec<font>("_font", "_font", kFontParams, kFontAnnotations);
constexpr FunctionSpec kRenderSpec = function_spec<render_splash>(
    "render_splash", "render_splash", kRenderParams, kRenderAnnotations);
constexpr FunctionSpec kInitSpec =
    function_spec<splash_screen_init>("__init__", "SplashScreen.__init__", kInitParams);

bool bind_int(const Namespace& ns, const Name& name, long value) noexcept {
    Ref v = Ref::steal(PyLong_FromLong(value));
    return v && ns.bind(name, v);
}

// ICON_PATH = os.path.join(os.path.dirname(__file__), "resources", "icon.png")
bool bind_icon_path(const Namespace& ns) noexcept {
    Ref os = ns.lookup(kOs);
    if (!os) return false;
    Ref join = attr(os, kPath, kJoin);
    if (!join) return false;
    // Python looks `os` up again for the inner os.path.dirname.
    os = ns.lookup(kOs);
    if (!os) return false;
    Ref dirname = attr(os, kPath, kDirname);
    if (!dirname) return false;
    Ref file = ns.lookup(kFile);
    if (!file) return false;
    Ref folder = call(dirname, file);
    if (!folder) return false;
    Ref path = call(join, folder, kResources, kIconFile);
    return path && ns.bind(kIconPath, path);
}

bool body(const Namespace& ns) noexcept {
    if (!ns.import("os", kOs) || !ns.import_from("PySide6.QtCore", {&kQRectF, &kQt}) ||
        !ns.import_from("PySide6.QtGui", {&kQColor, &kQFont, &kQGuiApplication, &kQLinearGradient,
                                          &kQPainter, &kQPainterPath, &kQPixmap}) ||
        !ns.import_from("PySide6.QtWidgets", {&kQSplashScreen}) ||
        !ns.import_from("", {&kVersion}, 1) || !record_qt_classes()) {
        return false;
    }
    if (!bind_int(ns, kWidth, 560) || !bind_int(ns, kHeight, 300)) return false;
    Ref color_type = ns.lookup(kQColor);
    Ref accent = color_type ? call(color_type, kAccentText) : Ref();
    if (!accent || !ns.bind(kAccent, accent) || !bind_icon_path(ns)) return false;

    Ref font_type = ns.lookup(kQFont);
    Ref normal = font_type ? attr(font_type, kWeight, kNormal) : Ref();
    if (!normal) return false;
    Ref font_defaults = Ref::steal(PyTuple_Pack(2, normal.get(), Py_False));
    Ref render_defaults = Ref::steal(Py_BuildValue("(d)", 2.0));
    if (!font_defaults || !render_defaults ||
        !ns.define(kFont, kFontSpec, std::move(font_defaults)) ||
        !ns.define(kRenderSplash, kRenderSpec, std::move(render_defaults))) {
        return false;
    }
    Ref base = ns.lookup(kQSplashScreen);
    if (!base) return false;
    return ns.define_class(kSplashScreen, Ref::steal(PyTuple_Pack(1, base.get())),
                           {{&kInit, ns.function(kInitSpec)}});
}

ModuleDefinition g_definition{"splash", body};

}  // namespace
}  // namespace vadid::splash

PyMODINIT_FUNC PyInit_splash() { return vadid::splash::g_definition.init(); }
