// vadid.timecode: timecode text <-> frame counts, SMPTE drop-frame counting,
// and the Timecode formatter.
//
// Every function has a general path written with the generic Python
// operations on whatever objects the host passes (the reference behaviour),
// and, beside it, a fast path for exact ints within 64 bits and exact ASCII
// str. A fast path gives up (returns nullopt) as soon as its inputs leave that
// ground, before it has done anything observable, and the general path then
// runs from the start. Functions of this module call one another by name, at
// call time; a name still bound to this module's own function object runs
// that function's body directly.
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/call.hpp"
#include "core/function.hpp"
#include "core/lookup.hpp"
#include "core/module.hpp"
#include "core/ref.hpp"
#include "core/watch.hpp"

namespace vadid::timecode {
namespace {

using i64 = std::int64_t;

Name kRe{"re"};
Name kFractionName{"Fraction"};
Name kNominalRate{"nominal_rate"};
Name kIsDropCapable{"is_drop_capable"};
Name kDropCount{"_drop_count"};
Name kTcToFrames{"tc_to_frames"};
Name kFramesToTc{"frames_to_tc"};
Name kTimecode{"Timecode"};
Name kInit{"__init__"};
Name kCall{"__call__"};
Name kRound{"round"};
Name kStrip{"strip"};
Name kSplit{"split"};
Name kDenominator{"denominator"};
Name kFps{"fps"};
Name kNominal{"nominal"};
Name kDrop{"drop"};
Name kStartTc{"start_tc"};
Name kOffset{"offset"};
Name kSemicolon{";"};
Name kComma{","};
Name kPeriod{"."};
Name kColon{":"};
Name kSeparators{"[:;.,]"};
Name k02d{"02d"};
Name kNumeratorSlot{"_numerator"};
Name kDenominatorSlot{"_denominator"};

// Bound once when the module body runs and kept for the process.
Pinned g_round;  // the builtin round
bool g_round_is_builtin = false;
Pinned g_re_module;                   // the re module the body imported ...
Pinned g_re_split;                    // ... and its split, while both are still what the host sees
Pinned g_fraction_type;               // fractions.Fraction as imported ...
unsigned int g_fraction_version = 0;  // ... and its version tag then

// Small int constants of the arithmetic.
struct Constants {
    Pinned n0, n1, n2, n4, n9, n10, n24, n30, n60, n600, n1001, n3600;
} k;

bool make_constants() noexcept {
    const std::pair<Pinned*, long> table[] = {
        {&k.n0, 0},   {&k.n1, 1},     {&k.n2, 2},       {&k.n4, 4},
        {&k.n9, 9},   {&k.n10, 10},   {&k.n24, 24},     {&k.n30, 30},
        {&k.n60, 60}, {&k.n600, 600}, {&k.n1001, 1001}, {&k.n3600, 3600},
    };
    for (const auto& [slot, value] : table) {
        Ref v = Ref::steal(PyLong_FromLong(value));
        if (!v) return false;
        slot->set(std::move(v));
    }
    return true;
}

/* ---- Generic arithmetic, one Python operation each ------------------------- */

Ref add(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Add(a.get(), b.get())); }
Ref sub(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Subtract(a.get(), b.get())); }
Ref mul(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Multiply(a.get(), b.get())); }
Ref floordiv(const Ref& a, const Ref& b) {
    return Ref::steal(PyNumber_FloorDivide(a.get(), b.get()));
}
Ref mod(const Ref& a, const Ref& b) { return Ref::steal(PyNumber_Remainder(a.get(), b.get())); }
Ref mul(const Ref& a, const Pinned& b) { return Ref::steal(PyNumber_Multiply(a.get(), b.get())); }
Ref floordiv(const Ref& a, const Pinned& b) {
    return Ref::steal(PyNumber_FloorDivide(a.get(), b.get()));
}
Ref mod(const Ref& a, const Pinned& b) { return Ref::steal(PyNumber_Remainder(a.get(), b.get())); }

// `a op b` followed by its truth value: 1, 0, or -1 with the error set.
int compare(const Ref& a, PyObject* b, int op) {
    Ref r = Ref::steal(PyObject_RichCompare(a.get(), b, op));
    return r ? truth(r) : -1;
}

/* ---- Exact 64-bit arithmetic for the fast paths ---------------------------- */

// The value of an exact int within 64 bits; nullopt (no error set) otherwise.
std::optional<i64> exact_i64(PyObject* o) {
    if (!PyLong_CheckExact(o)) return std::nullopt;
#if PY_VERSION_HEX >= 0x030C0000
    // One-digit ints, nearly every count and rate, without the general conversion.
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
        return static_cast<i64>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o)));
    }
#endif
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return std::nullopt;
    return static_cast<i64>(v);
}

