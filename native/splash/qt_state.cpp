// What Qt would end the process for, turned into exceptions: a pixmap or a
// widget made without the application object they need, and a pixmap
// released while a painter is still open on it.
//
// The checks compare and query PySide6's own classes, as the module body
// imported them, never the module's names: a host that rebinds those (with
// stand-ins that record what is done to them) sees nothing of the checks.
#include <Python.h>

#include "core/ref.hpp"
#include "splash/splash.hpp"

namespace vadid::splash {
namespace {

Name kQtCore{"PySide6.QtCore"};
Name kQtGui{"PySide6.QtGui"};
Name kQtWidgets{"PySide6.QtWidgets"};
Name kQCoreApplication{"QCoreApplication"};
Name kQApplication{"QApplication"};
Name kQWidget{"QWidget"};
Name kInstance{"instance"};
Name kIsActive{"isActive"};
Name kEnd{"end"};

struct Classes {
    Pinned pixmap;           // QtGui.QPixmap
    Pinned painter;          // QtGui.QPainter
    Pinned gui_application;  // QtGui.QGuiApplication
    Pinned application;      // QtWidgets.QApplication
    Pinned widget;           // QtWidgets.QWidget
    Pinned instance;         // QtCore.QCoreApplication.instance
    Pinned is_active;        // QtGui.QPainter.isActive
    Pinned end;              // QtGui.QPainter.end
};
Classes g_qt;

Ref member_of(const Name& module, const Name& name) noexcept {
    Ref m = Ref::steal(PyImport_GetModule(module.get()));
    if (!m) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_ImportError, module.get());
        return {};
    }
    return Ref::steal(PyObject_GetAttr(m.get(), name.get()));
}

bool pin(Pinned& slot, Ref value) noexcept {
    if (!value) return false;
    slot.set(std::move(value));
    return true;
}

bool is_type(const Pinned& type) noexcept {
    return type.get() != nullptr && PyType_Check(type.get());
}

// Whether `obj` is an instance of `type` (or of a subclass), by its type's
// method resolution order alone: no __instancecheck__ runs.
bool instance_of(PyObject* obj, const Pinned& type) noexcept {
    return is_type(type) &&
           PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type.get())) != 0;
}

// 1 when the application object exists and is a `type`, 0 when not, -1 with
// the error set.
int application_is(const Pinned& type) noexcept {
    Ref app = Ref::steal(PyObject_CallNoArgs(g_qt.instance.get()));
    if (!app) return -1;
    return instance_of(app.get(), type) ? 1 : 0;
}

// The exception being raised, taken out of the thread state, and put back.
Ref take_error() noexcept { return Ref::steal(PyErr_GetRaisedException()); }

void restore_error(Ref exc) noexcept { PyErr_SetRaisedException(exc.release()); }

}  // namespace

bool record_qt_classes() noexcept {
    Ref core = member_of(kQtCore, kQCoreApplication);
    Ref painter = member_of(kQtGui, kQPainter);
    return pin(g_qt.pixmap, member_of(kQtGui, kQPixmap)) &&
           pin(g_qt.gui_application, member_of(kQtGui, kQGuiApplication)) &&
           pin(g_qt.application, member_of(kQtWidgets, kQApplication)) &&
           pin(g_qt.widget, member_of(kQtWidgets, kQWidget)) && core &&
           pin(g_qt.instance, Ref::steal(PyObject_GetAttr(core.get(), kInstance.get()))) &&
           painter &&
           pin(g_qt.is_active, Ref::steal(PyObject_GetAttr(painter.get(), kIsActive.get()))) &&
           pin(g_qt.end, Ref::steal(PyObject_GetAttr(painter.get(), kEnd.get()))) &&
           pin(g_qt.painter, std::move(painter));
}

Ref gui_application_for(const Ref& callee) noexcept {
    PyObject* c = callee.get();
    if (c == nullptr || !PyType_Check(c) || !is_type(g_qt.pixmap) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(c),
                          reinterpret_cast<PyTypeObject*>(g_qt.pixmap.get()))) {
        return Ref::borrow(Py_None);
    }
    const int present = application_is(g_qt.gui_application);
    if (present == 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "QPixmap: Must construct a QGuiApplication before a QPixmap");
    }
    return present > 0 ? Ref::borrow(Py_None) : Ref();
}

Ref application_for(Borrowed self) noexcept {
    if (!instance_of(self.get(), g_qt.widget)) return Ref::borrow(Py_None);
    const int present = application_is(g_qt.application);
    if (present == 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "QWidget: Must construct a QApplication before a QWidget");
    }
    return present > 0 ? Ref::borrow(Py_None) : Ref();
}

void end_painting(const Ref& painter) noexcept {
    if (!painter || !instance_of(painter.get(), g_qt.painter)) return;
    Ref raised = take_error();
    Ref active = Ref::steal(PyObject_CallOneArg(g_qt.is_active.get(), painter.get()));
    const int open = active ? PyObject_IsTrue(active.get()) : -1;
    const bool ended =
        open == 0 || (open > 0 && Ref::steal(PyObject_CallOneArg(g_qt.end.get(), painter.get())));
    if (ended) {
        restore_error(std::move(raised));
        return;
    }
    // As in a finally block that raises: the new error replaces the one in
    // flight, which becomes its context.
    Ref now = take_error();
    if (now && raised) PyException_SetContext(now.get(), raised.release());
    restore_error(std::move(now));
}

}  // namespace vadid::splash
