// The splash card: the font factory and the renderer.
//
// Each painting step is one Python statement, written with Seq in Python's
// order: the method first, then its arguments from left to right, then the
// call. The first step that fails stops the rest, and its exception is the
// one the caller sees.
#include "splash/splash.hpp"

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

}  // namespace

Ref font(Function& fn, Borrowed size, Borrowed weight, Borrowed italic) noexcept {
    Seq s(fn);
    Ref f = s.call({s.global(kQFont)});
    s.call({s.method(f, kSetPointSizeF), size});
    s.call({s.method(f, kSetWeight), weight});
    s.call({s.method(f, kSetItalic), italic});
    return s.result(std::move(f));
}

Ref render_splash(Function& fn, Borrowed dpr) noexcept {
    Seq s(fn);

    // The pixmap: WIDTH x HEIGHT units at dpr device pixels each, sizes truncated.
    // Made only with the application object Qt needs for it.
    Ref pixmap_type = s.global(kQPixmap);
    Ref w = s.to_int(s.mul({s.global(kWidth), dpr}));
    Ref h = s.to_int(s.mul({s.global(kHeight), dpr}));
    s.step([&] { return gui_application_for(pixmap_type); });
    Ref pm = s.call({pixmap_type, w, h});
    s.call({s.method(pm, kSetDevicePixelRatio), dpr});
    s.call({s.method(pm, kFill), s.member(kQt, kGlobalColor, kTransparent)});

    Ref p = s.call({s.global(kQPainter), pm});
    s.call({s.method(p, kSetRenderHint), s.member(kQPainter, kRenderHint, kAntialiasing)});
    s.call({s.method(p, kSetRenderHint), s.member(kQPainter, kRenderHint, kTextAntialiasing)});
    s.call({s.method(p, kSetRenderHint), s.member(kQPainter, kRenderHint, kSmoothPixmapTransform)});

    // The card: inset half a unit so that the one-unit outline fills the outermost unit.
    Ref card = s.call(
        {s.global(kQRectF), 0.5, 0.5, s.sub({s.global(kWidth), 1}), s.sub({s.global(kHeight), 1})});
    Ref grad = s.call({s.global(kQLinearGradient), s.call({s.method(card, kTopLeft)}),
                       s.call({s.method(card, kBottomRight)})});
    s.call({s.method(grad, kSetColorAt), 0, s.call({s.global(kQColor), kGradientTop})});
    s.call({s.method(grad, kSetColorAt), 1, s.call({s.global(kQColor), kGradientBottom})});

    Ref path = s.call({s.global(kQPainterPath)});
    s.call({s.method(path, kAddRoundedRect), card, 18, 18});
    s.call({s.method(p, kFillPath), path, grad});

    // Outline; the painter has no brush, so only the edge is drawn.
    s.call({s.method(p, kSetPen), s.call({s.global(kQColor), kOutline})});
    s.call({s.method(p, kDrawPath), path});

    // Accent bar along the bottom edge, clipped to the rounded card.
    s.call({s.method(p, kSave)});
    s.call({s.method(p, kSetClipPath), path});
    s.call({s.method(p, kFillRect),
            s.call({s.global(kQRectF), 0, s.sub({s.global(kHeight), 5}), s.global(kWidth), 5}),
            s.global(kAccent)});
    s.call({s.method(p, kRestore)});

    // Icon, scaled into a 150-unit square; skipped when the image can't be read.
    Ref icon_type = s.global(kQPixmap);
    Ref icon_path = s.global(kIconPath);
    s.step([&] { return gui_application_for(icon_type); });
    Ref icon = s.call({icon_type, icon_path});
    if (!s.truth(s.call({s.method(icon, kIsNull)})) && s.ok()) {
        s.call({s.method(p, kDrawPixmap), s.call({s.global(kQRectF), 28, 62, 150, 150}), icon,
                s.call({s.global(kQRectF), s.call({s.method(icon, kRect)})})});
    }

    // Text column right of the icon, and the fine print across the bottom.
    const long x = 196;
    // QRectF(x, y, WIDTH - x - 24, height) and QRectF(28, y, WIDTH - 56, 14):
    // WIDTH is looked up anew for every rectangle, as Python does.
    auto column = [&](long y, long height) {
        return s.call({s.global(kQRectF), x, y, s.sub({s.sub({s.global(kWidth), x}), 24}), height});
    };
    auto fine_print = [&](long y) {
        return s.call({s.global(kQRectF), 28, y, s.sub({s.global(kWidth), 56}), 14});
    };
    // Qt.AlignmentFlag.AlignLeft, fetched anew for every row as Python does.
    auto align_left = [&] { return s.member(kQt, kAlignmentFlag, kAlignLeft); };

    s.call({s.method(p, kSetPen), s.call({s.global(kQColor), kTitlePen})});
    s.call(
        {s.method(p, kSetFont), s.call({s.global(kFont), 34, s.member(kQFont, kWeight, kBold)})});
    s.call({s.method(p, kDrawText), column(58, 48),
            s.bit_or({align_left(), s.member(kQt, kAlignmentFlag, kAlignVCenter)}), kTitle});

    s.call({s.method(p, kSetPen), s.global(kAccent)});
    s.call({s.method(p, kSetFont),
            s.call({s.global(kFont), 14, s.member(kQFont, kWeight, kMedium), true}, {&kItalic})});
    s.call({s.method(p, kDrawText), column(106, 24), align_left(), kTagline});

    s.call({s.method(p, kSetPen), s.call({s.global(kQColor), kVersionPen})});
    s.call({s.method(p, kSetFont), s.call({s.global(kFont), 12})});
    s.call({s.method(p, kDrawText), column(146, 20), align_left(),
            s.fstring({kVersionLabel, s.text(s.global(kVersion))})});

    s.call({s.method(p, kSetPen), s.call({s.global(kQColor), kLegalPen})});
    s.call({s.method(p, kSetFont), s.call({s.global(kFont), 11})});
    s.call({s.method(p, kDrawText), column(182, 18), align_left(), kRightsLine});
    s.call({s.method(p, kDrawText), column(200, 18), align_left(), kOwnershipLine});

    s.call({s.method(p, kSetPen), s.call({s.global(kQColor), kFinePrintPen})});
    s.call({s.method(p, kSetFont), s.call({s.global(kFont), 8.5})});
    s.call({s.method(p, kDrawText), fine_print(252), align_left(), kNotice});
    s.call({s.method(p, kDrawText), fine_print(267), align_left(), kAboutPointer});

    s.call({s.method(p, kEnd)});
    // After a failure the painter may still be open on pm, and held elsewhere
    // too: it is ended, then released before pm.
    if (!s.ok()) end_painting(p);
    p = Ref();
    return s.result(std::move(pm));
}

}  // namespace vadid::splash
