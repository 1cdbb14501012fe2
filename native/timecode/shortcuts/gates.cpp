// The gates: one per entry point, each deciding whether its call is
// answered here or by the reference path (reference.cpp).
//
// Every gate opens with the steps of the reference path it skips and, for
// each, the guard that makes skipping it safe. A gate either answers (a
// result, or an empty Ref with the error set) or refuses, having done
// nothing a host could observe. Between a gate's decision and its effects no
// host code runs: the effects are on new objects.
//
// Guards used below (guards.hpp, library.hpp, timecode_class.hpp):
//   round_builtin         the builtin round bound at import is the interpreter's
//   own(NAME)             holds(kOwn...): NAME resolves to the module's own
//                         function (the module's namespace, then the builtins)
//   exact(T)              the value's type is exactly T (int, float, str, bool),
//                         whose operations are the interpreter's own
//   fraction(USES)        g_fraction.standard(USES): the standard Fraction class,
//                         unchanged, and the code USES runs (library.hpp) the
//                         standard library's own, reading the names it did; for
//                         kConstruct, `Fraction` resolves to it
//   rational_cached       g_fraction.rational_check_cached(): Fraction is in
//                         numbers.Rational's positive ABC cache, so
//                         isinstance(fps, numbers.Rational) answers from it and
//                         leaves everything as it was (else it fills the cache)
//   re_standard           g_re.standard(): `re` resolves to the standard module
//                         and its split is the standard function with its own
//                         defaults: the text is split here
//   class_as_made         g_timecode.is_instance(self) / class_as_made(): the
//                         Timecode class, its bases, its dict and slots as made
//   kernel_rate           the nominal rate is within the kernels' range
#include <cstring>

#include "core/seq.hpp"
#include "timecode/names.hpp"
#include "timecode/reference.hpp"
#include "timecode/shortcuts.hpp"
#include "timecode/shortcuts/exact.hpp"
#include "timecode/shortcuts/guards.hpp"
#include "timecode/shortcuts/library.hpp"
#include "timecode/shortcuts/timecode_class.hpp"

