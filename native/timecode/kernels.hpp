// Timecode arithmetic on machine integers, and the digits of timecode text.
//
// Nothing here knows Python: these are the steps of the conversions for the
// values where they are plain integer arithmetic, exact within the bounds
// each function states. The shortcuts decide when a Python call may be
// answered from here.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vadid::timecode::kernel {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

/* ---- Checked arithmetic ------------------------------------------------------
 * `out = a op b`, false when the exact result does not fit. GCC and clang
 * have builtins for this; other compilers take the portable tests.
 */

#if defined(__GNUC__) || defined(__clang__)
#define VADID_OVERFLOW_BUILTINS 1
#define VADID_KERNEL_INLINE [[gnu::always_inline]] inline
#else
#define VADID_OVERFLOW_BUILTINS 0
#define VADID_KERNEL_INLINE inline
#endif

constexpr bool checked_add(i64 a, i64 b, i64& out) noexcept {
#if VADID_OVERFLOW_BUILTINS
    return !__builtin_add_overflow(a, b, &out);
#else
    constexpr i64 max = std::numeric_limits<i64>::max(), min = std::numeric_limits<i64>::min();
    if ((b > 0 && a > max - b) || (b < 0 && a < min - b)) return false;
    out = a + b;
    return true;
#endif
}

constexpr bool checked_sub(i64 a, i64 b, i64& out) noexcept {
#if VADID_OVERFLOW_BUILTINS
    return !__builtin_sub_overflow(a, b, &out);
#else
    constexpr i64 max = std::numeric_limits<i64>::max(), min = std::numeric_limits<i64>::min();
    if ((b < 0 && a > max + b) || (b > 0 && a < min + b)) return false;
    out = a - b;
    return true;
#endif
}

constexpr bool checked_mul(i64 a, i64 b, i64& out) noexcept {
#if VADID_OVERFLOW_BUILTINS
    return !__builtin_mul_overflow(a, b, &out);
#else
    constexpr i64 max = std::numeric_limits<i64>::max(), min = std::numeric_limits<i64>::min();
    if (a > 0) {
        if (b > 0 ? a > max / b : b < min / a) return false;
    } else if (a < 0) {
        if (b > 0 ? a < min / b : b < max / a) return false;
    }
    out = a * b;
    return true;
#endif
}

/* ---- Frame-rate model -------------------------------------------------------- */

// Labels skipped per dropping minute.
constexpr i64 drop_count(i64 nominal) noexcept { return nominal == 30 ? 2 : 4; }

