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

inline constexpr int kMaxDigits = 18;  // a field held in 64 bits
// The longest field read here: int() converts a piece of up to 640 digits
// whatever its limit on digits (sys.int_info.str_digits_check_threshold,
// the lowest limit it accepts), so a longer one is for int() to judge.
inline constexpr int kMaxLongDigits = 640;

struct Parsed {
    enum Status {
        kFields,      // h, m, s, f hold the fields
        kWideFields,  // a field has more than kMaxDigits: long_frame_count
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
            if (++digits > kMaxLongDigits) return {Parsed::kOther, 0, 0, 0, 0, false};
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

/* ---- Long counts --------------------------------------------------------------
 * The count of a text whose fields or count leave 64 bits: fields of up to
 * kMaxLongDigits digits, in words of 64 bits, as a sign and a magnitude. The
 * cost grows with the digits: each field is read in chunks of 19 digits.
 */

// An unsigned integer of up to kLongWords words, least significant first.
// Room for the largest count: fields of kMaxLongDigits digits (below 2^2127),
// times 3600 and a rate below 2^64, plus the other fields.
inline constexpr std::size_t kLongWords = (kMaxLongDigits * 3322 / 1000 + 1 + 12 + 64 + 2) / 64 + 1;

struct Long {
    std::size_t n = 0;  // words in use; the highest is not 0
    u64 w[kLongWords];
};

// The product of two words, as (high, low).
VADID_ALWAYS_INLINE constexpr u64 mul_words(u64 a, u64 b, u64& high) noexcept {
#if VADID_NATIVE_WIDE
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    high = static_cast<u64>(p >> 64);
    return static_cast<u64>(p);
#else
    const u64 a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u64 middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return (middle << 32) | (p00 & 0xFFFFFFFFu);
#endif
}

// a = a * m + add; false when it leaves kLongWords words.
constexpr bool mul_add(Long& a, u64 m, u64 add) noexcept {
    if (m == 0) a.n = 0;
    u64 carry = add;
    for (std::size_t i = 0; i < a.n; ++i) {
        u64 high = 0;
        const u64 low = mul_words(a.w[i], m, high);
        a.w[i] = low + carry;
        carry = high + (a.w[i] < low ? 1 : 0);
    }
    if (carry != 0) {
        if (a.n == kLongWords) return false;
        a.w[a.n++] = carry;
    }
    return true;
}

// a = a + b; false when it leaves kLongWords words.
constexpr bool add(Long& a, const Long& b) noexcept {
    while (a.n < b.n) a.w[a.n++] = 0;
    u64 carry = 0;
    std::size_t i = 0;
    for (; i < b.n; ++i) {
        const u64 sum = a.w[i] + b.w[i];
        const u64 out = sum + carry;
        carry = (sum < b.w[i] ? 1 : 0) + (out < sum ? 1 : 0);
        a.w[i] = out;
    }
    for (; carry != 0 && i < a.n; ++i) carry = ++a.w[i] == 0 ? 1 : 0;
    if (carry != 0) {
        if (a.n == kLongWords) return false;
        a.w[a.n++] = carry;
    }
    return true;
}

constexpr bool less(const Long& a, const Long& b) noexcept {
    if (a.n != b.n) return a.n < b.n;
    for (std::size_t i = a.n; i-- > 0;) {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    }
    return false;
}

// a = a - b, for a >= b.
constexpr void subtract(Long& a, const Long& b) noexcept {
    assert(!less(a, b));
    u64 borrow = 0;
    for (std::size_t i = 0; i < a.n; ++i) {
        const u64 y = i < b.n ? b.w[i] : 0;
        const u64 out = a.w[i] - y - borrow;
        borrow = (a.w[i] < y || (a.w[i] == y && borrow != 0)) ? 1 : 0;
        a.w[i] = out;
    }
    while (a.n != 0 && a.w[a.n - 1] == 0) --a.n;
}

// a = a // d for 1 <= d < 2^32, in halves of words (each step within 64 bits).
constexpr void divide_small(Long& a, u64 d) noexcept {
    assert(d >= 1 && d < (u64{1} << 32));
    u64 rem = 0;
    for (std::size_t i = a.n; i-- > 0;) {
        const u64 hi = (rem << 32) | (a.w[i] >> 32);
        const u64 q_hi = hi / d;
        rem = hi % d;
        const u64 lo = (rem << 32) | (a.w[i] & 0xFFFFFFFFu);
        const u64 q_lo = lo / d;
        rem = lo % d;
        a.w[i] = (q_hi << 32) | q_lo;
    }
    while (a.n != 0 && a.w[a.n - 1] == 0) --a.n;
}

// dst = src, copying only the words in use.
constexpr void assign(Long& dst, const Long& src) noexcept {
    dst.n = src.n;
    for (std::size_t i = 0; i < src.n; ++i) dst.w[i] = src.w[i];
}

// 10^k for k from 0 to 19.
inline constexpr u64 kPowersOfTen[20] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000,
                                         1000000000000000000,
                                         10000000000000000000u};

// `out` = the value of `count` ASCII digits (at most kMaxLongDigits), read
// 19 at a time.
constexpr void read_long(const unsigned char* digits, std::size_t count, Long& out) noexcept {
    std::size_t chunk = count % 19 == 0 ? 19 : count % 19;
    u64 value = 0;
    for (std::size_t k = 0; k < chunk; ++k) value = value * 10 + (digits[k] - unsigned{'0'});
    out.w[0] = value;
    out.n = value != 0 ? 1 : 0;
    for (std::size_t i = chunk; i < count; i += 19) {
        value = 0;
        for (std::size_t k = 0; k < 19; ++k) value = value * 10 + (digits[i + k] - unsigned{'0'});
        mul_add(out, kPowersOfTen[19], value);  // within kLongWords: count <= kMaxLongDigits
    }
}

// A signed count: its sign and magnitude.
struct LongCount {
    bool negative = false;
    Long magnitude;
};

// a = a * m + b; false when it leaves kLongWords words.
constexpr bool mul_add(Long& a, u64 m, const Long& b) noexcept {
    if (b.n <= 1) return mul_add(a, m, b.n == 0 ? 0 : b.w[0]);
    return mul_add(a, m, 0) && add(a, b);
}

// (h * 3600 + m * 60 + s) * nominal + f, less d * (total_min - total_min // 10)
// for drop-frame text (d > 0), into `out`, for a text read_text found
// kFields or kWideFields: four fields of ASCII digits, white space outside
// them. Every step stays within kLongWords.
constexpr void long_frame_count(const unsigned char* text, std::size_t length, i64 nominal, u64 d,
                                LongCount& out) noexcept {
    Long fields[4];
    int count = 0;
    for (std::size_t i = 0; i < length && count < 4;) {
        if (text[i] - unsigned{'0'} > 9) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < length && text[i] - unsigned{'0'} <= 9) ++i;
        read_long(text + begin, i - begin, fields[count++]);
    }
    Long& total_min = fields[0];  // h * 60 + m
    mul_add(total_min, 60, fields[1]);
    Long& frames = out.magnitude;  // total_min * 60 + s, times the rate's magnitude
    assign(frames, total_min);
    mul_add(frames, 60, fields[2]);
    const u64 rate = nominal < 0 ? u64{0} - static_cast<u64>(nominal) : static_cast<u64>(nominal);
    if (nominal >= 0) {
        mul_add(frames, rate, fields[3]);  // + f
    } else {
        mul_add(frames, rate, 0);  // what f is less
    }
    // dropped = d * (total_min - total_min // 10), in total_min; total_min >= 0,
    // so its floor division is the plain one.
    Long& tens = fields[1];
    if (d != 0) {
        assign(tens, total_min);
        divide_small(tens, 10);
        subtract(total_min, tens);
        mul_add(total_min, d, 0);
    } else {
        total_min.n = 0;
    }
    Long& dropped = total_min;
    if (nominal >= 0) {
        // frames - dropped
        out.negative = less(frames, dropped);
        if (out.negative) {
            subtract(dropped, frames);
            assign(frames, dropped);
        } else {
            subtract(frames, dropped);
        }
        return;
    }
    // f - (frames + dropped)
    add(frames, dropped);
    Long& f = fields[3];
    out.negative = less(f, frames);
    if (out.negative) {
        subtract(frames, f);
    } else {
        subtract(f, frames);
        assign(frames, f);
    }
}

}  // namespace vadid::timecode::kernel