bool mul_ok(i64 a, i64 b, i64& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add_ok(i64 a, i64 b, i64& out) { return !__builtin_add_overflow(a, b, &out); }
bool sub_ok(i64 a, i64 b, i64& out) { return !__builtin_sub_overflow(a, b, &out); }

// Python's floor division for a positive divisor.
i64 floor_div(i64 a, i64 b) { return a / b - ((a % b != 0) && (a < 0)); }

template <std::uint32_t B>
void divmod_by(std::uint32_t a, i64& q, i64& r) {
    q = a / B;
    r = a % B;
}

// Quotient and remainder of a >= 0 by b > 0. Most operands fit in 32 bits,
// where the division is several times faster, and the usual rates and their
// drop-frame blocks are divided by constants, which the compiler turns into
// multiplications.
void divmod_nonneg(i64 a, i64 b, i64& q, i64& r) {
    if (((a | b) >> 32) == 0) {
        const auto ua = static_cast<std::uint32_t>(a);
        switch (b) {
            case 24:
                return divmod_by<24>(ua, q, r);
            case 25:
                return divmod_by<25>(ua, q, r);
            case 30:
                return divmod_by<30>(ua, q, r);
            case 50:
                return divmod_by<50>(ua, q, r);
            case 60:
                return divmod_by<60>(ua, q, r);
            case 1798:
                return divmod_by<1798>(ua, q, r);  // per_min at 30, drop-frame
            case 3596:
                return divmod_by<3596>(ua, q, r);  // per_min at 60
            case 17982:
                return divmod_by<17982>(ua, q, r);  // per_10min at 30
            case 35964:
                return divmod_by<35964>(ua, q, r);  // per_10min at 60
            default: {
                const auto ub = static_cast<std::uint32_t>(b);
                q = ua / ub;
                r = ua % ub;
                return;
            }
        }
    }
    q = a / b;
    r = a % b;
}

// The truth value of a drop flag whose truth test cannot run Python code;
// nullopt for any other object.
std::optional<bool> plain_truth(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False || o == Py_None) return false;
    if (PyLong_CheckExact(o)) return PyObject_IsTrue(o) == 1;
    return std::nullopt;
}

// Python's round() of a float, ties to even, as the builtin computes it.
double round_half_even(double x) {
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

// An int made from a 64-bit value.
Ref int_of(i64 v) { return Ref::steal(PyLong_FromLongLong(v)); }

/* ---- The module's functions, for calls by name ----------------------------- */

extern const FunctionSpec kNominalRateSpec;
extern const FunctionSpec kIsDropCapableSpec;
extern const FunctionSpec kDropCountSpec;
extern const FunctionSpec kTcToFramesSpec;
extern const FunctionSpec kFramesToTcSpec;
extern const FunctionSpec kCallSpec;

// Which names the module namespace still binds to this module's own objects.
// Rechecked only after a watched namespace (the module's or re's) changed.
struct Bound {
    std::uint64_t epoch = 0;
    bool nominal_rate = false;
    bool is_drop_capable = false;
    bool drop_count = false;
    bool tc_to_frames = false;
    bool frames_to_tc = false;
    bool re_split = false;  // `re` is the module imported, with its own split
    bool fraction = false;  // `Fraction` is the class imported
};
Bound g_bound;

// dict[name], or nullptr when it is missing (or the lookup fails).
PyObject* item(PyObject* dict, const Name& name) {
    PyObject* v = PyDict_GetItemWithError(dict, name.get());
    if (v == nullptr) PyErr_Clear();
    return v;
}

bool holds(PyObject* dict, const Name& name, PyObject* expected) {
    PyObject* v = item(dict, name);
    return v != nullptr && v == expected;
}

bool holds_own(PyObject* dict, const Name& name, const FunctionSpec& spec) {
    return Function::of_spec(item(dict, name), spec) != nullptr;
}

const Bound& bound(const Function& fn) {
    if (DictWatch::current(g_bound.epoch)) return g_bound;
    PyObject* globals = fn.globals;
    g_bound.epoch = DictWatch::epoch();
    g_bound.nominal_rate = holds_own(globals, kNominalRate, kNominalRateSpec);
    g_bound.is_drop_capable = holds_own(globals, kIsDropCapable, kIsDropCapableSpec);
    g_bound.drop_count = holds_own(globals, kDropCount, kDropCountSpec);
    g_bound.tc_to_frames = holds_own(globals, kTcToFrames, kTcToFramesSpec);
    g_bound.frames_to_tc = holds_own(globals, kFramesToTc, kFramesToTcSpec);
    g_bound.fraction = holds(globals, kFractionName, g_fraction_type.get());
    g_bound.re_split = holds(globals, kRe, g_re_module.get()) &&
                       PyModule_CheckExact(g_re_module.get()) &&
                       holds(PyModule_GetDict(g_re_module.get()), kSplit, g_re_split.get());
    return g_bound;
}

// The drop count of an exact nominal rate, when `_drop_count` is still this
// module's own function; nullopt otherwise.
std::optional<i64> own_drop_count(const Function& fn, i64 nominal) {
    if (!bound(fn).drop_count) return std::nullopt;
    return nominal == 30 ? 2 : 4;
}

// name(args...) as the module binds `name` now. While that is this module's
// own function (`own_bound` says so without a lookup, or the lookup finds
// it) its body runs directly.
template <class... A>
Ref call_by_name(Function& fn, bool own_bound, const Name& name, const FunctionSpec& spec,
                 A*... args) {
    Function* own = own_bound ? &fn : nullptr;
    Ref f;
    if (own == nullptr) {
        if (!(f = fn.global(name))) return {};
        own = Function::of_spec(f.get(), spec);
    }
    if (own != nullptr) {
        PyObject* const bound_args[] = {args...};
        return spec.body(*own, bound_args);
    }
    return call(f, Borrowed(args)...);
}

Ref call_drop_count(Function& fn, PyObject* nominal) {
    return call_by_name(fn, bound(fn).drop_count, kDropCount, kDropCountSpec, nominal);
}

Ref call_nominal_rate(Function& fn, PyObject* fps) {
    return call_by_name(fn, bound(fn).nominal_rate, kNominalRate, kNominalRateSpec, fps);
}

Ref call_is_drop_capable(Function& fn, PyObject* fps) {
    return call_by_name(fn, bound(fn).is_drop_capable, kIsDropCapable, kIsDropCapableSpec, fps);
}

Ref call_tc_to_frames(Function& fn, PyObject* tc, PyObject* nominal) {
    return call_by_name(fn, bound(fn).tc_to_frames, kTcToFrames, kTcToFramesSpec, tc, nominal);
}

/* ---- fractions.Fraction, as its own code computes it --------------------------
 * While an object's type is the Fraction class the module imported, and
 * neither that class nor its bases have changed since (the same version tag),
 * what its Python code does for the few operations used here is known:
 * float() divides numerator by denominator as ints, `denominator` reads the
 * slot, and Fraction(x) of an int or of a Fraction copies the two values into
 * a new instance. Those are done here directly; anything else goes to Python.
 */

bool is_standard_fraction_type(PyTypeObject* type) {
    return reinterpret_cast<PyObject*>(type) == g_fraction_type.get() && g_fraction_version != 0 &&
           type->tp_version_tag == g_fraction_version;
}

// The numerator and denominator of a standard Fraction holding exact ints.
bool fraction_terms(PyObject* fraction, Ref& numerator, Ref& denominator) {
    if (!is_standard_fraction_type(Py_TYPE(fraction))) return false;
    numerator = attr(Borrowed(fraction), kNumeratorSlot);
    denominator = numerator ? attr(Borrowed(fraction), kDenominatorSlot) : Ref();
    if (!numerator || !denominator) {
        PyErr_Clear();
        return false;
    }
    return PyLong_CheckExact(numerator.get()) && PyLong_CheckExact(denominator.get());
}

// The terms Fraction(value) would hold, for an exact int or a standard Fraction.
bool rational_terms(PyObject* value, Ref& numerator, Ref& denominator) {
    if (PyLong_CheckExact(value)) {
        numerator = Ref::borrow(value);
        denominator = k.n1.ref();
        return true;
    }
    return fraction_terms(value, numerator, denominator);
}

// Whether the module's `Fraction` is the class imported, unchanged since.
bool fraction_is_standard(const Function& fn) {
    return bound(fn).fraction &&
           is_standard_fraction_type(reinterpret_cast<PyTypeObject*>(g_fraction_type.get()));
}

// Fraction(value) when the module's `Fraction` is the standard class; nullopt
// when Python has to run the constructor.
std::optional<Ref> standard_fraction(const Function& fn, PyObject* value) {
    if (!fraction_is_standard(fn)) return std::nullopt;
    auto* type = reinterpret_cast<PyTypeObject*>(g_fraction_type.get());
    Ref numerator, denominator;
    if (!rational_terms(value, numerator, denominator)) return std::nullopt;
    // Fraction.__new__: object.__new__(cls), then the two slots.
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) return Ref();
    Ref result = Ref::steal(PyBaseObject_Type.tp_new(type, no_args.get(), nullptr));
    if (!result || !set_attr(result, kNumeratorSlot, numerator) ||
        !set_attr(result, kDenominatorSlot, denominator)) {
        return Ref();
    }
    return result;
}