namespace vadid::timecode::shortcut {
namespace {

bool g_round_is_builtin = false;

VADID_ALWAYS_INLINE bool own_drop_count() noexcept { return holds(kOwnDropCount); }

// frames_to_tc(n, nominal, drop) on values already read, answered when the
// kernels count at the rate and, for drop-frame, _drop_count is the module's
// own (`own_drop()`, asked only then).
template <class OwnDrop>
VADID_ALWAYS_INLINE Answer format_checked(u64 n, i64 nominal, bool drop,
                                          OwnDrop own_drop) noexcept {
    if (!kernel_rate(nominal) || (drop && !own_drop())) return std::nullopt;
    return format_count(n, nominal, drop);
}

}  // namespace

/* ---- nominal_rate(fps) ---------------------------------------------------------
 * Skips                                        Guard
 *   round (bound at import) called            round_builtin
 *   float(fps) for an int, a float            exact(int) within 2**53, exact(float)
 *   float(fps) for a Fraction:                 fraction(kFloat)
 *     Rational.__float__, the getters, int()
 *   n > 1                                      (n is an exact int)
 */
Answer nominal_rate(Borrowed fps) noexcept {
    if (!g_round_is_builtin) return std::nullopt;  // round_builtin
    const bool fraction = Py_TYPE(fps.get()) == g_fraction.type;
    if (fraction && !g_fraction.standard(StandardFraction::kFloat)) {  // fraction(kFloat)
        return std::nullopt;
    }
    const Rate r = fraction ? read_fraction(fps) : read_rate(fps, false);
    if (r.kind == Rate::kOther) return std::nullopt;  // exact(int) within 2**53, exact(float)
    i64 unused = 0;
    return nominal_of(r.real, unused);
}

/* ---- is_drop_capable(fps) ------------------------------------------------------
 * Skips                                        Guard
 *   nominal_rate looked up and called          own(nominal_rate), round_builtin
 *   float(fps)                                 as nominal_rate above
 *   n == 30, n == 60                           (n is an exact int)
 *   Fraction looked up, Fraction(fps) made:    fraction(kFloat | kConstruct)
 *     Fraction.__new__, the getters
 *     isinstance(fps, numbers.Rational)        rational_cached
 *   .denominator == 1001                       (the new Fraction's slot, an exact int)
 */
Answer is_drop_capable(Borrowed fps) noexcept {
    if (!g_round_is_builtin || !holds(kOwnNominalRate)) return std::nullopt;  // round_builtin, own
    const bool fraction =  // fraction(kFloat | kConstruct), for a Fraction rate
        g_fraction.standard(StandardFraction::kFloat | StandardFraction::kConstruct);
    const Rate r = read_rate(fps, fraction);
    if (r.kind == Rate::kOther) return std::nullopt;  // exact(int), exact(float), or a Fraction
    i64 nominal = 0;
    if (!nominal_of(r.real, nominal)) return Ref();
    if (!is_30_or_60(nominal)) return Ref::borrow(Py_False);
    if (r.kind == Rate::kFloat || !fraction ||                                 // Fraction(fps)
        (r.kind == Rate::kFraction && !g_fraction.rational_check_cached())) {  // rational_cached
        return std::nullopt;
    }
    return Ref::borrow(r.den == 1001 ? Py_True : Py_False);
}

/* ---- _drop_count(nominal) ------------------------------------------------------
 * Skips                                        Guard
 *   nominal == 30                              exact(int)
 */
Answer drop_count(Borrowed nominal) noexcept {
    if (!PyLong_CheckExact(nominal.get())) return std::nullopt;
    const auto v = exact_i64(nominal);
    return int_of(v ? kernel::drop_count(*v) : 4);
}

/* ---- tc_to_frames(tc, nominal) -------------------------------------------------
 * Skips                                        Guard
 *   tc.strip()                                 exact(str), ASCII
 *   re looked up, re.split(pattern, text)      re_standard
 *   int(piece) for each piece, len(parts)      (pieces the parser reads, exact str)
 *   the arithmetic on the fields and nominal   exact(int) nominal
 *   ";" / "," / "." in tc                      exact(str)
 *   _drop_count looked up and called           own(_drop_count), for marked text
 * Off the shortcut in one part only (parse_other), for exact str the kernels
 * do not read (digits of other scripts, signs, underscores, other spaces):
 *   tc.strip(), re.split(pattern, text)        exact(str), re_standard
 *   int(piece) for each piece                  none: each piece made and int() of
 *                                                it called, in order (an exact str's
 *                                                int() runs no host code)
 *   the arithmetic, ";" / "," / "." in tc      exact(int) nominal and fields, exact(str)
 *   _drop_count looked up and called           own(_drop_count), for marked text
 */
namespace {

// Whether `ch` is in the text.
bool has_char(PyObject* text, Py_UCS4 ch) noexcept {
    return PyUnicode_FindChar(text, ch, 0, PyUnicode_GET_LENGTH(text), 1) >= 0;
}

// tc_to_frames for the exact str the kernels do not read (digits of other
// scripts, signs, underscores, other spaces, fields beyond 128 bits), with
// re.split the standard one and an exact int rate (the caller has checked).
// Off the shortcut for the fields only: each piece is made and int() of it
// called, in order, as the reference path does; int() of a str, and the rest
// on exact ints and str, run no host code.
VADID_NOINLINE Answer parse_other(Borrowed tc, Borrowed nominal, i64 rate, bool own_drop) noexcept {
    PyObject* const text = tc.get();
    const bool marked = has_char(text, ';') || has_char(text, ',') || has_char(text, '.');
    if (marked && !own_drop) return std::nullopt;
    // tc.strip(), then the pieces between separators, as re.split("[:;.,]") cuts them.
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t begin = 0;
    Py_ssize_t end = PyUnicode_GET_LENGTH(text);
    while (begin < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, begin))) ++begin;
    while (end > begin && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
    Ref parts[4];
    int count = 0;
    for (Py_ssize_t start = begin, i = begin;; ++i) {
        if (i < end) {
            const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
            if (ch != ':' && ch != ';' && ch != '.' && ch != ',') continue;
        }
        Ref piece = Ref::steal(PyUnicode_Substring(text, start, i));
        Ref value = piece ? Ref::steal(PyNumber_Long(piece.get())) : Ref();
        if (!value) return Ref();
        if (count < 4) parts[count] = std::move(value);
        ++count;
        if (i >= end) break;
        start = i + 1;
    }
    if (count != 4) return bad_timecode(tc);
    const Ref& h = parts[0];
    const Ref& m = parts[1];
    const Ref& s = parts[2];
    const Ref& f = parts[3];
    Seq py;
    // frames = (h * 3600 + m * 60 + s) * nominal + f
    Ref frames = py.add(
        {py.mul({py.add({py.add({py.mul({h, 3600_c}), py.mul({m, 60_c})}), s}), nominal}), f});
    if (marked) {
        // total_min = h * 60 + m
        Ref total_min = py.add({py.mul({h, 60_c}), m});
        // frames = frames - d * (total_min - total_min // 10), d as _drop_count gives it
        const Borrowed d = kernel::drop_count(rate) == 2 ? (2_c).borrowed() : (4_c).borrowed();
        frames = py.sub({frames, py.mul({d, py.sub({total_min, py.floordiv({total_min, 10_c})})})});
    }
    return py.result(std::move(frames));
}

// tc_to_frames past the formatter's own text, or at a rate beyond one
// digit, with the same guards checked (`own_drop`: _drop_count is the
// module's own).
VADID_NOINLINE Answer read_unformatted(Borrowed tc, Borrowed nominal_obj, i64 nominal,
                                       bool own_drop) noexcept {
    Offset offset;
    switch (read_offset(tc, nominal, offset, [&] { return own_drop; })) {
        case Reading::kGeneral:
            return parse_other(tc, nominal_obj, nominal, own_drop);
        case Reading::kBadCount:
            return bad_timecode(tc);
        case Reading::kCount:
            return int_of(offset.frames);
        case Reading::kWideCount:
            return int_of_wide(offset.big);
    }
    return std::nullopt;
}

}  // namespace

