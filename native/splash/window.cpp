// The splash window: SplashScreen.__init__ renders the card for the primary
// screen, hands it to the QSplashScreen base and makes the window frameless
// and translucent. Written with Seq in Python's order, like the renderer.
#include "core/seq.hpp"
#include "splash/splash.hpp"

namespace vadid::splash {
namespace {

Name kPrimaryScreen{"primaryScreen"};
Name kDevicePixelRatio{"devicePixelRatio"};
Name kSetWindowFlag{"setWindowFlag"};
Name kWindowType{"WindowType"};
Name kFramelessWindowHint{"FramelessWindowHint"};
Name kSetAttribute{"setAttribute"};
Name kWidgetAttribute{"WidgetAttribute"};
Name kWaTranslucentBackground{"WA_TranslucentBackground"};

}  // namespace

Ref splash_screen_init(Function& fn, Borrowed self) noexcept {
    Seq py(fn);
    // screen = QGuiApplication.primaryScreen()
    Ref screen = py.call({py.method(py.global(kQGuiApplication), kPrimaryScreen)});
    Ref dpr;
    // if screen:
    if (py.truth(screen).is_true()) {
        // dpr = screen.devicePixelRatio()
        dpr = py.call({py.method(screen, kDevicePixelRatio)});
    } else {
        // dpr = 2.0
        dpr = py.value(2.0_c);
    }
    // if 1.0 > dpr:
    //     dpr = 1.0
    // (one comparison; the same 1.0 object as Python's constant)
    Ref one = py.value(1.0_c);
    if (py.truth(py.compare({one, dpr}, Py_GT)).is_true()) dpr = std::move(one);
    // super().__init__(render_splash(dpr)): the next __init__ after SplashScreen
    // in the instance's method resolution order.
    // (no QWidget is made without the application object Qt needs for it)
    Ref base_init = py.super_method(self, kInit);
    Ref pm = py.call({py.global(kRenderSplash), dpr});
    py.step([&] { return application_for(self); });
    py.call({base_init, pm});
    // self.setWindowFlag(Qt.WindowType.FramelessWindowHint)
    py.call({py.method(self, kSetWindowFlag), py.member(kQt, kWindowType, kFramelessWindowHint)});
    // self.setAttribute(Qt.WidgetAttribute.WA_TranslucentBackground)
    py.call({py.method(self, kSetAttribute),
             py.member(kQt, kWidgetAttribute, kWaTranslucentBackground)});
    return py.result(Borrowed(Py_None));
}

}  // namespace vadid::splash