/* ---- Frame-rate model ------------------------------------------------------ */

// nominal_rate(fps): float(fps), rounded half to even, at least 1.
std::optional<Ref> nominal_rate_fast(PyObject* fps) {
    if (!g_round_is_builtin) return std::nullopt;
    constexpr i64 exact_in_double = i64{1} << 53;
    if (auto v = exact_i64(fps); v && *v >= -exact_in_double && *v <= exact_in_double) {
        return int_of(*v > 1 ? *v : 1);
    }
    double real;
    Ref numerator, denominator;
    if (PyFloat_CheckExact(fps)) {
        real = PyFloat_AS_DOUBLE(fps);
    } else if (fraction_terms(fps, numerator, denominator)) {
        Ref quotient = Ref::steal(PyNumber_TrueDivide(numerator.get(), denominator.get()));
        if (!quotient || !PyFloat_CheckExact(quotient.get())) return quotient;
        real = PyFloat_AS_DOUBLE(quotient.get());
    } else {
        return std::nullopt;
    }
    const double r = round_half_even(real);
    if (!std::isfinite(r)) return Ref::steal(PyLong_FromDouble(r));  // raises
    return r > 1 ? Ref::steal(PyLong_FromDouble(r)) : k.n1.ref();
}

Ref nominal_rate(PyObject* fps) {
    if (auto fast = nominal_rate_fast(fps)) return std::move(*fast);
    Ref real = Ref::steal(PyNumber_Float(fps));
    if (!real) return {};
    Ref rounded = call(g_round, real);
    if (!rounded) return {};
    const int above_one = compare(rounded, k.n1.get(), Py_GT);
    if (above_one < 0) return {};
    return above_one ? std::move(rounded) : k.n1.ref();
}

