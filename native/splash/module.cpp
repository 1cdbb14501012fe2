// The module surface: the function specs and the module body, which binds
// the imports, the constants, _font, render_splash and SplashScreen in order.
#include "core/module.hpp"

#include <Python.h>

#include "core/function.hpp"
#include "core/module_body.hpp"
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

bool module_body(ModuleBody& body) noexcept {
    // import os
    body.import("os", kOs);
    // from PySide6.QtCore import QRectF, Qt
    body.import_from("PySide6.QtCore", {&kQRectF, &kQt});
    // from PySide6.QtGui import (QColor, QFont, QGuiApplication, QLinearGradient, QPainter,
    //                            QPainterPath, QPixmap)
    body.import_from("PySide6.QtGui", {&kQColor, &kQFont, &kQGuiApplication, &kQLinearGradient,
                                       &kQPainter, &kQPainterPath, &kQPixmap});
    // from PySide6.QtWidgets import QSplashScreen
    body.import_from("PySide6.QtWidgets", {&kQSplashScreen});
    // from . import __version__
    body.import_from("", {&kVersion}, 1);
    // (PySide6's own classes, for the checks that stand in for Qt's aborts)
    if (body.ok() && !record_qt_classes()) return false;
    // WIDTH = 560
    body.assign(kWidth, 560_c);
    // HEIGHT = 300
    body.assign(kHeight, 300_c);
    // ACCENT = QColor("#ff8a1f")
    body.assign(kAccent, body.call({body.global(kQColor), kAccentText}));
    // ICON_PATH = os.path.join(os.path.dirname(__file__), "resources", "icon.png")
    // (os is looked up again for the inner os.path.dirname)
    Ref join = body.attr(body.global(kOs), kPath, kJoin);
    Ref folder = body.call({body.attr(body.global(kOs), kPath, kDirname), body.global(kFile)});
    body.assign(kIconPath, body.call({join, folder, kResources, kIconFile}));
    // def _font(size: "float", weight=QFont.Weight.Normal, italic=False) -> "QFont": ...
    Ref font_defaults = body.tuple({body.member(kQFont, kWeight, kNormal), false});
    body.def(kFont, kFontSpec, std::move(font_defaults));
    // def render_splash(dpr: "float" = 2.0) -> "QPixmap": ...
    body.def(kRenderSplash, kRenderSpec, body.tuple({2.0_c}));
    // class SplashScreen(QSplashScreen):
    //     def __init__(self): ...
    Ref base = body.global(kQSplashScreen);
    Ref init = body.function(kInitSpec);
    body.define_class(kSplashScreen, {base}, {{&kInit, std::move(init)}});
    return body.ok();
}

ModuleDefinition g_definition{"splash", module_body};

}  // namespace
}  // namespace vadid::splash

PyMODINIT_FUNC PyInit_splash() { return vadid::splash::g_definition.init(); }
