// Python's unpacking, for Seq::unpack.
#include "core/seq.hpp"

namespace vadid {

bool Seq::unpack_items(PyObject* v, Ref* targets, Py_ssize_t n) noexcept {
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && PySequence_Fast_GET_SIZE(v) == n) {
        for (Py_ssize_t i = 0; i < n; ++i) targets[i] = Ref::borrow(PySequence_Fast_GET_ITEM(v, i));
        return true;
    }
    Ref it = Ref::steal(PyObject_GetIter(v));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr &&
            !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(v)->tp_name);
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        targets[i] = Ref::steal(PyIter_Next(it.get()));
        if (!targets[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zd, got %zd)", n, i);
            }
            return false;
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return false;
    }
    return !PyErr_Occurred();
}

}  // namespace vadid