// 1 when `nominal` is 30 or 60 under Python equality, 0 when not, -1 on error.
int is_30_or_60(const Ref& nominal) {
    if (auto v = exact_i64(nominal.get())) return *v == 30 || *v == 60;
    const int is30 = compare(nominal, k.n30.get(), Py_EQ);
    if (is30 != 0) return is30;
    return compare(nominal, k.n60.get(), Py_EQ);
}

// is_drop_capable(fps): nominal rate 30 or 60, and Fraction(fps) over 1001.
Ref is_drop_capable(Function& fn, PyObject* fps) {
    Ref nominal = call_nominal_rate(fn, fps);
    if (!nominal) return {};
    const int candidate = is_30_or_60(nominal);
    if (candidate < 0) return {};
    if (candidate == 0) return Ref::borrow(Py_False);
    // Fraction(fps).denominator, read off fps when Fraction would only copy it.
    Ref top, bottom;
    if (fraction_is_standard(fn) && rational_terms(fps, top, bottom)) {
        return Ref::steal(PyObject_RichCompare(bottom.get(), k.n1001.get(), Py_EQ));
    }
    Ref fraction_type = fn.global(kFractionName);
    if (!fraction_type) return {};
    Ref exact = call(fraction_type, Borrowed(fps));
    if (!exact) return {};
    Ref denominator = attr(exact, kDenominator);
    if (!denominator) return {};
    return Ref::steal(PyObject_RichCompare(denominator.get(), k.n1001.get(), Py_EQ));
}

// _drop_count(nominal): labels skipped per dropping minute, 2 at 30 and 4 otherwise.
Ref drop_count(PyObject* nominal) {
    if (auto v = exact_i64(nominal)) return (*v == 30 ? k.n2 : k.n4).ref();
    const int is30 = compare(Ref::borrow(nominal), k.n30.get(), Py_EQ);
    if (is30 < 0) return {};
    return (is30 ? k.n2 : k.n4).ref();
}

/* ---- Parsing --------------------------------------------------------------- */

bool is_separator(Py_UCS1 c) { return c == ':' || c == ';' || c == '.' || c == ','; }

Ref bad_timecode(PyObject* tc) {
    PyErr_Format(PyExc_ValueError, "Bad timecode: %R", tc);
    return {};
}

// Exact ASCII str with four plain digit fields and an exact 64-bit rate.
std::optional<Ref> tc_to_frames_fast(Function& fn, PyObject* tc, PyObject* nominal_obj) {
    if (!PyUnicode_CheckExact(tc) || !PyUnicode_IS_ASCII(tc)) return std::nullopt;
    const auto nominal = exact_i64(nominal_obj);
    if (!nominal) return std::nullopt;
    // The split below is re.split's, as long as the module still sees that function.
    if (!bound(fn).re_split) return std::nullopt;

    const Py_UCS1* text = PyUnicode_1BYTE_DATA(tc);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(tc);
    Py_ssize_t begin = 0, end = length;
    while (begin < end && Py_UNICODE_ISSPACE(text[begin])) ++begin;
    while (end > begin && Py_UNICODE_ISSPACE(text[end - 1])) --end;

    // Fields of one to eighteen digits only; anything else (signs, blanks,
    // underscores, empty fields) is int()'s business on the general path.
    // Outside [begin, end) there is only white space, so the separators seen
    // here are all the drop-frame markers the text can hold.
    i64 fields[4] = {0, 0, 0, 0};
    int count = 0;
    bool drop = false;
    Py_ssize_t i = begin;
    while (true) {
        i64 value = 0;
        int digits = 0;
        for (; i < end; ++i) {
            const unsigned digit = text[i] - unsigned{'0'};
            if (digit > 9) break;
            if (++digits > 18) return std::nullopt;
            value = value * 10 + digit;
        }
        if (digits == 0) return std::nullopt;
        if (count < 4) fields[count] = value;
        ++count;
        if (i == end) break;
        if (!is_separator(text[i])) return std::nullopt;
        drop = drop || text[i] != ':';
        ++i;  // past the separator
    }
    if (count != 4) return bad_timecode(tc);
    const auto [h, m, s, f] = fields;

    i64 frames, t;
    if (!mul_ok(h, 3600, frames) || !mul_ok(m, 60, t) || !add_ok(frames, t, frames) ||
        !add_ok(frames, s, frames) || !mul_ok(frames, *nominal, frames) ||
        !add_ok(frames, f, frames)) {
        return std::nullopt;
    }
    if (drop) {
        const auto d = own_drop_count(fn, *nominal);
        if (!d) return std::nullopt;
        i64 total_min, dropped;
        if (!mul_ok(h, 60, total_min) || !add_ok(total_min, m, total_min) ||
            !mul_ok(*d, total_min - floor_div(total_min, 10), dropped) ||
            !sub_ok(frames, dropped, frames)) {
            return std::nullopt;
        }
    }
    return int_of(frames);
}

// 1 when `tc` carries a drop-frame marker (";", "," or "."), 0 when not, -1 on error.
int has_drop_marker(PyObject* tc) {
    for (const Name* marker : {&kSemicolon, &kComma, &kPeriod}) {
        const int found = PySequence_Contains(tc, marker->get());
        if (found != 0) return found;
    }
    return 0;
}

