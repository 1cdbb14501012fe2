// The operations of Seq that are not inline: `+`, format(), unpacking.
#include "core/seq.hpp"

namespace vadid {

PyObject* Seq::add_values(const Operand& left, const Operand& right) noexcept {
    PyObject* l = left.get();
    PyObject* r = right.get();
    if (PyUnicode_CheckExact(l) && PyUnicode_CheckExact(r)) {
        // str + str runs no host code; a temporary left operand is extended
        // where it lies when nothing else holds it (PyUnicode_Append decides).
        Ref owned = left.take();
        if (owned) {
            PyObject* text = owned.release();
            PyUnicode_Append(&text, r);
            return text;
        }
        return PyUnicode_Concat(l, r);
    }
    return PyNumber_Add(l, r);
}

// format(value, spec): an exact int under a spec "0Nd" (N one digit) is
// written here, as int.__format__ writes it: a sign, then the digits padded
// with zeros to N characters in all. Everything else is format() itself.
PyObject* Seq::format_value(PyObject* value, PyObject* spec) noexcept {
    const Py_UCS1* s =
        PyUnicode_CheckExact(spec) && PyUnicode_IS_ASCII(spec) && PyUnicode_GET_LENGTH(spec) == 3
            ? PyUnicode_1BYTE_DATA(spec)
            : nullptr;
    int overflow = 1;
    const long long v = s != nullptr && PyLong_CheckExact(value) && s[0] == '0' && s[1] >= '1' &&
                                s[1] <= '9' && s[2] == 'd'
                            ? PyLong_AsLongLongAndOverflow(value, &overflow)
                            : 0;
    if (overflow != 0) return PyObject_Format(value, spec);
    unsigned long long magnitude =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int sign = v < 0 ? 1 : 0;
    const int pad = s[1] - '0' - sign - n > 0 ? s[1] - '0' - sign - n : 0;
    PyObject* text = PyUnicode_New(sign + pad + n, 127);
    if (text == nullptr) return nullptr;
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    if (sign != 0) *out++ = '-';
    for (int i = 0; i < pad; ++i) *out++ = '0';
    while (n > 0) *out++ = static_cast<Py_UCS1>(digits[--n]);
    return text;
}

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