Answer tc_to_frames(Borrowed tc, Borrowed nominal_obj) noexcept {
    if (!PyUnicode_CheckExact(tc.get())) return std::nullopt;
    i64 nominal = 0;
    const bool compact = compact_value(nominal_obj.get(), nominal);
    if (!compact && !PyLong_CheckExact(nominal_obj.get())) return std::nullopt;
    if (!g_re.standard()) return std::nullopt;
    if (!compact) {
        const auto wide_rate = exact_i64(nominal_obj);
        if (!wide_rate) return std::nullopt;
        return read_unformatted(tc, nominal_obj, *wide_rate, holds(kOwnDropCount));
    }
    i64 frames = 0;
    if (read_formatted(tc, nominal, frames, [&] { return holds(kOwnDropCount); })) {
        return int_of(frames);
    }
    return read_unformatted(tc, nominal_obj, nominal, holds(kOwnDropCount));
}

/* ---- frames_to_tc(n, nominal, drop) --------------------------------------------
 * Skips                                        Guard
 *   n > 0, the arithmetic, the fields' format  exact(int) n and nominal, kernel_rate
 *   truth of drop (twice)                      exact(bool), or an exact int, str, None
 *   _drop_count looked up and called           own(_drop_count), when drop
 * Counts of a compact int and a bool flag are read in place; other exact
 * ints (beyond 30 bits, within 64 or not) are reduced to their day first
 * (format_exact). Off the shortcut in one part only, where the reference
 * path would not beat plain Python by much (format_other):
 *   n an exact float: n > 0, the arithmetic    exact(float), exact(int) nominal, kernel_rate,
 *     and the first field's format               own(_drop_count) when drop: no step can
 *                                                fail before format(hh, "02d"), which fails
 *                                                as format(n, "02d") does
 * Any other count (a bool, an int subclass) and a rebound _drop_count take
 * the reference path, which beats plain Python on them as it is.
 */
namespace {

VADID_NOINLINE Answer format_other(Borrowed n, Borrowed nominal, Borrowed drop) noexcept {
    PyObject* const o = n.get();
    const bool is_float = PyFloat_CheckExact(o);
    if (!PyLong_CheckExact(o) && !is_float) return std::nullopt;  // exact(int), exact(float) n
    const auto rate = exact_i64(nominal);                         // exact(int) nominal
    if (!rate || !kernel_rate(*rate)) return std::nullopt;        // kernel_rate
    const auto dropping = plain_truth(drop);                      // exact(bool), int, str, None
    if (!dropping || (*dropping && !own_drop_count())) return std::nullopt;  // own(_drop_count)
    if (!is_float) return format_exact(n, *rate, *dropping);
    // if not n > 0: n = 0 (a NaN is not > 0 either). A positive float stays
    // one through every step, and its first field's format fails as its own.
    if (!(PyFloat_AS_DOUBLE(o) > 0)) return format_count(0, *rate, *dropping);
    return Ref::steal(PyObject_Format(o, k02d.get()));
}

}  // namespace