Ref tc_to_frames(Function& fn, PyObject* tc, PyObject* nominal_obj) {
    if (auto fast = tc_to_frames_fast(fn, tc, nominal_obj)) return std::move(*fast);

    Ref stripped = call_method(Borrowed(tc), kStrip);
    if (!stripped) return {};
    Ref re = fn.global(kRe);
    if (!re) return {};
    Ref pieces = call_method(re, kSplit, kSeparators, stripped);
    if (!pieces) return {};
    // Every piece is converted before the number of fields is checked.
    Ref parts = Ref::steal(PyList_New(0));
    Ref it = Ref::steal(PyObject_GetIter(pieces.get()));
    if (!parts || !it) return {};
    while (Ref piece = Ref::steal(PyIter_Next(it.get()))) {
        Ref value = Ref::steal(PyNumber_Long(piece.get()));
        if (!value || PyList_Append(parts.get(), value.get()) < 0) return {};
    }
    if (PyErr_Occurred()) return {};
    if (PyList_GET_SIZE(parts.get()) != 4) return bad_timecode(tc);
    Ref h = Ref::borrow(PyList_GET_ITEM(parts.get(), 0));
    Ref m = Ref::borrow(PyList_GET_ITEM(parts.get(), 1));
    Ref s = Ref::borrow(PyList_GET_ITEM(parts.get(), 2));
    Ref f = Ref::borrow(PyList_GET_ITEM(parts.get(), 3));
    Ref nominal = Ref::borrow(nominal_obj);

    // frames = (h * 3600 + m * 60 + s) * nominal + f
    Ref hours = mul(h, k.n3600);
    if (!hours) return {};
    Ref minutes = mul(m, k.n60);
    if (!minutes) return {};
    Ref seconds = add(hours, minutes);
    if (!seconds || !(seconds = add(seconds, s))) return {};
    Ref frames = mul(seconds, nominal);
    if (!frames || !(frames = add(frames, f))) return {};

    const int drop = has_drop_marker(tc);
    if (drop < 0) return {};
    if (drop) {
        // frames -= D * (total_min - total_min // 10)
        Ref total_min = mul(h, k.n60);
        if (!total_min || !(total_min = add(total_min, m))) return {};
        Ref d = call_drop_count(fn, nominal.get());
        if (!d) return {};
        Ref tens = floordiv(total_min, k.n10);
        if (!tens) return {};
        Ref dropping_minutes = sub(total_min, tens);
        if (!dropping_minutes) return {};
        Ref dropped = mul(d, dropping_minutes);
        if (!dropped || !(frames = sub(frames, dropped))) return {};
    }
    return frames;
}

/* ---- Formatting ------------------------------------------------------------ */

// Writes `v` (>= 0) zero-padded to at least two digits; returns the end.
char* put_field(char* out, i64 v) {
    if (v < 100) {
        out[0] = static_cast<char>('0' + v / 10);
        out[1] = static_cast<char>('0' + v % 10);
        return out + 2;
    }
    char digits[20];
    int n = 0;
    while (v != 0) {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    while (n > 0) *out++ = digits[--n];
    return out;
}

// Exact 64-bit count and rate (rate at least 1), a drop flag without a custom truth test.
// frames_to_tc on exact values. Counts below 2^40 frames (over a thousand
// years at 30 fps) and rates from 1 to 2^20 keep every step far below 2^63;
// anything larger goes the general way.
std::optional<Ref> frames_to_tc_values(const Function& fn, i64 n, i64 nominal, bool drop) {
    constexpr i64 kCountLimit = i64{1} << 40, kRateLimit = i64{1} << 20;
    if (nominal < 1 || nominal > kRateLimit || n >= kCountLimit) return std::nullopt;
    if (n < 0) n = 0;
    if (drop) {
        const auto d = own_drop_count(fn, nominal);
        if (!d) return std::nullopt;
        const i64 per_10min = nominal * 600 - *d * 9;
        const i64 per_min = nominal * 60 - *d;
        i64 tens, rem;
        divmod_nonneg(n, per_10min, tens, rem);
        n += *d * 9 * tens;
        if (rem > *d) {
            i64 minutes, unused;
            divmod_nonneg(rem - *d, per_min, minutes, unused);
            n += *d * minutes;
        }
    }
    // n // (nominal * 60) == (n // nominal) // 60 for n >= 0: one division by the rate.
    i64 seconds, ff;
    divmod_nonneg(n, nominal, seconds, ff);
    const i64 ss = seconds % 60;
    const i64 mm = (seconds / 60) % 60;
    const i64 hh = (seconds / 3600) % 24;

    char text[4 * 20 + 3];
    char* out = put_field(text, hh);
    *out++ = ':';
    out = put_field(out, mm);
    *out++ = ':';
    out = put_field(out, ss);
    *out++ = drop ? ';' : ':';
    out = put_field(out, ff);
    Ref result = Ref::steal(PyUnicode_New(out - text, 127));
    if (!result) return Ref();
    std::copy(text, out, reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(result.get())));
    return result;
}

std::optional<Ref> frames_to_tc_fast(const Function& fn, PyObject* n_obj, PyObject* nominal_obj,
                                     PyObject* drop_obj) {
    const auto n = exact_i64(n_obj);
    const auto nominal = exact_i64(nominal_obj);
    const auto drop = plain_truth(drop_obj);
    if (!n || !nominal || !drop) return std::nullopt;
    return frames_to_tc_values(fn, *n, *nominal, *drop);
}

