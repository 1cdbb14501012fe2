// The operations of Seq and Sum that are not inline: runs of `+`, format(), unpacking.
#include "core/seq.hpp"

#include <cstring>

namespace vadid {

// Takes one term of the run. An exact str after an exact str only joins the waiting terms;
// anything else forces a join and a real addition, so a type's own `__add__` or `__radd__` runs at
// the point where Python would run it.
void Sum::add(const Operand& term) noexcept {
    if (!py_.ok_) return;
    PyObject* t = term.get();
    if (t == nullptr) {
        py_.ok_ = false;  // its error is set
        return;
    }
    // `take()` empties the operand's pointer, so `t` is read before it. From here `held` keeps `t`
    // alive, whether the reference was handed over or newly added.
    Ref owned = term.take();
    Ref held = owned ? std::move(owned) : Ref::borrow(t);
    if (count_ == 0) {
        terms_[count_++] = std::move(held);
        return;
    }
    // Looking at the last term is enough: when more than one waits they are all exact str, and a
    // single one may be of any type.
    if (PyUnicode_CheckExact(t) && PyUnicode_CheckExact(terms_[count_ - 1].get())) {
        // With eight terms waiting, the join folds them into `terms_[0]`, which leaves room for
        // this one at index 1.
        if (count_ == kWaiting && !join()) return;
        terms_[count_++] = std::move(held);
        return;
    }
    if (!join()) return;
    Ref sum = Ref::steal(PyNumber_Add(terms_[0].get(), t));
    if (!sum) py_.ok_ = false;
    terms_[0] = std::move(sum);
}

// Hands the sum out and sets the count back to zero, so a later `add` would start a new run.
Ref Sum::value() noexcept {
    if (!py_.ok_ || !join()) return {};
    count_ = 0;
    return std::move(terms_[0]);
}

bool Sum::join() noexcept {
    if (count_ <= 1) return true;
    Py_ssize_t length = 0;
    Py_UCS4 widest = 0;
    for (int i = 0; i < count_; ++i) {
        PyObject* t = terms_[i].get();
        if (PyUnicode_GET_LENGTH(t) > PY_SSIZE_T_MAX - length) {
            PyErr_SetString(PyExc_OverflowError, "strings are too large to concat");
            py_.ok_ = false;
            return false;
        }
        length += PyUnicode_GET_LENGTH(t);
        // This is the upper bound of the string's storage class (127, 255, 65535 or 1114111), not
        // its exact widest character. Joining a term of 127 with one of 255 gives a string of one
        // byte a character.
        const Py_UCS4 w = PyUnicode_MAX_CHAR_VALUE(t);
        if (w > widest) widest = w;
    }
    Ref joined = Ref::steal(PyUnicode_New(length, widest));
    if (!joined) {
        py_.ok_ = false;
        return false;
    }
    Py_ssize_t at = 0;
    const bool bytes = PyUnicode_KIND(joined.get()) == PyUnicode_1BYTE_KIND;
    for (int i = 0; i < count_; ++i) {
        PyObject* t = terms_[i].get();
        const Py_ssize_t n = PyUnicode_GET_LENGTH(t);
        // A one-byte result means that no term is wider, so raw bytes can be copied. Otherwise the
        // terms may differ in width, and `PyUnicode_CopyCharacters` widens each as needed.
        if (bytes) {
            // Every term is one byte a character, as the sum is.
            std::memcpy(PyUnicode_1BYTE_DATA(joined.get()) + at, PyUnicode_1BYTE_DATA(t),
                        static_cast<std::size_t>(n));
        } else if (PyUnicode_CopyCharacters(joined.get(), at, t, 0, n) < 0) {
            py_.ok_ = false;
            return false;
        }
        at += n;
        terms_[i] = Ref();
    }
    terms_[0] = std::move(joined);
    count_ = 1;
    return true;
}

// format(value, spec): an exact int under a spec "0Nd" (N one digit) is
// written here, as int.__format__ writes it: a sign, then the digits padded
// with zeros to N characters in all. Everything else is format() itself.
PyObject* Seq::format_value(PyObject* value, PyObject* spec) noexcept {
    const Py_UCS1* s =
        PyUnicode_CheckExact(spec) && PyUnicode_IS_ASCII(spec) && PyUnicode_GET_LENGTH(spec) == 3
            ? PyUnicode_1BYTE_DATA(spec)
            : nullptr;
    // Starts nonzero so that a value or spec that does not match the pattern takes the general
    // route below. Only a conversion that fits a long long sets it to 0.
    int overflow = 1;
    const long long v = s != nullptr && PyLong_CheckExact(value) && s[0] == '0' && s[1] >= '1' &&
                                s[1] <= '9' && s[2] == 'd'
                            ? PyLong_AsLongLongAndOverflow(value, &overflow)
                            : 0;
    if (overflow != 0) return PyObject_Format(value, spec);
    // Negated as unsigned, because the lowest long long has no positive counterpart in the signed
    // type.
    unsigned long long magnitude =
        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    char digits[24];
    int n = 0;
    // Digits come out lowest first, and the body runs at least once so that 0 gives one digit. A
    // long long has at most 19.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int sign = v < 0 ? 1 : 0;
    // The sign counts towards the width: -5 under "03d" has one digit and a sign, so one zero is
    // added, giving "-05". A number already wider, such as 1234 under "02d", gets no padding and
    // is not cut.
    const int pad = s[1] - '0' - sign - n > 0 ? s[1] - '0' - sign - n : 0;
    PyObject* text = PyUnicode_New(sign + pad + n, 127);
    if (text == nullptr) return nullptr;
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    if (sign != 0) *out++ = '-';
    for (int i = 0; i < pad; ++i) *out++ = '0';
    while (n > 0) *out++ = static_cast<Py_UCS1>(digits[--n]);
    return text;
}

// C++ division truncates towards zero while Python's rounds down, so a nonzero remainder whose
// sign differs from the divisor's is corrected. For -7 and 2, C++ gives -3 and -1, which become -4
// and 1. `arith` calls this only with a nonzero `b` and operands of at most 31 bits, so the
// division cannot overflow.
PyObject* Seq::int_division(Arith k, long long a, long long b) noexcept {
    long long q = a / b;
    long long r = a % b;
    if (r != 0 && (r < 0) != (b < 0)) {
        q -= 1;
        r += b;
    }
    if (k == Arith::kFloorDiv) return PyLong_FromLongLong(q);
    if (k == Arith::kMod) return PyLong_FromLongLong(r);
    Ref quotient = Ref::steal(PyLong_FromLongLong(q));
    Ref remainder = quotient ? Ref::steal(PyLong_FromLongLong(r)) : Ref();
    // Covers both failures, since the remainder is left empty when the quotient could not be made.
    if (!remainder) return nullptr;
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) return nullptr;
    PyTuple_SET_ITEM(pair, 0, quotient.release());
    PyTuple_SET_ITEM(pair, 1, remainder.release());
    return pair;
}

