// vadid.splash: the start-up splash card, painted through PySide6's Python
// objects, and the frameless translucent window that shows it.
#include <Python.h>

#include "core/call.hpp"
#include "core/function.hpp"
#include "core/lookup.hpp"
#include "core/module.hpp"
#include "core/ref.hpp"

#ifndef VADID_RIGHTS_LINE
#define VADID_RIGHTS_LINE "All rights reserved."
#endif
#ifndef VADID_OWNERSHIP_LINE
#define VADID_OWNERSHIP_LINE "Vadid is a product of its owner."
#endif

namespace vadid::splash {
namespace {

// The card's wording and colours, made once like the constants of Python
// code: every call passes Qt the same str objects. The two legal lines are
// product settings of the build.
Name kTitle{"Vadid"};
Name kTagline{"Load it. Cut it. Send it."};
Name kRightsLine{VADID_RIGHTS_LINE};
Name kOwnershipLine{VADID_OWNERSHIP_LINE};
Name kNotice{"Uses Qt and PySide6 (LGPL v3), FFmpeg (LGPL v2.1+) and other open-source software."};
Name kAboutPointer{"See About Vadid for copyright notices, license texts and source links."};
Name kGradientTop{"#2c2c2c"};
Name kGradientBottom{"#171717"};
Name kOutline{"#3c3c3c"};
Name kTitlePen{"#f3f3f3"};
Name kVersionPen{"#c7c7c7"};
Name kLegalPen{"#8e8e8e"};
Name kFinePrintPen{"#7a7a7a"};
Name kAccentText{"#ff8a1f"};
Name kResources{"resources"};
Name kIconFile{"icon.png"};

// Module namespace.
Name kOs{"os"};
Name kQRectF{"QRectF"};
Name kQt{"Qt"};
Name kQColor{"QColor"};
Name kQFont{"QFont"};
Name kQGuiApplication{"QGuiApplication"};
Name kQLinearGradient{"QLinearGradient"};
Name kQPainter{"QPainter"};
Name kQPainterPath{"QPainterPath"};
Name kQPixmap{"QPixmap"};
Name kQSplashScreen{"QSplashScreen"};
Name kVersion{"__version__"};
Name kWidth{"WIDTH"};
Name kHeight{"HEIGHT"};
Name kAccent{"ACCENT"};
Name kIconPath{"ICON_PATH"};
Name kFont{"_font"};
Name kRenderSplash{"render_splash"};
Name kSplashScreen{"SplashScreen"};
Name kFile{"__file__"};
Name kInit{"__init__"};

// Attributes and methods.
Name kPath{"path"};
Name kJoin{"join"};
Name kDirname{"dirname"};
Name kWeight{"Weight"};
Name kNormal{"Normal"};
Name kBold{"Bold"};
Name kMedium{"Medium"};
Name kItalic{"italic"};
Name kSetPointSizeF{"setPointSizeF"};
Name kSetWeight{"setWeight"};
Name kSetItalic{"setItalic"};
Name kSetDevicePixelRatio{"setDevicePixelRatio"};
Name kFill{"fill"};
Name kGlobalColor{"GlobalColor"};
Name kTransparent{"transparent"};
Name kRenderHint{"RenderHint"};
Name kAntialiasing{"Antialiasing"};
Name kTextAntialiasing{"TextAntialiasing"};
Name kSmoothPixmapTransform{"SmoothPixmapTransform"};
Name kSetRenderHint{"setRenderHint"};
Name kTopLeft{"topLeft"};
Name kBottomRight{"bottomRight"};
Name kSetColorAt{"setColorAt"};
Name kAddRoundedRect{"addRoundedRect"};
Name kFillPath{"fillPath"};
Name kSetPen{"setPen"};
Name kDrawPath{"drawPath"};
Name kSave{"save"};
Name kSetClipPath{"setClipPath"};
Name kFillRect{"fillRect"};
Name kRestore{"restore"};
Name kIsNull{"isNull"};
Name kDrawPixmap{"drawPixmap"};
Name kRect{"rect"};
Name kSetFont{"setFont"};
Name kDrawText{"drawText"};
Name kAlignmentFlag{"AlignmentFlag"};
Name kAlignLeft{"AlignLeft"};
Name kAlignVCenter{"AlignVCenter"};
Name kEnd{"end"};
Name kPrimaryScreen{"primaryScreen"};
Name kDevicePixelRatio{"devicePixelRatio"};
Name kSetWindowFlag{"setWindowFlag"};
Name kWindowType{"WindowType"};
Name kFramelessWindowHint{"FramelessWindowHint"};
Name kSetAttribute{"setAttribute"};
Name kWidgetAttribute{"WidgetAttribute"};
Name kWaTranslucentBackground{"WA_TranslucentBackground"};

/* ---- Painting steps --------------------------------------------------------
 * One step after another, each a Python operation; the first step that fails
 * stops the rest (each later step is skipped), and its exception is the one
 * the caller sees. Every Ref a step returns is empty once a step has failed,
 * so later steps never run with missing arguments.
 */
class Steps {
  public:
    explicit Steps(Function& fn) noexcept : fn_(fn) {}