Ref frames_to_tc(Function& fn, PyObject* n_obj, PyObject* nominal_obj, PyObject* drop_obj) {
    if (auto fast = frames_to_tc_fast(fn, n_obj, nominal_obj, drop_obj)) return std::move(*fast);

    Ref n = Ref::borrow(n_obj);
    Ref nominal = Ref::borrow(nominal_obj);
    Ref drop = Ref::borrow(drop_obj);
    const int positive = compare(n, k.n0.get(), Py_GT);
    if (positive < 0) return {};
    if (!positive) n = k.n0.ref();

    const int dropping = truth(drop);
    if (dropping < 0) return {};
    if (dropping) {
        Ref d = call_drop_count(fn, nominal.get());
        if (!d) return {};
        Ref d9 = mul(d, k.n9);
        if (!d9) return {};
        Ref per_10min = mul(nominal, k.n600);
        if (!per_10min || !(per_10min = sub(per_10min, d9))) return {};
        Ref per_min = mul(nominal, k.n60);
        if (!per_min || !(per_min = sub(per_min, d))) return {};
        Ref tens_rem = Ref::steal(PyNumber_Divmod(n.get(), per_10min.get()));
        if (!tens_rem) return {};
        Ref tens_and_rem[2];
        if (!unpack(tens_rem, tens_and_rem, 2)) return {};
        const Ref& tens = tens_and_rem[0];
        const Ref& rem = tens_and_rem[1];
        // n += (d * 9) * tens
        Ref skipped = mul(d, k.n9);
        if (!skipped || !(skipped = mul(skipped, tens)) || !(n = add(n, skipped))) return {};
        // if rem > d: n += d * ((rem - d) // per_min)
        const int past_drop = compare(rem, d.get(), Py_GT);
        if (past_drop < 0) return {};
        if (past_drop) {
            Ref into = sub(rem, d);
            if (!into || !(into = floordiv(into, per_min)) || !(into = mul(d, into)) ||
                !(n = add(n, into))) {
                return {};
            }
        }
    }

    Ref ff = mod(n, nominal);
    if (!ff) return {};
    Ref ss = floordiv(n, nominal);
    if (!ss || !(ss = mod(ss, k.n60))) return {};
    Ref per_minute = mul(nominal, k.n60);
    if (!per_minute) return {};
    Ref mm = floordiv(n, per_minute);
    if (!mm || !(mm = mod(mm, k.n60))) return {};
    Ref per_hour = mul(nominal, k.n3600);
    if (!per_hour) return {};
    Ref hh = floordiv(n, per_hour);
    if (!hh || !(hh = mod(hh, k.n24))) return {};

    const int drop_sep = truth(drop);
    if (drop_sep < 0) return {};
    const Name& sep = drop_sep ? kSemicolon : kColon;

    Ref fields[4];
    const Ref* values[4] = {&hh, &mm, &ss, &ff};
    for (int i = 0; i < 4; ++i) {
        fields[i] = Ref::steal(PyObject_Format(values[i]->get(), k02d.get()));
        if (!fields[i]) return {};
    }
    return Ref::steal(PyUnicode_FromFormat("%U:%U:%U%U%U", fields[0].get(), fields[1].get(),
                                           fields[2].get(), sep.get(), fields[3].get()));
}

/* ---- The Timecode object --------------------------------------------------- */

// Timecode.__init__(self, fps, start_tc=None)
Ref timecode_init(Function& fn, Args args) noexcept {
    Borrowed self(args[0]), fps(args[1]), start_tc(args[2]);

    Ref exact;
    if (auto fast = standard_fraction(fn, fps.get())) {
        exact = std::move(*fast);
    } else {
        Ref fraction_type = fn.global(kFractionName);
        if (!fraction_type) return {};
        exact = call(fraction_type, fps);
    }
    if (!exact || !set_attr(self, kFps, exact)) return {};

    Ref fps_attr = attr(self, kFps);
    if (!fps_attr) return {};
    Ref nominal = call_nominal_rate(fn, fps_attr.get());
    if (!nominal || !set_attr(self, kNominal, nominal)) return {};

    // drop: start_tc is truthy, holds ";", and the rate is drop-capable.
    int drop = truth(start_tc);
    if (drop > 0) drop = PySequence_Contains(start_tc.get(), kSemicolon.get());
    if (drop > 0) {
        if (!(fps_attr = attr(self, kFps))) return {};
        Ref capable = call_is_drop_capable(fn, fps_attr.get());
        drop = capable ? truth(capable) : -1;
    }
    if (drop < 0 || !set_attr(self, kDrop, Borrowed(drop ? Py_True : Py_False))) return {};

    if (!set_attr(self, kStartTc, start_tc)) return {};

    // offset: the start timecode's frame count; an unreadable one counts as none.
    Ref offset;
    const int has_start = truth(start_tc);
    if (has_start > 0) {
        Ref nominal_attr = attr(self, kNominal);
        if (nominal_attr) offset = call_tc_to_frames(fn, start_tc.get(), nominal_attr.get());
    } else if (has_start == 0) {
        offset = k.n0.ref();
    }
    if (!offset) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return {};
        PyErr_Clear();
        if (!set_attr(self, kOffset, k.n0) || !set_attr(self, kStartTc, Borrowed(Py_None))) {
            return {};
        }
        return Ref::borrow(Py_None);
    }
    if (!set_attr(self, kOffset, offset)) return {};
    return Ref::borrow(Py_None);
}