Answer frames_to_tc(Borrowed n, Borrowed nominal, Borrowed drop) noexcept {
    // Compact ints and a bool flag, the usual call, read in place.
    i64 count = 0, rate = 0;
    PyObject* flag = drop.get();
    if (compact_value(n.get(), count) && compact_value(nominal.get(), rate) &&
        (flag == Py_True || flag == Py_False)) {
        if (auto r = format_checked(count > 0 ? static_cast<u64>(count) : 0, rate, flag == Py_True,
                                    own_drop_count)) {
            return r;
        }
    }
    return format_other(n, nominal, drop);
}

/* ---- Timecode.__init__(self, fps, start_tc) ------------------------------------
 * Skips                                        Guard
 *   Fraction looked up, Fraction(fps)          fraction(kFloat | kConstruct), exact(int)
 *                                              or a standard Fraction fps
 *     isinstance(fps, numbers.Rational)        rational_cached, for a Fraction fps
 *   self.fps = ...                             class_as_made, and a fresh instance
 *   nominal_rate looked up, self.fps read,     own(nominal_rate), round_builtin
 *     called; self.nominal = ...
 *   truth of start_tc, ";" in start_tc         exact(str) ASCII, or None
 *   is_drop_capable looked up and called       own(is_drop_capable), when marked
 *   self.drop = ..., self.start_tc = ...       as self.fps
 *   tc_to_frames looked up and called,         own(tc_to_frames), and as tc_to_frames
 *     self.nominal read; self.offset = ...
 *   ValueError: offset 0, start_tc None        (the reading's kBadCount)
 * Every value is decided before the first effect; the effects then run no
 * host code (new objects into a fresh instance's values, which no dict holds
 * yet). An instance that exists already takes the reference path: its dict
 * may be watched by other code, whose watcher would run between the
 * assignments.
 */
namespace {

// For a fresh instance of the class as made (the caller has checked).
VADID_ALWAYS_INLINE Answer init_answer(Borrowed self, Borrowed fps, Borrowed start_tc) noexcept {
    if (!g_round_is_builtin || !holds(kOwnNominalRate) ||
        !g_fraction.standard(StandardFraction::kFloat | StandardFraction::kConstruct)) {
        return std::nullopt;
    }
    const bool has_text = PyUnicode_CheckExact(start_tc.get());
    if ((!has_text && !start_tc.is(Py_None)) || (has_text && !PyUnicode_IS_ASCII(start_tc.get()))) {
        return std::nullopt;
    }
    const Rate r = read_rate(fps, true);
    if (r.kind != Rate::kInt &&
        (r.kind != Rate::kFraction || !g_fraction.rational_check_cached())) {
        return std::nullopt;
    }

    i64 nominal = 0;
    Ref nominal_obj = nominal_of(r.real, nominal);
    if (!nominal_obj) return Ref();
    const auto length =
        has_text ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(start_tc.get())) : 0;
    const bool has_start = length != 0;
    const bool marked =
        has_start && std::memchr(PyUnicode_1BYTE_DATA(start_tc.get()), ';', length) != nullptr;
    bool drop = false;
    if (marked) {
        if (!holds(kOwnIsDropCapable)) return std::nullopt;
        drop = is_30_or_60(nominal) && r.den == 1001;
    }
    Offset offset;
    Reading reading = Reading::kCount;  // no start timecode: offset 0
    if (has_start && (!holds(kOwnTcToFrames) || nominal < 1 || !g_re.standard() ||
                      (reading = read_offset(
                           start_tc, nominal, offset, [&] { return holds(kOwnDropCount); })) ==
                          Reading::kGeneral)) {
        return std::nullopt;
    }

    // An unreadable start timecode (a ValueError) counts as none.
    const bool unreadable = reading == Reading::kBadCount;
    Ref exact = g_fraction.make(r.numerator, r.denominator);
    Ref frames = reading == Reading::kWideCount ? int_of_wide(offset.big) : int_of(offset.frames);
    if (!exact || !frames) return Ref();
    PyObject* const values[kFieldCount] = {exact.get(), nominal_obj.get(),
                                           drop ? Py_True : Py_False,
                                           unreadable ? Py_None : start_tc.get(), frames.get()};
    // Nothing can see the new instance: its values take the final ones, in
    // the order the constructor first sets them.
    return store_fresh(self, values) ? Ref::borrow(Py_None) : Ref();
}

}  // namespace