    bool ok() const noexcept { return ok_; }

    // One step: `make()` runs only while no step has failed, and a failure
    // (an empty Ref, the error set) stops the steps after it.
    template <class F>
    Ref step(F&& make) noexcept {
        return check(ok_ ? make() : Ref());
    }

    // A module-level name, looked up now.
    Ref global(const Name& name) noexcept {
        return step([&] { return fn_.global(name); });
    }

    // callable(args...)
    template <class... A>
    Ref call(const Ref& callable, const A&... a) noexcept {
        return step([&] { return vadid::call(callable, a...); });
    }

    // A new object of the module-level class `cls`: cls(args...)
    template <class... A>
    Ref make(const Name& cls, const A&... a) noexcept {
        Ref type = global(cls);
        return call(type, a...);
    }

    // obj.method(args...), result kept.
    template <class... A>
    Ref result(const Ref& obj, const Name& method, const A&... a) noexcept {
        return step([&] { return vadid::call_method(obj, method, a...); });
    }

    // obj.method(args...), result dropped.
    template <class... A>
    void on(const Ref& obj, const Name& method, const A&... a) noexcept {
        result(obj, method, a...);
    }

    // obj.a.b...
    template <class... N>
    Ref attr(const Ref& obj, const N&... names) noexcept {
        return step([&] { return vadid::attr(obj, names...); });
    }

    // The module-level `name`, then its attributes: name.a.b...
    template <class... N>
    Ref member(const Name& name, const N&... names) noexcept {
        Ref obj = global(name);
        return attr(obj, names...);
    }

    // Python's binary operators and int().
    template <class A, class B>
    Ref sub(const A& a, const B& b) noexcept {
        return number(PyNumber_Subtract, arg_ptr(a), arg_ptr(b));
    }
    template <class A, class B>
    Ref mul(const A& a, const B& b) noexcept {
        return number(PyNumber_Multiply, arg_ptr(a), arg_ptr(b));
    }
    Ref bit_or(const Ref& a, const Ref& b) noexcept {
        return number(PyNumber_Or, a.get(), b.get());
    }
    Ref to_int(const Ref& a) noexcept {
        return step([&] { return Ref::steal(PyNumber_Long(a.get())); });
    }

    // Python's truth test; false once a step has failed.
    bool truth(const Ref& obj) noexcept {
        if (!ok_) return false;
        const int t = vadid::truth(obj);
        if (t < 0) ok_ = false;
        return t > 0;
    }

    // A number as a Python int.
    Ref integer(long v) noexcept {
        return step([&] { return Ref::steal(PyLong_FromLong(v)); });
    }

  private:
    Ref check(Ref r) noexcept {
        if (!r) ok_ = false;
        return r;
    }

    static PyObject* arg_ptr(const Ref& r) noexcept { return r.get(); }
    static PyObject* arg_ptr(Borrowed b) noexcept { return b.get(); }

    Ref number(PyObject* (*op)(PyObject*, PyObject*), PyObject* a, PyObject* b) noexcept {
        return step([&] { return Ref::steal(op(a, b)); });
    }