// The class the module made, and the version tag it had then: while an
// instance is of exactly that class and the class is unchanged, its
// attributes can only come from its own dict, which is then read directly.
Pinned g_timecode_type;
unsigned int g_timecode_version = 0;

// Instance attributes `names...` of `self`, in order; empty Refs when any is
// not plainly in the instance dict (the caller then asks Python).
template <std::size_t N>
bool own_attributes(PyObject* self, const Name* const (&names)[N], Ref (&out)[N]) {
    PyTypeObject* type = Py_TYPE(self);
    if (reinterpret_cast<PyObject*>(type) != g_timecode_type.get() || g_timecode_version == 0 ||
        type->tp_version_tag != g_timecode_version) {
        return false;
    }
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* v = PyDict_GetItemWithError(dict.get(), names[i]->get());
        if (v == nullptr) {
            PyErr_Clear();
            return false;
        }
        out[i] = Ref::borrow(v);
    }
    return true;
}

// Timecode.__call__(self, frame): frames_to_tc(frame + self.offset, self.nominal, self.drop)
Ref timecode_call(Function& fn, Args args) noexcept {
    Borrowed self(args[0]), frame(args[1]);
    const bool own_format = bound(fn).frames_to_tc;

    // Exact ints all through: no Python objects in between.
    static const Name* const kCallAttributes[] = {&kOffset, &kNominal, &kDrop};
    Ref fields[3];
    if (own_format && own_attributes(self.get(), kCallAttributes, fields)) {
        const auto a = exact_i64(frame.get());
        const auto b = exact_i64(fields[0].get());
        const auto nominal = exact_i64(fields[1].get());
        const auto drop = plain_truth(fields[2].get());
        i64 sum;
        if (a && b && nominal && drop && add_ok(*a, *b, sum)) {
            if (auto text = frames_to_tc_values(fn, sum, *nominal, *drop)) return std::move(*text);
        }
    }

    Ref format = own_format ? Ref() : fn.global(kFramesToTc);
    if (!own_format && !format) return {};
    Ref offset = attr(self, kOffset);
    if (!offset) return {};
    Ref n = Ref::steal(PyNumber_Add(frame.get(), offset.get()));
    if (!n) return {};
    Ref nominal = attr(self, kNominal);
    if (!nominal) return {};
    Ref drop = attr(self, kDrop);
    if (!drop) return {};
    if (own_format) return frames_to_tc(fn, n.get(), nominal.get(), drop.get());
    if (Function* own = Function::of_spec(format.get(), kFramesToTcSpec)) {
        return frames_to_tc(*own, n.get(), nominal.get(), drop.get());
    }
    return call(format, n, nominal, drop);
}

// Calling an instance. Python's own slot finds __call__ on the type and calls
// it with the instance first; this does the same for the class as the module
// made it, without the general machinery for the plain `obj(frame)` call.
// Assigning another __call__ gives the class Python's slot back, and
// subclasses have Python's slot from the start.
Pinned g_timecode_call;

PyObject* timecode_tp_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* call_fn = g_timecode_call.get();
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Function* fn = Function::of_spec(call_fn, kCallSpec);
    if (fn != nullptr && nargs == 1 && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0)) {
        PyObject* const stack[2] = {self, PyTuple_GET_ITEM(args, 0)};
        return timecode_call(*fn, stack).release();
    }
    PyObject* stack[kMaxParams + 1];
    if (nargs + 1 > static_cast<Py_ssize_t>(kMaxParams)) {
        Ref first = Ref::steal(PyTuple_Pack(1, self));
        Ref all = first ? Ref::steal(PySequence_Concat(first.get(), args)) : Ref();
        return all ? PyObject_Call(call_fn, all.get(), kwargs) : nullptr;
    }
    stack[0] = self;
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
    return PyObject_VectorcallDict(call_fn, stack, static_cast<size_t>(nargs + 1), kwargs);
}

/* ---- Function table -------------------------------------------------------- */

Ref nominal_rate_body(Function&, Args args) noexcept { return nominal_rate(args[0]); }
Ref is_drop_capable_body(Function& fn, Args args) noexcept { return is_drop_capable(fn, args[0]); }
Ref drop_count_body(Function&, Args args) noexcept { return drop_count(args[0]); }
Ref tc_to_frames_body(Function& fn, Args args) noexcept {
    return tc_to_frames(fn, args[0], args[1]);
}
Ref frames_to_tc_body(Function& fn, Args args) noexcept {
    return frames_to_tc(fn, args[0], args[1], args[2]);
}

constexpr const char* kFpsParams[] = {"fps"};
constexpr const char* kNominalParams[] = {"nominal"};
constexpr const char* kTcNominalParams[] = {"tc", "nominal"};
constexpr const char* kFramesParams[] = {"n", "nominal", "drop"};
constexpr const char* kInitParams[] = {"self", "fps", "start_tc"};
constexpr const char* kCallParams[] = {"self", "frame"};

