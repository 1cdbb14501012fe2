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
    Seq s(fn);
    Ref screen = s.call({s.method(s.global(kQGuiApplication), kPrimaryScreen)});
    Ref dpr = s.truth(screen) ? s.call({s.method(screen, kDevicePixelRatio)})
                              : s.step([] { return Ref::steal(PyFloat_FromDouble(2.0)); });
    // Never below 1.0: one comparison, and the same 1.0 object as Python's constant.
    Ref one = s.step([] { return Ref::steal(PyFloat_FromDouble(1.0)); });
    if (s.truth(s.compare({one, dpr}, Py_GT))) dpr = std::move(one);

    // super().__init__(render_splash(dpr)): the next __init__ after SplashScreen
    // in the instance's method resolution order.
    // No QWidget is made without the application object Qt needs for it.
    Ref base_init = s.super_method(self, kInit);
    Ref pm = s.call({s.global(kRenderSplash), dpr});
    s.step([&] { return application_for(self); });
    s.call({base_init, pm});
    s.call({s.method(self, kSetWindowFlag), s.member(kQt, kWindowType, kFramelessWindowHint)});
    s.call(
        {s.method(self, kSetAttribute), s.member(kQt, kWidgetAttribute, kWaTranslucentBackground)});
    return s.result(Borrowed(Py_None));
}

}  // namespace vadid::splash
