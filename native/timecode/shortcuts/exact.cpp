#include "timecode/shortcuts/exact.hpp"

#include <bit>
#include <cassert>
#include <cstring>

#include "timecode/names.hpp"

namespace vadid::timecode::shortcut {

Pinned g_no_args;

std::optional<i64> exact_i64(Borrowed o) noexcept {
    PyObject* p = o.get();
    if (!PyLong_CheckExact(p)) return std::nullopt;
    auto* v = reinterpret_cast<PyLongObject*>(p);
    if (PyUnstable_Long_IsCompact(v)) return static_cast<i64>(PyUnstable_Long_CompactValue(v));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow != 0) return std::nullopt;
    return static_cast<i64>(value);
}

VADID_NOINLINE bool exact_int(Borrowed o, i64& value) noexcept {
    const auto v = exact_i64(o);
    if (v) value = *v;
    return v.has_value();
}

std::optional<bool> plain_truth(Borrowed o) noexcept {
    PyObject* p = o.get();
    if (p == Py_True) return true;
    if (p == Py_False || p == Py_None) return false;
    if (PyLong_CheckExact(p)) return PyObject_IsTrue(p) == 1;
    if (PyUnicode_CheckExact(p)) return PyUnicode_GET_LENGTH(p) != 0;
    return std::nullopt;
}

std::optional<u64> clamped_count(Borrowed n) noexcept {
    if (!PyLong_CheckExact(n.get())) return std::nullopt;
    if (auto v = exact_i64(n)) return *v > 0 ? static_cast<u64>(*v) : 0;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (overflow < 0) return 0;
    return std::nullopt;
}

Ref int_of(i64 v) noexcept { return Ref::steal(PyLong_FromLongLong(v)); }

VADID_NOINLINE Ref int_of_wide(const kernel::LongCount& v) noexcept {
    const kernel::Long& m = v.magnitude;
    if (m.n <= 1) {
        const u64 low = m.n == 0 ? 0 : m.w[0];
        if (!v.negative) return Ref::steal(PyLong_FromUnsignedLongLong(low));
        if (low <= u64{1} << 63) return Ref::steal(PyLong_FromLongLong(static_cast<i64>(0 - low)));
    }
    // The words' bytes, least significant first.
    unsigned char bytes[sizeof m.w];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, m.w, 8 * m.n);
    } else {
        for (std::size_t i = 0; i < 8 * m.n; ++i) {
            bytes[i] = static_cast<unsigned char>(m.w[i / 8] >> (8 * (i % 8)));
        }
    }
    Ref magnitude = Ref::steal(_PyLong_FromByteArray(bytes, 8 * m.n, 1, 0));
    if (!magnitude || !v.negative) return magnitude;
    return Ref::steal(PyNumber_Negative(magnitude.get()));
}

VADID_NOINLINE Ref format_exact(Borrowed n, i64 nominal, bool drop) noexcept {
    auto* v = reinterpret_cast<PyLongObject*>(n.get());
    if (PyUnstable_Long_IsCompact(v)) {
        const auto count = static_cast<i64>(PyUnstable_Long_CompactValue(v));
        return format_count(count > 0 ? static_cast<u64>(count) : 0, nominal, drop);
    }
    // Beyond one digit: a negative count clamps to 0, any other is reduced
    // to its place within its day, read off the int's digits.
    const std::uintptr_t tag = v->long_value.lv_tag;
    if ((tag & 3) == 2) return format_count(0, nominal, drop);  // the sign: negative
    const auto rate = static_cast<u64>(nominal);
    const u64 d = drop ? static_cast<u64>(kernel::drop_count(nominal)) : 0;
    const u64 place = kernel::digits_mod<PyLong_SHIFT>(
        v->long_value.ob_digit, static_cast<std::size_t>(tag >> _PyLong_NON_SIZE_BITS),
        kernel::counts_per_day(rate, d));
    return format_count(place, nominal, drop);
}

Ref bad_timecode(Borrowed tc) noexcept {
    PyErr_Format(PyExc_ValueError, "%U%R", kBadTimecode.get(), tc.get());
    return {};
}

}  // namespace vadid::timecode::shortcut