    Function& fn_;
    bool ok_ = true;
};

// The text form of a value in an f-string: str unchanged, int and float by
// their repr, anything else by format(value, "").
Ref text_form(const Ref& value) noexcept {
    PyObject* v = value.get();
    if (PyUnicode_CheckExact(v)) return value.dup();
    if (PyLong_CheckExact(v) || PyFloat_CheckExact(v)) return Ref::steal(PyObject_Repr(v));
    return Ref::steal(PyObject_Format(v, nullptr));
}

/* ---- _font ----------------------------------------------------------------- */

// _font(size, weight=QFont.Weight.Normal, italic=False) -> QFont
Ref font_body(Function& fn, Args args) noexcept {
    Borrowed size(args[0]), weight(args[1]), italic(args[2]);
    Steps s(fn);
    Ref font = s.make(kQFont);
    s.on(font, kSetPointSizeF, size);
    s.on(font, kSetWeight, weight);
    s.on(font, kSetItalic, italic);
    return s.ok() ? std::move(font) : Ref();
}

/* ---- render_splash ---------------------------------------------------------- */

// One row of text: pen and font (when given) stay in force for later rows.
template <class Text>
void draw_text(Steps& s, const Ref& p, const Ref& rect, const Ref& flags,
               const Text& text) noexcept {
    s.on(p, kDrawText, rect, flags, text);
}

// render_splash(dpr=2.0) -> QPixmap
Ref render_splash_body(Function& fn, Args args) noexcept {
    Borrowed dpr(args[0]);
    Steps s(fn);

    // The pixmap: WIDTH x HEIGHT units at dpr device pixels each, sizes truncated.
    Ref pixmap_type = s.global(kQPixmap);
    Ref device_width = s.to_int(s.mul(s.global(kWidth), dpr));
    Ref device_height = s.to_int(s.mul(s.global(kHeight), dpr));
    Ref pm = s.call(pixmap_type, device_width, device_height);
    s.on(pm, kSetDevicePixelRatio, dpr);
    s.on(pm, kFill, s.member(kQt, kGlobalColor, kTransparent));

    Ref p = s.make(kQPainter, pm);
    s.on(p, kSetRenderHint, s.member(kQPainter, kRenderHint, kAntialiasing));
    s.on(p, kSetRenderHint, s.member(kQPainter, kRenderHint, kTextAntialiasing));
    s.on(p, kSetRenderHint, s.member(kQPainter, kRenderHint, kSmoothPixmapTransform));

    // The card: inset half a unit so that the one-unit outline fills the outermost unit.
    Ref rect_type = s.global(kQRectF);
    Ref card_width = s.sub(s.global(kWidth), s.integer(1));
    Ref card_height = s.sub(s.global(kHeight), s.integer(1));
    Ref card = s.call(rect_type, 0.5, 0.5, card_width, card_height);

    Ref gradient_type = s.global(kQLinearGradient);
    Ref top_left = s.result(card, kTopLeft);
    Ref grad = s.call(gradient_type, top_left, s.result(card, kBottomRight));
    s.on(grad, kSetColorAt, 0, s.make(kQColor, kGradientTop));
    s.on(grad, kSetColorAt, 1, s.make(kQColor, kGradientBottom));

    Ref path = s.make(kQPainterPath);
    s.on(path, kAddRoundedRect, card, 18, 18);
    s.on(p, kFillPath, path, grad);

    // Outline; the painter has no brush, so only the edge is drawn.
    s.on(p, kSetPen, s.make(kQColor, kOutline));
    s.on(p, kDrawPath, path);

    // Accent bar along the bottom edge, clipped to the rounded card.
    s.on(p, kSave);
    s.on(p, kSetClipPath, path);
    Ref bar_type = s.global(kQRectF);
    Ref bar_top = s.sub(s.global(kHeight), s.integer(5));
    Ref bar = s.call(bar_type, 0, bar_top, s.global(kWidth), 5);
    s.on(p, kFillRect, bar, s.global(kAccent));
    s.on(p, kRestore);

    // Icon, scaled into a 150-unit square; skipped when the image can't be read.
    Ref icon = s.make(kQPixmap, s.global(kIconPath));
    if (!s.truth(s.result(icon, kIsNull)) && s.ok()) {
        Ref target = s.make(kQRectF, 28, 62, 150, 150);
        Ref source = s.make(kQRectF, s.result(icon, kRect));
        s.on(p, kDrawPixmap, target, icon, source);
    }

    // Text column right of the icon, and the fine print across the bottom.
    Ref x = s.integer(196);
    auto column = [&](long y, long height) {
        Ref type = s.global(kQRectF);
        Ref width = s.sub(s.sub(s.global(kWidth), x), s.integer(24));
        return s.call(type, x, y, width, height);
    };
    auto fine_print = [&](long y) {
        Ref type = s.global(kQRectF);
        Ref width = s.sub(s.global(kWidth), s.integer(56));
        return s.call(type, 28, y, width, 14);
    };
    auto align_left = [&] { return s.member(kQt, kAlignmentFlag, kAlignLeft); };

    s.on(p, kSetPen, s.make(kQColor, kTitlePen));
    Ref font = s.global(kFont);
    s.on(p, kSetFont, s.call(font, 34, s.member(kQFont, kWeight, kBold)));
    Ref title_rect = column(58, 48);
    Ref title_flags = s.bit_or(align_left(), s.member(kQt, kAlignmentFlag, kAlignVCenter));
    draw_text(s, p, title_rect, title_flags, kTitle);

    s.on(p, kSetPen, s.global(kAccent));
    font = s.global(kFont);
    s.on(p, kSetFont, s.call(font, 14, s.member(kQFont, kWeight, kMedium), Kw{kItalic, true}));
    Ref tagline_rect = column(106, 24);
    draw_text(s, p, tagline_rect, align_left(), kTagline);

    s.on(p, kSetPen, s.make(kQColor, kVersionPen));
    s.on(p, kSetFont, s.call(s.global(kFont), 12));
    Ref version_rect = column(146, 20);
    Ref version_flags = align_left();
    Ref version = s.global(kVersion);
    Ref version_text = s.step([&] { return text_form(version); });
    Ref version_line =
        s.step([&] { return Ref::steal(PyUnicode_FromFormat("Version %U", version_text.get())); });
    draw_text(s, p, version_rect, version_flags, version_line);

    s.on(p, kSetPen, s.make(kQColor, kLegalPen));
    s.on(p, kSetFont, s.call(s.global(kFont), 11));
    Ref rights_rect = column(182, 18);
    draw_text(s, p, rights_rect, align_left(), kRightsLine);
    Ref ownership_rect = column(200, 18);
    draw_text(s, p, ownership_rect, align_left(), kOwnershipLine);

    s.on(p, kSetPen, s.make(kQColor, kFinePrintPen));
    s.on(p, kSetFont, s.call(s.global(kFont), 8.5));
    Ref notice_rect = fine_print(252);
    draw_text(s, p, notice_rect, align_left(), kNotice);
    Ref about_rect = fine_print(267);
    draw_text(s, p, about_rect, align_left(), kAboutPointer);

    s.on(p, kEnd);
    return s.ok() ? std::move(pm) : Ref();
}

/* ---- SplashScreen ---------------------------------------------------------- */

// SplashScreen.__init__(self): render for the primary screen, then set up the window.
Ref splash_init_body(Function& fn, Args args) noexcept {
    Ref self = Ref::borrow(args[0]);
    Steps s(fn);

    Ref screen = s.result(s.global(kQGuiApplication), kPrimaryScreen);
    Ref dpr = s.truth(screen) ? s.result(screen, kDevicePixelRatio)
                              : s.step([] { return Ref::steal(PyFloat_FromDouble(2.0)); });
    Ref one = s.step([] { return Ref::steal(PyFloat_FromDouble(1.0)); });
    Ref above =
        s.step([&] { return Ref::steal(PyObject_RichCompare(one.get(), dpr.get(), Py_GT)); });
    Ref ratio = s.truth(above) ? std::move(one) : std::move(dpr);
    Ref pm = s.call(s.global(kRenderSplash), ratio);

    // The next __init__ after SplashScreen in the instance's method resolution order.
    if (s.ok() && fn.klass == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
        return {};
    }
    Ref super_type = Ref::borrow(reinterpret_cast<PyObject*>(&PySuper_Type));
    Ref next = s.call(super_type, Borrowed(fn.klass), self);
    s.call(s.attr(next, kInit), pm);

    s.on(self, kSetWindowFlag, s.member(kQt, kWindowType, kFramelessWindowHint));
    s.on(self, kSetAttribute, s.member(kQt, kWidgetAttribute, kWaTranslucentBackground));
    return s.ok() ? Ref::borrow(Py_None) : Ref();
}

/* ---- Function table and module body ----------------------------------------- */

constexpr const char* kFontParams[] = {"size", "weight", "italic"};
constexpr const char* kRenderParams[] = {"dpr"};
constexpr const char* kInitParams[] = {"self"};

constexpr Annotation kFontAnnotations[] = {{"size", "float"}, {"return", "QFont"}};
constexpr Annotation kRenderAnnotations[] = {{"dpr", "float"}, {"return", "QPixmap"}};

constexpr FunctionSpec kFontSpec{"_font", "_font", kFontParams, kFontAnnotations, font_body};
constexpr FunctionSpec kRenderSpec{"render_splash", "render_splash", kRenderParams,
                                   kRenderAnnotations, render_splash_body};
constexpr FunctionSpec kInitSpec{
    "__init__", "SplashScreen.__init__", kInitParams, {}, splash_init_body};

bool bind_int(const Namespace& ns, const Name& name, long value) noexcept {
    Ref v = Ref::steal(PyLong_FromLong(value));
    return v && ns.bind(name, v);
}

// ICON_PATH = os.path.join(os.path.dirname(__file__), "resources", "icon.png")
bool bind_icon_path(const Namespace& ns) noexcept {
    Ref os = ns.lookup(kOs);
    Ref join = os ? attr(os, kPath, kJoin) : Ref();
    if (!join || !(os = ns.lookup(kOs))) return false;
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
        !ns.import_from("", {&kVersion}, 1)) {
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