/* ---- Timecode.__call__(self, frame) --------------------------------------------
 * Skips                                        Guard
 *   self.offset, self.nominal, self.drop       class_as_made, read_call_fields (the
 *                                              split dict's places in the class's
 *                                              held keys, or plain dict entries,
 *                                              exact str keys)
 *   frame + self.offset                        exact(int) both, compact
 *   frames_to_tc looked up and called          own(frames_to_tc), and as frames_to_tc:
 *                                                a compact nominal, a bool drop
 * Any other call takes the reference path, which beats plain Python as it is
 * (and whose frames_to_tc call answers exact ints of any size in its gate).
 */
namespace {

// For an instance of the class as made (the caller has checked).
VADID_ALWAYS_INLINE Answer call_answer(Borrowed self, Borrowed frame) noexcept {
    if (!PyLong_CheckExact(frame.get())) return std::nullopt;
    if (!holds(kOwnFramesToTc)) return std::nullopt;
    PyObject* fields[3];
    if (!read_call_fields(self, fields)) return std::nullopt;
    // Compact ints (each below 2^30 in magnitude) and a bool flag, read in place.
    i64 a = 0, b = 0, nominal = 0;
    if (compact_value(frame.get(), a) && compact_value(fields[0], b) &&
        compact_value(fields[1], nominal) && (fields[2] == Py_True || fields[2] == Py_False)) {
        const i64 sum = a + b;
        return format_checked(sum > 0 ? static_cast<u64>(sum) : 0, nominal, fields[2] == Py_True,
                              [&] { return holds(kOwnDropCount); });
    }
    return std::nullopt;
}

}  // namespace

Answer timecode_call(Borrowed self, Borrowed frame) noexcept {
    if (!g_timecode.is_instance(self)) return std::nullopt;
    return call_answer(self, frame);
}

/* ---- Calling an instance: the class's call slot --------------------------------
 * Skips                                        Guard
 *   type(self).__call__ looked up, bound       class_as_made: the class's own __call__
 *   the function's argument binding            one positional argument, no keywords
 * Then Timecode.__call__'s gate above; refused, the reference path directly.
 * Any other call does what Python's own slot does.
 */
namespace {

// Python's own call slot: type(self).__call__, bound, called.
VADID_NOINLINE PyObject* own_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    PyTypeObject* type = Py_TYPE(self);
    Ref call = Ref::borrow(internals::lookup(type, kCall.get()));
    if (!call) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, kCall.get());
        return nullptr;
    }
    if (!PyType_HasFeature(Py_TYPE(call.get()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        descrgetfunc get = Py_TYPE(call.get())->tp_descr_get;
        Ref bound = get == nullptr
                        ? std::move(call)
                        : Ref::steal(get(call.get(), self, reinterpret_cast<PyObject*>(type)));
        return bound ? PyObject_Call(bound.get(), args, kwargs) : nullptr;
    }
    constexpr Py_ssize_t kStack = 8;
    if (nargs < kStack) {
        PyObject* stack[kStack];
        stack[0] = self;
        for (Py_ssize_t i = 0; i < nargs; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
        return PyObject_VectorcallDict(call.get(), stack, static_cast<size_t>(nargs + 1), kwargs);
    }
    Ref first = Ref::steal(PyTuple_Pack(1, self));
    Ref all = first ? Ref::steal(PySequence_Concat(first.get(), args)) : Ref();
    return all ? PyObject_Call(call.get(), all.get(), kwargs) : nullptr;
}

VADID_NOINLINE PyObject* reference_call(PyObject* self, PyObject* frame) noexcept {
    return reference::timecode_call(*g_timecode.call_fn, Borrowed(self), Borrowed(frame)).release();
}

PyObject* instance_call_slot(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    if (PyTuple_GET_SIZE(args) == 1 && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) &&
        g_timecode.is_instance(Borrowed(self))) {
        PyObject* frame = PyTuple_GET_ITEM(args, 0);
        if (auto r = call_answer(Borrowed(self), Borrowed(frame))) return r->release();
        return reference_call(self, frame);
    }
    return own_call(self, args, kwargs);
}

}  // namespace

