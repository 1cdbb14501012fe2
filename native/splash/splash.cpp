// The splash card: the font factory and the renderer.
//
// Each painting step is one Python statement, written with Seq in Python's
// order: the method first, then its arguments from left to right, then the
// call. The first step that fails stops the rest, and its exception is the
// one the caller sees. The comment over each statement is the statement of
// tests/splash/reference.py, the same module as plain Python.
#include "splash/splash.hpp"

#include <Python.h>

#include <cmath>

#include "core/seq.hpp"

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
Name kVersionLabel{"Version "};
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

// Attributes and methods.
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

// The renderer's own checks of its ratio. They read values through the
// types' own layouts and slots, so no host code runs: a host object sees
// nothing of them, and a ratio that passes is used as before.

// The longest side Qt's raster engine is documented to paint whole (2^15 - 1
// device pixels), and the shortest a pixmap that is not null has.
constexpr long long kMaxSide = 32767;

// Before anything else: text, whose `*` repeats it rather than scaling it,
// is no ratio (TypeError); an int or a float, or a subclass, must be positive
// and finite (ValueError); any other object is left to the arithmetic.
Ref check_ratio(Borrowed dpr) noexcept {
    PyObject* r = dpr.get();
    if (PyUnicode_Check(r) || PyBytes_Check(r) || PyByteArray_Check(r)) {
        Ref name = Ref::steal(PyType_GetName(Py_TYPE(r)));
        if (name) {
            PyErr_Format(PyExc_TypeError, "render_splash(): dpr must be a number, not %U",
                         name.get());
        }
        return {};
    }
    Ref shown;
    if (PyFloat_Check(r)) {
        const double value = PyFloat_AS_DOUBLE(r);
        if (value > 0.0 && std::isfinite(value)) return Ref::borrow(Py_None);
        shown = Ref::steal(PyFloat_Type.tp_repr(r));
    } else if (PyLong_Check(r)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(r, &overflow);
        if (overflow > 0 || (overflow == 0 && value > 0)) return Ref::borrow(Py_None);
        shown = Ref::steal(PyLong_Type.tp_repr(r));
    } else {
        return Ref::borrow(Py_None);
    }
    if (shown) {
        PyErr_Format(PyExc_ValueError,
                     "render_splash(): dpr must be a positive finite number, not %U", shown.get());
    }
    return {};
}

// A side of the pixmap as int() gave it (an exact int): 1 to kMaxSide device
// pixels, else ValueError, before Qt is asked for the pixmap.
Ref check_side(const Ref& side, const char* which) noexcept {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(side.get(), &overflow);
    if (overflow == 0 && value >= 1 && value <= kMaxSide) return Ref::borrow(Py_None);
    if (overflow == 0 && value == -1 && PyErr_Occurred()) return {};
    PyErr_Format(PyExc_ValueError,
                 "render_splash(): at this dpr the pixmap's %s is not 1 to %lld device pixels",
                 which, kMaxSide);
    return {};
}

}  // namespace

Ref font(Function& fn, Borrowed size, Borrowed weight, Borrowed italic) noexcept {
    Seq py(fn);
    // f = QFont()
    Ref f = py.call({py.global(kQFont)});
    // f.setPointSizeF(size)
    py.call({py.method(f, kSetPointSizeF), size});
    // f.setWeight(weight)
    py.call({py.method(f, kSetWeight), weight});
    // f.setItalic(italic)
    py.call({py.method(f, kSetItalic), italic});
    // return f
    return py.result(std::move(f));
}

