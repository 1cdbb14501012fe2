// vadid.splash: the start-up splash card, painted through PySide6's Python
// objects, and the frameless translucent window that shows it.
//
//   splash.cpp   the card: _font and render_splash, one painting step a line
//   window.cpp   SplashScreen.__init__
//   module.cpp   the constants, the function specs and the module body
//
// The functions reach PySide6, the constants and each other only through the
// module namespace, looked up at the moment of use.
#pragma once

#include "core/function.hpp"
#include "core/ref.hpp"

namespace vadid::splash {

// Names of the module namespace.
inline Name kOs{"os"};
inline Name kQRectF{"QRectF"};
inline Name kQt{"Qt"};
inline Name kQColor{"QColor"};
inline Name kQFont{"QFont"};
inline Name kQGuiApplication{"QGuiApplication"};
inline Name kQLinearGradient{"QLinearGradient"};
inline Name kQPainter{"QPainter"};
inline Name kQPainterPath{"QPainterPath"};
inline Name kQPixmap{"QPixmap"};
inline Name kQSplashScreen{"QSplashScreen"};
inline Name kVersion{"__version__"};
inline Name kWidth{"WIDTH"};
inline Name kHeight{"HEIGHT"};
inline Name kAccent{"ACCENT"};
inline Name kIconPath{"ICON_PATH"};
inline Name kFont{"_font"};
inline Name kRenderSplash{"render_splash"};
inline Name kSplashScreen{"SplashScreen"};
inline Name kInit{"__init__"};

// QFont.Weight, for the font default and the card's fonts.
inline Name kWeight{"Weight"};
inline Name kNormal{"Normal"};

// _font(size, weight=QFont.Weight.Normal, italic=False) -> QFont
Ref font(Function& fn, Borrowed size, Borrowed weight, Borrowed italic) noexcept;

// render_splash(dpr=2.0) -> QPixmap
Ref render_splash(Function& fn, Borrowed dpr) noexcept;

// SplashScreen.__init__(self)
Ref splash_screen_init(Function& fn, Borrowed self) noexcept;

// Where Qt would end the process (qt_state.cpp). None of these makes a call
// that the module's names could observe.
//
// Records PySide6's own classes; the module body runs it after its imports.
bool record_qt_classes() noexcept;
// Before `callee` is called: None, or RuntimeError with Qt's text when it is
// QPixmap (or a subclass) and no QGuiApplication exists.
Ref gui_application_for(const Ref& callee) noexcept;
// Before the base initialiser of `self` runs: None, or RuntimeError with Qt's
// text when self is a QWidget and no QApplication exists.
Ref application_for(Borrowed self) noexcept;
// After a failed render, with its error set: a QPainter still active is ended
// through QPainter's own end, so that its device can go; the error stays.
void end_painting(const Ref& painter) noexcept;

}  // namespace vadid::splash
