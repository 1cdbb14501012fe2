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
#else
#define VADID_OVERFLOW_BUILTINS 0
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
 * drop-frame labelling applies. Every intermediate value stays below 2^50.
 */

inline constexpr u64 kMaxRate = u64{1} << 32;

struct Fields {
    u64 hh, mm, ss, ff;
};

// The label number of count n: what non-drop labelling turns into the text.
// A day of counts is 144 blocks of ten minutes and holds exactly a day of
// labels, so a count is first reduced to its day; hours wrap at 24 anyway.
constexpr u64 drop_frame_label(u64 n, u64 nominal, u64 d) noexcept {
    const u64 per_10min = nominal * 600 - d * 9;
    const u64 per_min = nominal * 60 - d;
    const u64 per_day = per_10min * 144;
    if (n >= per_day) n %= per_day;
    const u64 tens = n / per_10min;
    const u64 rem = n % per_10min;
    n += d * 9 * tens;
    if (rem > d) n += d * ((rem - d) / per_min);
    return n;
}

// hh, mm, ss and ff of label number n.
constexpr Fields split_label(u64 n, u64 nominal) noexcept {
    // n // (nominal * 60) == (n // nominal) // 60 for n >= 0: one division by the rate.
    const u64 seconds = n / nominal;
    return {(seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60, n % nominal};
}

// Decimal digits of v, at least two ("02d").
constexpr std::size_t field_width(u64 v) noexcept {
    std::size_t width = 2;
    for (v /= 100; v != 0; v /= 10) ++width;
    return width;
}

// Length of the text of `f`.
constexpr std::size_t text_length(const Fields& f) noexcept { return 9 + field_width(f.ff); }

// "00" to "99".
inline constexpr char kTwoDigits[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr char* put_two(char* out, u64 v) noexcept {
    out[0] = kTwoDigits[2 * v];
    out[1] = kTwoDigits[2 * v + 1];
    return out + 2;
}

// v zero-padded to at least two digits; returns the end.
constexpr char* put_field(char* out, u64 v) noexcept {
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
constexpr void write_text(char* out, const Fields& f, char sep) noexcept {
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
