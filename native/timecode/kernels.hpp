// Timecode arithmetic on machine integers, and the digits of timecode text.
//
// Nothing here knows Python: these are the steps of the conversions for the
// values where they are plain integer arithmetic, exact within the bounds
// each function states. The shortcuts decide when a Python call may be
// answered from here.
#pragma once

#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/inline.hpp"

namespace vadid::timecode::kernel {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

/* ---- Checked arithmetic ------------------------------------------------------
 * `out = a op b`, false when the exact result does not fit. GCC and clang
 * have builtins for this and a 128-bit integer; other compilers (and builds
 * with VADID_PORTABLE_KERNELS defined, which test them) take the portable
 * forms.
 */

#if (defined(__GNUC__) || defined(__clang__)) && !defined(VADID_PORTABLE_KERNELS)
#define VADID_OVERFLOW_BUILTINS 1
#else
#define VADID_OVERFLOW_BUILTINS 0
#endif
#if VADID_OVERFLOW_BUILTINS && defined(__SIZEOF_INT128__)
#define VADID_NATIVE_WIDE 1
#else
#define VADID_NATIVE_WIDE 0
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

/* ---- Wide unsigned integers ---------------------------------------------------
 * 128 bits, for the counts that 64 bits cannot hold: only the operations the
 * conversions use, each checked where it can overflow.
 */

#if VADID_NATIVE_WIDE
using Wide = unsigned __int128;

constexpr Wide wide(u64 v) noexcept { return v; }
constexpr u64 low_word(Wide v) noexcept { return static_cast<u64>(v); }
constexpr u64 high_word(Wide v) noexcept { return static_cast<u64>(v >> 64); }
constexpr bool checked_add(Wide a, Wide b, Wide& out) noexcept {
    return !__builtin_add_overflow(a, b, &out);
}
constexpr bool checked_mul(Wide a, u64 b, Wide& out) noexcept {
    return !__builtin_mul_overflow(a, static_cast<Wide>(b), &out);
}
// a - b, for a >= b.
constexpr Wide minus(Wide a, Wide b) noexcept {
    assert(!(a < b));
    return a - b;
}
constexpr bool less(Wide a, Wide b) noexcept { return a < b; }
// a / b, with the remainder in `rem`.
constexpr Wide divide(Wide a, u64 b, u64& rem) noexcept {
    rem = static_cast<u64>(a % b);
    return a / b;
}
#else
struct Wide {
    u64 lo = 0, hi = 0;
};

constexpr Wide wide(u64 v) noexcept { return {v, 0}; }
constexpr u64 low_word(Wide v) noexcept { return v.lo; }
constexpr u64 high_word(Wide v) noexcept { return v.hi; }
constexpr bool checked_add(Wide a, Wide b, Wide& out) noexcept {
    const u64 lo = a.lo + b.lo;
    const u64 carry = lo < a.lo ? 1 : 0;
    const u64 hi = a.hi + b.hi;
    if (hi < a.hi || hi + carry < hi) return false;
    out = {lo, hi + carry};
    return true;
}
// The 128-bit product of two 64-bit values.
constexpr Wide mul_full(u64 a, u64 b) noexcept {
    const u64 a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u64 middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {(middle << 32) | (p00 & 0xFFFFFFFFu), p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32)};
}
constexpr bool checked_mul(Wide a, u64 b, Wide& out) noexcept {
    const Wide low = mul_full(a.lo, b);
    const Wide high = mul_full(a.hi, b);
    if (high.hi != 0 || low.hi + high.lo < low.hi) return false;
    out = {low.lo, low.hi + high.lo};
    return true;
}
constexpr bool less(Wide a, Wide b) noexcept {
    return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}
// a - b, for a >= b.
constexpr Wide minus(Wide a, Wide b) noexcept {
    assert(!less(a, b));
    return {a.lo - b.lo, a.hi - b.hi - (a.lo < b.lo ? 1 : 0)};
}
// a / b, with the remainder in `rem`: long division, one bit at a time.
constexpr Wide divide(Wide a, u64 b, u64& rem) noexcept {
    Wide q;
    u64 r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const u64 top = r >> 63;
        r = (r << 1) | ((bit >= 64 ? a.hi >> (bit - 64) : a.lo >> bit) & 1);
        if (top != 0 || r >= b) {
            r -= b;
            if (bit >= 64) {
                q.hi |= u64{1} << (bit - 64);
            } else {
                q.lo |= u64{1} << bit;
            }
        }
    }
    rem = r;
    return q;
}
#endif