constexpr Annotation kNominalRateAnnotations[] = {{"fps", "Fraction"}, {"return", "int"}};
constexpr Annotation kIsDropCapableAnnotations[] = {{"fps", "Fraction"}, {"return", "bool"}};
constexpr Annotation kDropCountAnnotations[] = {{"nominal", "int"}, {"return", "int"}};
constexpr Annotation kTcToFramesAnnotations[] = {
    {"tc", "str"}, {"nominal", "int"}, {"return", "int"}};
constexpr Annotation kFramesToTcAnnotations[] = {
    {"n", "int"}, {"nominal", "int"}, {"drop", "bool"}, {"return", "str"}};
constexpr Annotation kInitAnnotations[] = {{"fps", "Fraction"}, {"start_tc", "str | None"}};
constexpr Annotation kCallAnnotations[] = {{"frame", "int"}, {"return", "str"}};

constexpr FunctionSpec kNominalRateSpec{"nominal_rate", "nominal_rate", kFpsParams,
                                        kNominalRateAnnotations, nominal_rate_body};
constexpr FunctionSpec kIsDropCapableSpec{"is_drop_capable", "is_drop_capable", kFpsParams,
                                          kIsDropCapableAnnotations, is_drop_capable_body};
constexpr FunctionSpec kDropCountSpec{"_drop_count", "_drop_count", kNominalParams,
                                      kDropCountAnnotations, drop_count_body};
constexpr FunctionSpec kTcToFramesSpec{"tc_to_frames", "tc_to_frames", kTcNominalParams,
                                       kTcToFramesAnnotations, tc_to_frames_body};
constexpr FunctionSpec kFramesToTcSpec{"frames_to_tc", "frames_to_tc", kFramesParams,
                                       kFramesToTcAnnotations, frames_to_tc_body};
constexpr FunctionSpec kInitSpec{"__init__", "Timecode.__init__", kInitParams, kInitAnnotations,
                                 timecode_init};
constexpr FunctionSpec kCallSpec{"__call__", "Timecode.__call__", kCallParams, kCallAnnotations,
                                 timecode_call};

/* ---- Module body ----------------------------------------------------------- */

Ref one_tuple(PyObject* item) { return Ref::steal(PyTuple_Pack(1, item)); }

// Whether `round` is the interpreter's own builtin, whose result on floats and
// small ints the fast path reproduces.
bool is_builtin_round(PyObject* f) {
    if (!PyCFunction_Check(f)) return false;
    PyObject* owner = PyCFunction_GET_SELF(f);
    return owner != nullptr && PyModule_Check(owner) &&
           PyModule_GetDict(owner) == PyEval_GetBuiltins() &&
           std::string_view(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name) == "round";
}

// Gives the new class the direct call slot and records what the fast reads
// of its instances rely on.
bool install_call_slot(const Namespace& ns) {
    Ref cls = ns.lookup(kTimecode);
    if (!cls) return false;
    if (!PyType_Check(cls.get())) return true;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    PyObject* call_fn = PyDict_GetItemWithError(type->tp_dict, kCall.get());
    if (call_fn == nullptr) return !PyErr_Occurred();
    g_timecode_call.set(Ref::borrow(call_fn));
    type->tp_call = timecode_tp_call;
#if PY_VERSION_HEX >= 0x030C0000
    g_timecode_version = PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
#endif
    g_timecode_type.set(std::move(cls));
    return true;
}

bool body(const Namespace& ns) noexcept {
    if (!make_constants()) return false;
    Ref round = ns.lookup(kRound);
    if (!round) return false;
    g_round_is_builtin = is_builtin_round(round.get());
    g_round.set(std::move(round));

    if (!ns.import("re", kRe)) return false;
    if (!ns.import_from("fractions", {&kFractionName})) return false;
    Ref re = ns.lookup(kRe);
    if (!re) return false;
    Ref split = attr(re, kSplit);
    if (!split) {
        PyErr_Clear();
    }
    g_re_module.set(std::move(re));
    g_re_split.set(std::move(split));
    Ref fraction = ns.lookup(kFractionName);
    if (!fraction) return false;
    g_fraction_version = 0;
#if PY_VERSION_HEX >= 0x030C0000
    if (PyType_Check(fraction.get()) &&
        PyUnstable_Type_AssignVersionTag(reinterpret_cast<PyTypeObject*>(fraction.get()))) {
        g_fraction_version = reinterpret_cast<PyTypeObject*>(fraction.get())->tp_version_tag;
    }
#endif
    g_fraction_type.set(std::move(fraction));

    return ns.define(kNominalRate, kNominalRateSpec) &&
           ns.define(kIsDropCapable, kIsDropCapableSpec) && ns.define(kDropCount, kDropCountSpec) &&
           ns.define(kTcToFrames, kTcToFramesSpec) &&
           ns.define(kFramesToTc, kFramesToTcSpec, one_tuple(Py_False)) &&
           ns.define_class(kTimecode, Ref::steal(PyTuple_New(0)),
                           {{&kInit, ns.function(kInitSpec, one_tuple(Py_None))},
                            {&kCall, ns.function(kCallSpec)}}) &&
           install_call_slot(ns) && DictWatch::watch(ns.dict()) &&
           (!PyModule_Check(g_re_module.get()) ||
            DictWatch::watch(PyModule_GetDict(g_re_module.get())));
}

ModuleDefinition g_definition{"timecode", body};

}  // namespace
}  // namespace vadid::timecode

PyMODINIT_FUNC PyInit_timecode() { return vadid::timecode::g_definition.init(); }