/* ---- Calling the class: its vectorcall -----------------------------------------
 * Skips                                        Guard
 *   type.__call__: tp_new, then tp_init        class_as_made (tp_new object.__new__,
 *                                              the class's own __init__, its slots)
 *   object.__new__(Timecode)                   (done here, on the exact class)
 *   __init__'s argument binding                one or two positional arguments; with
 *                                              one, __init__'s defaults as made
 * Then Timecode.__init__'s gate above on the fresh instance; refused, the
 * reference path directly. Any other call does what type.__call__ does.
 */
namespace {

// type.__call__ for the class, from a vectorcall's arguments.
VADID_NOINLINE PyObject* type_call(PyObject* cls, PyObject* const* vector, Py_ssize_t nargs,
                                   PyObject* kwnames) noexcept {
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    Ref positional = Ref::steal(PyTuple_New(nargs));
    Ref keywords = nkw == 0 ? Ref() : Ref::steal(PyDict_New());
    if (!positional || (nkw != 0 && !keywords)) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        PyTuple_SET_ITEM(positional.get(), i, Ref::borrow(vector[i]).release());
    }
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, k), vector[nargs + k]) < 0) {
            return nullptr;
        }
    }
    return Py_TYPE(cls)->tp_call(cls, positional.get(), keywords.get());
}

// The gate on a fresh instance, out of line: its frame is gone before the
// reference path runs, which may call the class again (names rebound into a
// cycle recurse through here until the recursion limit).
VADID_NOINLINE Answer fresh_init_answer(Borrowed self, Borrowed fps, Borrowed start_tc) noexcept {
    return init_answer(self, fps, start_tc);
}

PyObject* class_call_slot(PyObject* cls, PyObject* const* vector, size_t nargsf,
                          PyObject* kwnames) noexcept {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames != nullptr || nargs < 1 || nargs > 2 ||
        cls != reinterpret_cast<PyObject*>(g_timecode.type) || !g_timecode.class_as_made()) {
        return type_call(cls, vector, nargs, kwnames);
    }
    PyObject* start = nargs == 2 ? vector[1] : g_timecode.default_start_tc();
    if (start == nullptr) return type_call(cls, vector, nargs, kwnames);
    Ref self = new_object(g_timecode.type);
    if (!self) return nullptr;
    const Borrowed fps(vector[0]);
    const Borrowed start_tc(start);
    if (auto r = fresh_init_answer(self.borrowed(), fps, start_tc)) {
        return *r ? self.release() : nullptr;
    }
    // The reference path returns None or fails.
    Ref done = reference::timecode_init(*g_timecode.init_fn, self.borrowed(), fps, start_tc);
    return done ? self.release() : nullptr;
}

}  // namespace

/* ---- Recording what the module body made ---------------------------------------- */

bool install(const ModuleBody& ns, const FunctionSpec& init_spec,
             const FunctionSpec& call_spec) noexcept {
    PyObject* globals = ns.dict();
    PyObject* builtins = PyEval_GetBuiltins();
    Ref one = Ref::steal(PyLong_FromLong(1));
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!one || !no_args) return false;
    g_one.set(std::move(one));
    g_no_args.set(std::move(no_args));
    g_round_is_builtin = is_builtin_round(g_round.get());

    const std::pair<Fact, const Name*> own[] = {
        {kOwnNominalRate, &kNominalRate}, {kOwnIsDropCapable, &kIsDropCapable},
        {kOwnDropCount, &kDropCount},     {kOwnTcToFrames, &kTcToFrames},
        {kOwnFramesToTc, &kFramesToTc},
    };
    for (const auto& [fact, name] : own) {
        facts::begin(fact);
        facts::resolve(fact, globals, builtins, name->get());
    }
    if (!g_re.record(globals, builtins) || !g_fraction.record(globals, builtins) ||
        !record_timecode(globals, init_spec, call_spec)) {
        return false;
    }
    if (g_timecode.usable) {
        // Calling an instance takes the call slot (Python's own, until
        // __call__ is assigned); calling the class takes the vectorcall,
        // which type's call reads for the class itself and never for
        // subclasses. The class guard takes the slots as they are now.
        g_timecode.type->tp_call = instance_call_slot;
        g_timecode.type->tp_vectorcall = class_call_slot;
        g_timecode.cls.record_slots();
    }
    return true;
}

}  // namespace vadid::timecode::shortcut