Ref render_splash(Function& fn, Borrowed dpr) noexcept {
    Seq py(fn);

    // check_ratio(dpr)
    py.step([&] { return check_ratio(dpr); });

    // pm = QPixmap(check_side(int(WIDTH * dpr), "width"), check_side(int(HEIGHT * dpr), "height"))
    // (made only with the application object Qt needs for it)
    Ref pixmap_type = py.global(kQPixmap);
    Ref w = py.to_int(py.mul({py.global(kWidth), dpr}));
    py.step([&] { return check_side(w, "width"); });
    Ref h = py.to_int(py.mul({py.global(kHeight), dpr}));
    py.step([&] { return check_side(h, "height"); });
    py.step([&] { return gui_application_for(pixmap_type); });
    Ref pm = py.call({pixmap_type, w, h});
    // pm.setDevicePixelRatio(dpr)
    py.call({py.method(pm, kSetDevicePixelRatio), dpr});
    // pm.fill(Qt.GlobalColor.transparent)
    py.call({py.method(pm, kFill), py.member(kQt, kGlobalColor, kTransparent)});

    // p = QPainter(pm)
    Ref p = py.call({py.global(kQPainter), pm});
    // p.setRenderHint(QPainter.RenderHint.Antialiasing)
    py.call({py.method(p, kSetRenderHint), py.member(kQPainter, kRenderHint, kAntialiasing)});
    // p.setRenderHint(QPainter.RenderHint.TextAntialiasing)
    py.call({py.method(p, kSetRenderHint), py.member(kQPainter, kRenderHint, kTextAntialiasing)});
    // p.setRenderHint(QPainter.RenderHint.SmoothPixmapTransform)
    py.call(
        {py.method(p, kSetRenderHint), py.member(kQPainter, kRenderHint, kSmoothPixmapTransform)});

    // The card is inset half a unit, so that the one-unit outline fills the outermost unit.
    // card = QRectF(0.5, 0.5, WIDTH - 1, HEIGHT - 1)
    Ref card = py.call({py.global(kQRectF), 0.5_c, 0.5_c, py.sub({py.global(kWidth), 1_c}),
                        py.sub({py.global(kHeight), 1_c})});
    // grad = QLinearGradient(card.topLeft(), card.bottomRight())
    Ref grad = py.call({py.global(kQLinearGradient), py.call({py.method(card, kTopLeft)}),
                        py.call({py.method(card, kBottomRight)})});
    // grad.setColorAt(0, QColor("#2c2c2c"))
    py.call({py.method(grad, kSetColorAt), 0_c, py.call({py.global(kQColor), kGradientTop})});
    // grad.setColorAt(1, QColor("#171717"))
    py.call({py.method(grad, kSetColorAt), 1_c, py.call({py.global(kQColor), kGradientBottom})});

    // path = QPainterPath()
    Ref path = py.call({py.global(kQPainterPath)});
    // path.addRoundedRect(card, 18, 18)
    py.call({py.method(path, kAddRoundedRect), card, 18_c, 18_c});
    // p.fillPath(path, grad)
    py.call({py.method(p, kFillPath), path, grad});

    // The outline: the painter has no brush, so only the edge is drawn.
    // p.setPen(QColor("#3c3c3c"))
    py.call({py.method(p, kSetPen), py.call({py.global(kQColor), kOutline})});
    // p.drawPath(path)
    py.call({py.method(p, kDrawPath), path});

    // The accent bar along the bottom edge, clipped to the rounded card.
    // p.save()
    py.call({py.method(p, kSave)});
    // p.setClipPath(path)
    py.call({py.method(p, kSetClipPath), path});
    // p.fillRect(QRectF(0, HEIGHT - 5, WIDTH, 5), ACCENT)
    py.call({py.method(p, kFillRect),
             py.call({py.global(kQRectF), 0_c, py.sub({py.global(kHeight), 5_c}), py.global(kWidth),
                      5_c}),
             py.global(kAccent)});
    // p.restore()
    py.call({py.method(p, kRestore)});

    // The icon, scaled into a 150-unit square; skipped when the image can't be read.
    // icon = QPixmap(ICON_PATH)
    // (made only with the application object Qt needs for it)
    Ref icon_type = py.global(kQPixmap);
    Ref icon_path = py.global(kIconPath);
    py.step([&] { return gui_application_for(icon_type); });
    Ref icon = py.call({icon_type, icon_path});
    // if not icon.isNull():
    if (py.truth(py.call({py.method(icon, kIsNull)})).is_false()) {
        // p.drawPixmap(QRectF(28, 62, 150, 150), icon, QRectF(icon.rect()))
        py.call({py.method(p, kDrawPixmap), py.call({py.global(kQRectF), 28_c, 62_c, 150_c, 150_c}),
                 icon, py.call({py.global(kQRectF), py.call({py.method(icon, kRect)})})});
    }

    // The text column right of the icon, and the fine print across the bottom.
    // x = 196
    const auto x = 196_c;
    // QRectF(x, y, WIDTH - x - 24, height) and QRectF(28, y, WIDTH - 56, 14):
    // WIDTH is looked up anew for every rectangle, as Python does.
    auto column = [&](auto y, auto height) {
        return py.call(
            {py.global(kQRectF), x, y, py.sub({py.sub({py.global(kWidth), x}), 24_c}), height});
    };
    auto fine_print = [&](auto y) {
        return py.call({py.global(kQRectF), 28_c, y, py.sub({py.global(kWidth), 56_c}), 14_c});
    };
    // Qt.AlignmentFlag.AlignLeft, fetched anew for every row as Python does.
    auto align_left = [&] { return py.member(kQt, kAlignmentFlag, kAlignLeft); };

    // p.setPen(QColor("#f3f3f3"))
    py.call({py.method(p, kSetPen), py.call({py.global(kQColor), kTitlePen})});
    // p.setFont(_font(34, QFont.Weight.Bold))
    py.call({py.method(p, kSetFont),
             py.call({py.global(kFont), 34_c, py.member(kQFont, kWeight, kBold)})});
    // p.drawText(QRectF(x, 58, WIDTH - x - 24, 48),
    //            Qt.AlignmentFlag.AlignLeft | Qt.AlignmentFlag.AlignVCenter, "Vadid")
    py.call({py.method(p, kDrawText), column(58_c, 48_c),
             py.bit_or({align_left(), py.member(kQt, kAlignmentFlag, kAlignVCenter)}), kTitle});

    // p.setPen(ACCENT)
    py.call({py.method(p, kSetPen), py.global(kAccent)});
    // p.setFont(_font(14, QFont.Weight.Medium, italic=True))
    py.call(
        {py.method(p, kSetFont),
         py.call({py.global(kFont), 14_c, py.member(kQFont, kWeight, kMedium), true}, {&kItalic})});
    // p.drawText(QRectF(x, 106, WIDTH - x - 24, 24), Qt.AlignmentFlag.AlignLeft,
    //            "Load it. Cut it. Send it.")
    py.call({py.method(p, kDrawText), column(106_c, 24_c), align_left(), kTagline});

    // p.setPen(QColor("#c7c7c7"))
    py.call({py.method(p, kSetPen), py.call({py.global(kQColor), kVersionPen})});
    // p.setFont(_font(12))
    py.call({py.method(p, kSetFont), py.call({py.global(kFont), 12_c})});
    // p.drawText(QRectF(x, 146, WIDTH - x - 24, 20), Qt.AlignmentFlag.AlignLeft,
    //            f"Version {__version__}")
    py.call({py.method(p, kDrawText), column(146_c, 20_c), align_left(),
             py.fstring({kVersionLabel, py.text(py.global(kVersion))})});

    // p.setPen(QColor("#8e8e8e"))
    py.call({py.method(p, kSetPen), py.call({py.global(kQColor), kLegalPen})});
    // p.setFont(_font(11))
    py.call({py.method(p, kSetFont), py.call({py.global(kFont), 11_c})});
    // p.drawText(QRectF(x, 182, WIDTH - x - 24, 18), Qt.AlignmentFlag.AlignLeft, RIGHTS_LINE)
    py.call({py.method(p, kDrawText), column(182_c, 18_c), align_left(), kRightsLine});
    // p.drawText(QRectF(x, 200, WIDTH - x - 24, 18), Qt.AlignmentFlag.AlignLeft, OWNERSHIP_LINE)
    py.call({py.method(p, kDrawText), column(200_c, 18_c), align_left(), kOwnershipLine});

    // p.setPen(QColor("#7a7a7a"))
    py.call({py.method(p, kSetPen), py.call({py.global(kQColor), kFinePrintPen})});
    // p.setFont(_font(8.5))
    py.call({py.method(p, kSetFont), py.call({py.global(kFont), 8.5_c})});
    // p.drawText(QRectF(28, 252, WIDTH - 56, 14), Qt.AlignmentFlag.AlignLeft, "Uses Qt ...")
    py.call({py.method(p, kDrawText), fine_print(252_c), align_left(), kNotice});
    // p.drawText(QRectF(28, 267, WIDTH - 56, 14), Qt.AlignmentFlag.AlignLeft, "See About ...")
    py.call({py.method(p, kDrawText), fine_print(267_c), align_left(), kAboutPointer});

    // The render ends here, painted or failed. p.end()
    py.call({py.method(p, kEnd)});
    // After a failure the painter may still be open on pm, and held elsewhere
    // too: it is ended, then released before pm.
    if (!py.ok()) end_painting(p);
    p = Ref();
    // return pm
    return py.result(std::move(pm));
}

}  // namespace vadid::splash
