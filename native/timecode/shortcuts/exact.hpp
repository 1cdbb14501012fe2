// Exact values, read and written without running host code: exact ints
// (read in place while compact), exact str, the truth of plain values, and
// the timecode text and counts the kernels compute on them.
//
// Assumes nothing about the module's names or classes: whether the module's
// own functions and re are still in place is the gates' business, which
// pass it in.
#pragma once

#include <Python.h>

#include <optional>

#include "core/ref.hpp"
#include "timecode/kernels.hpp"
#include "timecode/shortcuts.hpp"
#include "timecode/shortcuts/guards.hpp"
#include "timecode/shortcuts/internals.hpp"

namespace vadid::timecode::shortcut {

using kernel::i64;
using kernel::u64;

// The value of a compact exact int (nearly every count and rate), read in place.
VADID_ALWAYS_INLINE bool compact_value(PyObject* o, i64& value) noexcept {
    return Py_TYPE(o) == internals::g_compact_int_type && internals::compact(o, value);
}

// The value of an exact int within 64 bits.
std::optional<i64> exact_i64(Borrowed o) noexcept;

// exact_i64 into `value`, for the values compact_value leaves.
bool exact_int(Borrowed o, i64& value) noexcept;

// The truth value of an object whose truth test runs no host code.
std::optional<bool> plain_truth(Borrowed o) noexcept;

// A count as frames_to_tc first clamps it (n > 0, else 0), for an exact int;
// nullopt beyond 64 bits.
std::optional<u64> clamped_count(Borrowed n) noexcept;

Ref int_of(i64 v) noexcept;

extern Pinned g_no_args;  // ()

// The int of a count in words.
Ref int_of_wide(const kernel::LongCount& v) noexcept;

// A new ASCII str of `length` characters; `data` points at them.
VADID_ALWAYS_INLINE Ref new_ascii(std::size_t length, char*& data) noexcept {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    data = text == nullptr ? nullptr : reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text));
    return Ref::steal(text);
}

// Whether the kernels count at this nominal rate.
VADID_ALWAYS_INLINE bool kernel_rate(i64 nominal) noexcept {
    return static_cast<u64>(nominal) - 1 < kernel::kMaxRate;  // 1 <= nominal <= kMaxRate
}

// frames_to_tc(n, nominal, drop) for a clamped count at a kernel rate, with
// _drop_count the module's own when `drop`.
VADID_ALWAYS_INLINE Ref format_count(u64 n, i64 nominal, bool drop) noexcept {
    char* data = nullptr;
    if (nominal <= 100) {
        // Frames below 100: the length is known, and the string is made
        // first, so that fewer values live across the allocation.
        Ref text = new_ascii(11, data);
        if (!text) return Ref();
        kernel::write_text(data, kernel::frame_fields(n, static_cast<u64>(nominal), drop),
                           drop ? ';' : ':');
        return text;
    }
    const kernel::Fields fields = kernel::frame_fields(n, static_cast<u64>(nominal), drop);
    Ref text = new_ascii(kernel::text_length(fields), data);
    if (!text) return Ref();
    kernel::write_text(data, fields, drop ? ';' : ':');
    return text;
}

// frames_to_tc for a count that is an exact int, at a kernel rate: clamped
// and, beyond one digit, first reduced to its place within its day of counts,
// the only thing the text depends on (hours wrap at 24), without allocating.
Ref format_exact(Borrowed n, i64 nominal, bool drop) noexcept;

// tc_to_frames(tc, nominal) read from ASCII text, with re.split the
// standard one (the caller has checked).
enum class Reading {
    kGeneral,    // the text or the rate need the general path
    kBadCount,   // not four fields: "Bad timecode: "
    kCount,      // the count is `frames`
    kWideCount,  // the count is `big`
};

struct Offset {
    i64 frames = 0;
    kernel::LongCount big;
};

// `own_drop_count()` tells whether _drop_count is the module's own; asked
// only for drop-frame text.
template <class OwnDropCount>
VADID_ALWAYS_INLINE Reading read_offset(Borrowed tc, i64 nominal, Offset& out,
                                        OwnDropCount own_drop_count) noexcept {
    if (!PyUnicode_IS_ASCII(tc.get())) return Reading::kGeneral;
    const Py_UCS1* text = PyUnicode_1BYTE_DATA(tc.get());
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(tc.get()));
    const kernel::Parsed p = kernel::read_text(text, length);
    if (p.status == kernel::Parsed::kOther) return Reading::kGeneral;
    // Fields of up to kMaxLongDigits digits, which int() converts whatever its limit.
    if (p.status != kernel::Parsed::kFields && !internals::held(internals::kUncheckedDigits)) {
        return Reading::kGeneral;
    }
    if (p.status == kernel::Parsed::kFieldCount) return Reading::kBadCount;
    i64 d = 0;
    if (p.drop_marker) {
        if (!own_drop_count()) return Reading::kGeneral;
        d = kernel::drop_count(nominal);
    }
    if (p.status == kernel::Parsed::kFields && kernel::frame_count(p, nominal, d, out.frames)) {
        return Reading::kCount;
    }
    // Beyond 64 bits: in words, the cost growing with the digits.
    kernel::long_frame_count(text, length, nominal, static_cast<u64>(d), out.big);
    return Reading::kWideCount;
}

// read_offset for the text the formatter writes, "hh:mm:ss;ff" in a compact
// ASCII str, at a rate within 31 bits: true with the count in `frames`, read
// and counted in registers; false for any other text, which read_offset
// takes as it comes.
template <class OwnDropCount>
VADID_ALWAYS_INLINE bool read_formatted(Borrowed tc, i64 nominal, i64& frames,
                                        OwnDropCount own_drop_count) noexcept {
    PyObject* const o = tc.get();
    if (!PyUnicode_IS_COMPACT_ASCII(o) || PyUnicode_GET_LENGTH(o) != 11) return false;
    kernel::Parsed p{};
    if (!kernel::read_two_digit_fields(PyUnicode_1BYTE_DATA(o), p)) {
        return false;
    }
    i64 d = 0;
    if (p.drop_marker) {
        if (!own_drop_count()) return false;
        d = kernel::drop_count(nominal);
    }
    return kernel::frame_count(p, nominal, d, frames);
}

// The ValueError of tc_to_frames for text that is not four fields.
Ref bad_timecode(Borrowed tc) noexcept;

}  // namespace vadid::timecode::shortcut