// The 16 bytes of v, least significant first.
inline void to_bytes(Wide v, unsigned char (&out)[16]) noexcept {
    const u64 words[2] = {low_word(v), high_word(v)};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(words[i / 8] >> (8 * (i % 8)));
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

// Counts in a day: 144 ten-minute blocks with drop count d, else 86400 seconds.
template <class Int>
constexpr Int counts_per_day(Int nominal, Int d) noexcept {
    return d != 0 ? (nominal * 600 - d * 9) * 144 : nominal * 86400;
}

// The remainder after dividing by m (1 <= m < 2^49, so a day of counts) of
// the number whose base-2^Shift digits are `digits`, least significant
// first, as a Python int holds them: read most significant first, each step
// within 64 bits (digits of more than 64 - 49 bits taken in two halves).
template <int Shift, class Digit>
constexpr u64 digits_mod(const Digit* digits, std::size_t count, u64 m) noexcept {
    static_assert(Shift >= 2 && Shift <= 30, "a Python int's digits");
    assert(m >= 1 && m < (u64{1} << 49));
    u64 r = 0;
    if (m <= (u64{1} << (64 - Shift))) {
        for (std::size_t i = count; i-- > 0;) r = (r << Shift | digits[i]) % m;
        return r;
    }
    constexpr int kLow = Shift / 2, kHigh = Shift - kLow;
    static_assert(kHigh <= 64 - 49, "a half digit above a remainder fits 64 bits");
    for (std::size_t i = count; i-- > 0;) {
        const u64 d = digits[i];
        r = (r << kHigh | d >> kLow) % m;
        r = (r << kLow | (d & ((u64{1} << kLow) - 1))) % m;
    }
    return r;
}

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
VADID_ALWAYS_INLINE constexpr Fields count_fields(Int n, Rate rate, Int d) noexcept {
    const Int nominal = rate.get();
    if (d != 0) {
        const Int per_10min = nominal * 600 - d * 9;
        const Int per_min = nominal * 60 - d;
        const Int per_day = counts_per_day(nominal, d);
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

// A count reduced to its day when it leaves 32 bits (the fields depend on
// nothing else), for a rate whose day of counts fits 32 bits.
template <class Rate>
constexpr u32 count_within_day(u64 n, Rate rate, u32 d) noexcept {
    if (n > 0xFFFFFFFFu) n %= counts_per_day<u64>(rate.get(), d);
    return static_cast<u32>(n);
}

template <u32 Rate>
VADID_ALWAYS_INLINE constexpr Fields fixed_rate_fields(u64 n, bool drop) noexcept {
    constexpr u32 d = static_cast<u32>(drop_count(Rate));
    constexpr FixedRate<Rate> rate{};
    return drop ? count_fields<u32>(count_within_day(n, rate, d), rate, d)
                : count_fields<u32>(count_within_day(n, rate, 0), rate, 0);
}

// Rates whose day of labels stays within 32 bits.
inline constexpr u64 kMaxRate32 = 0xFFFFFFFFu / 86400;

// The fields of count n at `nominal`, with drop-frame labelling when `drop`.
VADID_ALWAYS_INLINE constexpr Fields frame_fields(u64 n, u64 nominal, bool drop) noexcept {
    if (nominal <= kMaxRate32) {
        switch (nominal) {
            case 24:
                return fixed_rate_fields<24>(n, drop);
            case 25:
                return fixed_rate_fields<25>(n, drop);
            case 30:
                return fixed_rate_fields<30>(n, drop);
            case 50:
                return fixed_rate_fields<50>(n, drop);
            case 60:
                return fixed_rate_fields<60>(n, drop);
            default: {
                const RuntimeRate<u32> rate{static_cast<u32>(nominal)};
                const u32 d = drop ? static_cast<u32>(drop_count(rate.get())) : 0;
                return count_fields<u32>(count_within_day(n, rate, d), rate, d);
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

VADID_ALWAYS_INLINE char* put_two(char* out, u64 v) noexcept {
    assert(v < 100);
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
VADID_ALWAYS_INLINE void write_text(char* out, const Fields& f, char sep) noexcept {
    out = put_two(out, f.hh);
    *out++ = ':';
    out = put_two(out, f.mm);
    *out++ = ':';
    out = put_two(out, f.ss);
    *out++ = sep;
    if (f.ff < 100) {
        put_two(out, f.ff);  // nearly every rate: in line
    } else {
        put_field(out, f.ff);
    }
}

/* ---- Parsing ----------------------------------------------------------------
 * ASCII text with four fields of plain digits, separated by ':', ';', '.' or
 * ','. Anything else (signs, blanks or underscores inside a field, empty
 * fields, other digits) is for int() to judge.
 */

inline constexpr int kMaxDigits = 18;      // a field held in 64 bits
inline constexpr int kMaxWideDigits = 38;  // a field held in 128 bits

struct Parsed {
    enum Status {
        kFields,      // h, m, s, f hold the fields
        kWideFields,  // a field has more than kMaxDigits: read_wide_fields
        kFieldCount,  // not four fields
        kOther
    } status;
    i64 h, m, s, f;
    bool drop_marker;  // a ';', ',' or '.' in the text
};

// White space as str.strip() removes it, for ASCII characters.
constexpr bool is_ascii_space(unsigned char c) noexcept {
    return c <= ' ' && (c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x1c);
}

constexpr bool is_separator(unsigned char c) noexcept {
    return c == ':' || c == ';' || c == '.' || c == ',';
}

// Eight bytes, the first as the least significant.
VADID_ALWAYS_INLINE u64 load8(const unsigned char* p) noexcept {
    u64 v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        u64 swapped = 0;
        for (int i = 0; i < 8; ++i) swapped = (swapped << 8) | ((v >> (8 * i)) & 0xFF);
        v = swapped;
    }
    return v;
}

// Whether bytes 0, 1, 3, 4, 6 and 7 of w are ASCII digits: high nibble 3,
// and adding 6 leaves it 3 (a low nibble of 9 at most).
constexpr bool digits_in_pairs(u64 w) noexcept {
    constexpr u64 kHigh = 0xF0F000F0F000F0F0u;
    constexpr u64 kThrees = 0x3030003030003030u;
    return (w & kHigh) == kThrees && ((w + 0x0606060606060606u) & kHigh) == kThrees;
}

// Byte i of the result: 10 * (digit i of w) + (digit i + 1), for digits in pairs.
constexpr u64 pairs_of(u64 w) noexcept {
    const u64 digits = w & 0x0F0F0F0F0F0F0F0Fu;
    return digits * 10 + (digits >> 8);  // every byte stays below 256
}

constexpr i64 byte_at(u64 w, int at) noexcept { return static_cast<i64>((w >> (8 * at)) & 0xFF); }

// The high bit of each of the three low bytes of w set where that byte is
// not 0 (exact: no carry crosses a byte).
constexpr u64 nonzero3(u64 w) noexcept {
    constexpr u64 kLow7 = 0x7F7F7Fu;
    return (((w & kLow7) + kLow7) | w) & 0x808080u;
}

// Whether each of the three low bytes of w is a separator: ':' or ';' are
// the bytes that OR 1 makes ';', ',' or '.' those that OR 2 makes '.'.
constexpr bool separators3(u64 w) noexcept {
    return (nonzero3((w | 0x010101u) ^ 0x3B3B3Bu) & nonzero3((w | 0x020202u) ^ 0x2E2E2Eu)) == 0;
}

// separators3 is is_separator of each byte, for every byte in every place.
constexpr bool separators3_exact() noexcept {
    for (u64 c = 0; c < 256; ++c) {
        for (int at = 0; at < 3; ++at) {
            const u64 w = (0x3A3A3Au & ~(u64{0xFF} << (8 * at))) | (c << (8 * at));
            if (separators3(w) != is_separator(static_cast<unsigned char>(c))) return false;
        }
    }
    return true;
}
static_assert(separators3_exact());

// "hh:mm:ss;ff", the form the formatter writes: two digits per field.
VADID_ALWAYS_INLINE bool read_two_digit_fields(const unsigned char* t, Parsed& out) noexcept {
    const u64 head = load8(t);      // hh?mm?ss
    const u64 tail = load8(t + 3);  // mm?ss?ff
    // t[2], t[5] and t[8], in bytes 0, 1 and 2.
    const u64 seps = ((head >> 16) & 0xFFu) | ((head >> 32) & 0xFF00u) | ((tail >> 24) & 0xFF0000u);
    if (!digits_in_pairs(head) || !digits_in_pairs(tail) || !separators3(seps)) return false;
    const u64 hms = pairs_of(head), f = pairs_of(tail);
    out = {Parsed::kFields, byte_at(hms, 0), byte_at(hms, 3),
           byte_at(hms, 6), byte_at(f, 6),   seps != 0x3A3A3Au};
    return true;
}

// Any other text: white space stripped, then fields of any length.
inline Parsed read_any_text(const unsigned char* text, std::size_t length) noexcept {
    std::size_t begin = 0, end = length;
    while (begin < end && is_ascii_space(text[begin])) ++begin;
    while (end > begin && is_ascii_space(text[end - 1])) --end;
    if (Parsed two{}; end - begin == 11 && read_two_digit_fields(text + begin, two)) return two;

    // Outside [begin, end) there is only white space, so the separators seen
    // here are all the drop-frame markers the text holds.
    i64 fields[4] = {0, 0, 0, 0};
    int count = 0;
    bool marker = false, wide_fields = false;
    std::size_t i = begin;
    while (true) {
        i64 value = 0;
        int digits = 0;
        for (; i < end; ++i) {
            const unsigned digit = text[i] - unsigned{'0'};
            if (digit > 9) break;
            if (++digits > kMaxWideDigits) return {Parsed::kOther, 0, 0, 0, 0, false};
            if (digits <= kMaxDigits) value = value * 10 + digit;
        }
        if (digits == 0) return {Parsed::kOther, 0, 0, 0, 0, false};
        wide_fields = wide_fields || digits > kMaxDigits;
        if (count < 4) fields[count] = value;
        ++count;
        if (i == end) break;
        if (!is_separator(text[i])) return {Parsed::kOther, 0, 0, 0, 0, false};
        marker = marker || text[i] != ':';
        ++i;
    }
    if (count != 4) return {Parsed::kFieldCount, 0, 0, 0, 0, marker};
    if (wide_fields) return {Parsed::kWideFields, 0, 0, 0, 0, marker};
    return {Parsed::kFields, fields[0], fields[1], fields[2], fields[3], marker};
}

VADID_ALWAYS_INLINE Parsed read_text(const unsigned char* text, std::size_t length) noexcept {
    // Digits at both ends: nothing to strip.
    if (Parsed two{}; length == 11 && read_two_digit_fields(text, two)) return two;
    return read_any_text(text, length);
}

// (h * 3600 + m * 60 + s) * nominal + f, less d * (total_min - total_min // 10)
// for drop-frame text (d > 0); false when a step leaves 64 bits.
VADID_ALWAYS_INLINE constexpr bool frame_count(const Parsed& p, i64 nominal, i64 d,
                                               i64& out) noexcept {
    // Fields below 2^16 and a rate below 2^31 keep every step below 2^60.
    constexpr i64 kSmallRate = i64{1} << 31;
    if (((p.h | p.m | p.s | p.f) >> 16) == 0 && nominal > -kSmallRate && nominal < kSmallRate) {
        const i64 total_min = p.h * 60 + p.m;
        out = (total_min * 60 + p.s) * nominal + p.f - d * (total_min - total_min / 10);
        return true;
    }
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

// The four fields of a text read_text found kWideFields or kFields, in 128 bits.
struct WideFields {
    Wide h, m, s, f;
};

constexpr WideFields read_wide_fields(const unsigned char* text, std::size_t length) noexcept {
    Wide fields[4] = {};
    int count = 0;
    for (std::size_t i = 0; i < length && count < 4; ++i) {
        const unsigned digit = text[i] - unsigned{'0'};
        if (digit <= 9) {
            // At most 38 digits: value * 10 + digit stays below 2^128.
            Wide value = fields[count];
            checked_mul(value, 10, value);
            checked_add(value, wide(digit), value);
            fields[count] = value;
        } else if (is_separator(text[i])) {
            ++count;
        }
    }
    return {fields[0], fields[1], fields[2], fields[3]};
}

// frame_count in 128 bits, for a rate of at least 1 (the count is then not
// negative); false when a step leaves 128 bits.
constexpr bool wide_frame_count(const WideFields& p, u64 nominal, u64 d, Wide& out) noexcept {
    Wide total_min, seconds, frames;
    if (!checked_mul(p.h, 60, total_min) || !checked_add(total_min, p.m, total_min) ||
        !checked_mul(total_min, 60, seconds) || !checked_add(seconds, p.s, seconds) ||
        !checked_mul(seconds, nominal, frames) || !checked_add(frames, p.f, frames)) {
        return false;
    }
    if (d != 0) {
        // frames >= total_min * 60 * nominal >= d * total_min: no borrow.
        u64 unused = 0;
        Wide dropped;
        if (!checked_mul(minus(total_min, divide(total_min, 10, unused)), d, dropped)) return false;
        frames = minus(frames, dropped);
    }
    out = frames;
    return true;
}

}  // namespace vadid::timecode::kernel