// round(x) of a float, ties to even, as Python's float.__round__ computes it.
inline double round_half_even(double x) noexcept {
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

/* ---- Formatting -------------------------------------------------------------
 * A count n >= 0 at a nominal rate from 1 to kMaxRate, with drop count d when
 * drop-frame labelling applies (d = 0 when it does not). Every intermediate
 * value stays below 86400 * kMaxRate < 2^49.
 *
 * The steps are written once, for an integer type and a rate that is either
 * a constant (the usual rates, whose divisions the compiler turns into
 * multiplications) or a value known at run time. Counts and rates small
 * enough take 32-bit arithmetic.
 */

inline constexpr u64 kMaxRate = u64{1} << 32;

struct Fields {
    u64 hh, mm, ss, ff;
};

template <u32 Rate>
struct FixedRate {
    static constexpr u32 get() noexcept { return Rate; }
};

template <class Int>
struct RuntimeRate {
    Int value;
    constexpr Int get() const noexcept { return value; }
};

// The fields of count n. With drop-frame labelling the count becomes the
// label number first: the count that non-drop labelling turns into the
// wanted text. A day of counts (144 ten-minute blocks) holds exactly a day
// of labels, so a count is first reduced to its day; hours wrap at 24 anyway.
template <class Int, class Rate>
VADID_KERNEL_INLINE constexpr Fields count_fields(Int n, Rate rate, Int d) noexcept {
    const Int nominal = rate.get();
    if (d != 0) {
        const Int per_10min = nominal * 600 - d * 9;
        const Int per_min = nominal * 60 - d;
        const Int per_day = per_10min * 144;
        if (n >= per_day) n %= per_day;
        const Int tens = n / per_10min;
        const Int rem = n % per_10min;
        n += d * 9 * tens;
        if (rem > d) n += d * ((rem - d) / per_min);
    }
    // n // (nominal * 60) == (n // nominal) // 60 for n >= 0: one division by the rate.
    const Int seconds = n / nominal;
    const Int minutes = seconds / 60;
    return {static_cast<u64>((minutes / 60) % 24), static_cast<u64>(minutes % 60),
            static_cast<u64>(seconds % 60), static_cast<u64>(n % nominal)};
}

template <u32 Rate>
VADID_KERNEL_INLINE constexpr Fields fixed_rate_fields(u32 n, bool drop) noexcept {
    constexpr u32 d = static_cast<u32>(drop_count(Rate));
    return drop ? count_fields<u32>(n, FixedRate<Rate>{}, d)
                : count_fields<u32>(n, FixedRate<Rate>{}, 0);
}

// Rates whose day of labels stays within 32 bits.
inline constexpr u64 kMaxRate32 = 0xFFFFFFFFu / 86400;

// The fields of count n at `nominal`, with drop-frame labelling when `drop`.
VADID_KERNEL_INLINE constexpr Fields frame_fields(u64 n, u64 nominal, bool drop) noexcept {
    if (n <= 0xFFFFFFFFu && nominal <= kMaxRate32) {
        const auto m = static_cast<u32>(n);
        switch (nominal) {
            case 24:
                return fixed_rate_fields<24>(m, drop);
            case 25:
                return fixed_rate_fields<25>(m, drop);
            case 30:
                return fixed_rate_fields<30>(m, drop);
            case 50:
                return fixed_rate_fields<50>(m, drop);
            case 60:
                return fixed_rate_fields<60>(m, drop);
            default: {
                const auto rate = static_cast<u32>(nominal);
                const u32 d = drop ? static_cast<u32>(drop_count(rate)) : 0;
                return count_fields<u32>(m, RuntimeRate<u32>{rate}, d);
            }
        }
    }
    const u64 d = drop ? static_cast<u64>(drop_count(static_cast<i64>(nominal))) : 0;
    return count_fields<u64>(n, RuntimeRate<u64>{nominal}, d);
}

// Decimal digits of v, at least two ("02d").
constexpr std::size_t field_width(u64 v) noexcept {
    std::size_t width = 2;
    for (v /= 100; v != 0; v /= 10) ++width;
    return width;
}

// Length of the text of `f`.
constexpr std::size_t text_length(const Fields& f) noexcept {
    return f.ff < 100 ? 11 : 9 + field_width(f.ff);
}

// "00" to "99".
inline constexpr char kTwoDigits[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

VADID_KERNEL_INLINE char* put_two(char* out, u64 v) noexcept {
    std::memcpy(out, kTwoDigits + 2 * v, 2);
    return out + 2;
}

// v zero-padded to at least two digits; returns the end.
inline char* put_field(char* out, u64 v) noexcept {
    if (v < 100) return put_two(out, v);
    char* end = out + field_width(v);
    char* p = end;
    while (v >= 100) {
        p = put_two(p - 2, v % 100) - 2;
        v /= 100;
    }
    if (v >= 10) {
        put_two(p - 2, v);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return end;
}

// "hh:mm:ss" sep "ff" into `out`, which holds text_length(f) characters.
VADID_KERNEL_INLINE void write_text(char* out, const Fields& f, char sep) noexcept {
    out = put_two(out, f.hh);
    *out++ = ':';
    out = put_two(out, f.mm);
    *out++ = ':';
    out = put_two(out, f.ss);
    *out++ = sep;
    put_field(out, f.ff);
}

/* ---- Parsing ----------------------------------------------------------------
 * ASCII text with four fields of one to kMaxDigits plain digits, separated by
 * ':', ';', '.' or ','. Anything else (signs, blanks or underscores inside a
 * field, empty fields, other digits) is for int() to judge.
 */

inline constexpr int kMaxDigits = 18;

struct Parsed {
    enum Status { kFields, kFieldCount, kOther } status;
    i64 h, m, s, f;
    bool drop_marker;  // a ';', ',' or '.' in the text
};

// White space as str.strip() removes it, for ASCII characters.
constexpr bool is_ascii_space(unsigned char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

constexpr bool is_separator(unsigned char c) noexcept {
    return c == ':' || c == ';' || c == '.' || c == ',';
}

constexpr unsigned digit_at(const unsigned char* p) noexcept { return p[0] - unsigned{'0'}; }

// "hh:mm:ss;ff", the form the formatter writes: two digits per field.
constexpr bool read_two_digit_fields(const unsigned char* t, Parsed& out) noexcept {
    unsigned d[8] = {digit_at(t),     digit_at(t + 1), digit_at(t + 3), digit_at(t + 4),
                     digit_at(t + 6), digit_at(t + 7), digit_at(t + 9), digit_at(t + 10)};
    for (unsigned x : d) {
        if (x > 9) return false;
    }
    if (!is_separator(t[2]) || !is_separator(t[5]) || !is_separator(t[8])) return false;
    out = {Parsed::kFields,  d[0] * 10 + d[1], d[2] * 10 + d[3],
           d[4] * 10 + d[5], d[6] * 10 + d[7], t[2] != ':' || t[5] != ':' || t[8] != ':'};
    return true;
}

constexpr Parsed read_text(const unsigned char* text, std::size_t length) noexcept {
    std::size_t begin = 0, end = length;
    while (begin < end && is_ascii_space(text[begin])) ++begin;
    while (end > begin && is_ascii_space(text[end - 1])) --end;
    if (Parsed two{}; end - begin == 11 && read_two_digit_fields(text + begin, two)) return two;

    // Outside [begin, end) there is only white space, so the separators seen
    // here are all the drop-frame markers the text holds.
    i64 fields[4] = {0, 0, 0, 0};
    int count = 0;
    bool marker = false;
    std::size_t i = begin;
    while (true) {
        i64 value = 0;
        int digits = 0;
        for (; i < end; ++i) {
            const unsigned digit = text[i] - unsigned{'0'};
            if (digit > 9) break;
            if (++digits > kMaxDigits) return {Parsed::kOther, 0, 0, 0, 0, false};
            value = value * 10 + digit;
        }
        if (digits == 0) return {Parsed::kOther, 0, 0, 0, 0, false};
        if (count < 4) fields[count] = value;
        ++count;
        if (i == end) break;
        if (!is_separator(text[i])) return {Parsed::kOther, 0, 0, 0, 0, false};
        marker = marker || text[i] != ':';
        ++i;
    }
    if (count != 4) return {Parsed::kFieldCount, 0, 0, 0, 0, marker};
    return {Parsed::kFields, fields[0], fields[1], fields[2], fields[3], marker};
}

// (h * 3600 + m * 60 + s) * nominal + f, less d * (total_min - total_min // 10)
// for drop-frame text (d > 0); false when a step leaves 64 bits.
constexpr bool frame_count(const Parsed& p, i64 nominal, i64 d, i64& out) noexcept {
    i64 frames = 0, t = 0;
    if (!checked_mul(p.h, 3600, frames) || !checked_mul(p.m, 60, t) ||
        !checked_add(frames, t, frames) || !checked_add(frames, p.s, frames) ||
        !checked_mul(frames, nominal, frames) || !checked_add(frames, p.f, frames)) {
        return false;
    }
    if (d != 0) {
        // total_min >= 0: its floor division is the plain one.
        i64 total_min = 0, dropped = 0;
        if (!checked_mul(p.h, 60, total_min) || !checked_add(total_min, p.m, total_min) ||
            !checked_mul(d, total_min - total_min / 10, dropped) ||
            !checked_sub(frames, dropped, frames)) {
            return false;
        }
    }
    out = frames;
    return true;
}

}  // namespace vadid::timecode::kernel