// The call itself, on the callee and arguments gathered by invoke.
PyObject* Seq::call_gathered(PyObject* const* stack, std::size_t npos, const Name* const* keywords,
                             std::size_t nkw) noexcept {
    // Declared at function level because the tuple must outlive the call that reads it.
    Ref names;
    if (nkw != 0) {
        names = keyword_names(keywords, nkw);
        if (!names) return nullptr;
    }
    // A body's calls: the levels counted, on the stack its start found.
    if (thread_ == nullptr) thread_ = &stack::this_thread();
    const PythonCall call =
        fn_ != nullptr ? PythonCall(*thread_, PythonCall::InBody{}) : PythonCall(*thread_);
    if (!call.entered()) return nullptr;
    // The flag lets the callee overwrite the slot before its first argument for the length of the
    // call. That slot is `stack[0]`, and the protocol has the callee restore it, so it can still
    // be named in the error below.
    const std::size_t nargsf = npos | PY_VECTORCALL_ARGUMENTS_OFFSET;
    // The callee's vectorcall, called as the interpreter's own calls of
    // Python and built-in functions call it; a callee without one is
    // called through its type's call slot, with the checks of PyObject_Vectorcall.
    const vectorcallfunc direct = vectorcall_of(stack[0]);
    if (direct == nullptr) return PyObject_Vectorcall(stack[0], stack + 1, nargsf, names.get());
    PyObject* r = direct(stack[0], stack + 1, nargsf, names.get());
    if (r == nullptr) [[unlikely]]
        null_without_error(stack[0]);
    return r;
}

// Reached from `invoke` when there is no callee, when more than eight operands are given (the
// callee counts as one), or when the keywords would use up the callee's own place.
void Seq::bad_operand_count() noexcept {
    PyErr_SetString(PyExc_SystemError, "bad operand count for a native call");
}

// What the interpreter's calls raise for a callee that fails without an error.
void Seq::null_without_error(PyObject* callee) noexcept {
    if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", callee);
    }
}

Ref Seq::keyword_names(const Name* const* keywords, std::size_t nkw) noexcept {
    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(nkw)));
    if (!names) return {};
    for (std::size_t k = 0; k < nkw; ++k) {
        // The tuple takes over a reference for each slot, so each name gets a new one.
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k), Py_NewRef(keywords[k]->get()));
    }
    return names;
}

bool Seq::unpack_items(PyObject* v, Ref* targets, Py_ssize_t n) noexcept {
    // Exact types only, as a subclass may define its own iteration. A wrong length also goes on to
    // the iterator, which raises the matching error.
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && PySequence_Fast_GET_SIZE(v) == n) {
        for (Py_ssize_t i = 0; i < n; ++i) targets[i] = Ref::borrow(PySequence_Fast_GET_ITEM(v, i));
        return true;
    }
    Ref it = Ref::steal(PyObject_GetIter(v));
    if (!it) {
        // Only a type that offers no iteration gets the unpacking message; a TypeError raised by
        // an object's own `__iter__` is left as it is.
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
            // A null item means either the end or an error. If a value for three targets ends
            // after two items, `i` is 2 and the message says "expected 3, got 2".
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zd, got %zd)", n, i);
            }
            return false;
        }
    }
    // One item past the last target is requested to detect a surplus, so an iterator that is too
    // long loses that item as well.
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return false;
    }
    return !PyErr_Occurred();
}

}  // namespace vadid
