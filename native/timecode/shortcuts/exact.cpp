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
    if (i64 v = 0; compact_value(p, v)) return v;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow != 0) return std::nullopt;
    return static_cast<i64>(value);
}

// On failure `value` keeps what it held, so callers must test the result first.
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
    // Converted again only for the sign of the overflow: -2**70 clamps to 0, while 2**70 gives
    // nullopt.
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
    Ref magnitude = Ref::steal(internals::int_of_bytes(bytes, 8 * m.n));
    if (!magnitude || !v.negative) return magnitude;
    return Ref::steal(PyNumber_Negative(magnitude.get()));
}

VADID_NOINLINE Ref format_exact(Borrowed n, i64 nominal, bool drop) noexcept {
    if (i64 count = 0; compact_value(n.get(), count)) {
        return format_count(count > 0 ? static_cast<u64>(count) : 0, nominal, drop);
    }
    // Beyond one digit: a negative count clamps to 0, any other is reduced
    // to its place within its day.
    const auto rate = static_cast<u64>(nominal);
    const u64 d = drop ? static_cast<u64>(kernel::drop_count(nominal)) : 0;
    const u64 per_day = kernel::counts_per_day(rate, d);
    if (internals::held(internals::kIntDigits)) {
        // Read off the int's digits.
        const internals::Digits digits = internals::digits_of(n.get());
        if (digits.negative) return format_count(0, nominal, drop);
        return format_count(kernel::digits_mod<PyLong_SHIFT>(digits.digits, digits.count, per_day),
                            nominal, drop);
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (overflow == 0) return format_count(value > 0 ? static_cast<u64>(value) : 0, nominal, drop);
    if (overflow < 0) return format_count(0, nominal, drop);
    // n % per_day, of exact ints.
    Ref day = Ref::steal(PyLong_FromUnsignedLongLong(per_day));
    Ref place = day ? Ref::steal(PyNumber_Remainder(n.get(), day.get())) : Ref();
    if (!place) return {};
    return format_count(PyLong_AsUnsignedLongLong(place.get()), nominal, drop);
}

// Always returns an empty Ref, with the text quoted by its repr in the message.
Ref bad_timecode(Borrowed tc) noexcept {
    PyErr_Format(PyExc_ValueError, "%U%R", kBadTimecode.get(), tc.get());
    return {};
}

}  // namespace vadid::timecode::shortcut
