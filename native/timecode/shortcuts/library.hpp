// The standard library code the shortcuts reproduce, and what it takes for a
// call of it to run no host code and have a known outcome:
//
//   re.split(pattern, text), the pattern "[:;.,]" with no flags:
//     re.split's code: _compile(pattern, flags).split(string, maxsplit), with
//       maxsplit and flags as its defaults give them: the ints 0 (3.12), or
//       keyword defaults of an int subclass valued 0 (3.13's _zero_sentinel)
//     _compile's code: isinstance(flags, RegexFlag), then _cache2[type(pattern),
//       pattern, flags], which holds the compiled pattern once it has run; a
//       hit returns it and changes nothing (a miss goes on to the LRU _cache,
//       reordered on a hit there, or compiles: never answered here)
//   Fraction(x), for an exact int x: Fraction.__new__: super(Fraction,
//     cls).__new__(cls) (object.__new__), then the slots _numerator = x and
//     _denominator = 1; for a Fraction x (isinstance(x, numbers.Rational),
//     through ABCMeta's checks, answered from Rational's positive cache once
//     Fraction is in it): the slots x.numerator, x.denominator, which are
//     x._numerator and x._denominator (the property getters)
//   float(x), for a Fraction x: Rational.__float__: int(x.numerator) /
//     int(x.denominator)
//   x.denominator: x._denominator
//
// Each function above is a FunctionGuard (code, defaults, keyword defaults,
// and the resolution of every name its code reads); each class a TypeGuard.
//
// Depends on guards and exact values.
#pragma once

#include <Python.h>

#include "core/ref.hpp"
#include "timecode/shortcuts/exact.hpp"
#include "timecode/shortcuts/guards.hpp"

namespace vadid::timecode::shortcut {

/* ---- re.split ------------------------------------------------------------------ */

struct StandardRe {
    Pinned module;                         // re
    FunctionGuard split, compile;          // re.split, re._compile
    TypeGuard flag_metaclass;              // type(re.RegexFlag): isinstance(flags, RegexFlag)
    Pinned flag_class;                     // re.RegexFlag
    Pinned cache;                          // re._cache2
    PyTypeObject* pattern_type = nullptr;  // re.Pattern
    // split's keyword defaults, when it has them (3.13), as recorded: the
    // dict (watched) and a copy of it, and the int subclass of the zeros in
    // it, which split passes to _compile and into _cache2's keys.
    Pinned keyword_defaults, keyword_snapshot;
    TypeGuard zero_class;
    bool zero_class_used = false;

    // re.split(pattern, text) is the parser's answer: the module's `re`, its
    // split and _compile as imported, the compiled pattern in the cache.
    VADID_ALWAYS_INLINE bool standard(const facts::State& now) noexcept {
        // A fact holds only once its functions are recorded.
        return now.holds[kStandardRe] && Py_IS_TYPE(module.get(), &PyModule_Type) &&
               (FunctionGuard::none_changed() || (split.unchanged() && compile.unchanged())) &&
               flag_metaclass.unchanged() && Py_TYPE(flag_class.get()) == flag_metaclass.type() &&
               (!zero_class_used || zero_class.unchanged());
    }

    // Records re as the module namespace `ns` binds it.
    bool record(PyObject* ns, PyObject* builtins) noexcept;

  private:
    // Records split's keyword defaults; false (an error set only on
    // failure to allocate) when they are not the zeros of the model.
    bool record_keyword_defaults() noexcept;
};
extern StandardRe g_re;

/* ---- Fraction -------------------------------------------------------------------- */

struct StandardFraction {
    bool usable = false;
    PyTypeObject* type = nullptr;
    PyObject* rational = nullptr;  // numbers.Rational, a base of the class
    Pinned numbers;                // the numbers module, fractions' `numbers`
    TypeGuard cls, meta;
    FunctionGuard construct, numerator, denominator, to_float, instance_check, subclass_check;
    AbcCacheGuard rational_cache;  // Fraction in numbers.Rational's positive cache
    Py_ssize_t numerator_offset = 0, denominator_offset = 0;

    // What a caller reproduces: float(x) (Rational.__float__ and the getters
    // it calls), Fraction(x) (Fraction.__new__, the getters and the metaclass
    // checks of isinstance(x, numbers.Rational)).
    enum Use : unsigned { kFloat = 1, kConstruct = 2 };

    // The class, its metaclass and the code of `uses` are as imported, and
    // the names that code reads resolve as they did.
    VADID_ALWAYS_INLINE bool standard(const facts::State& now, unsigned uses) noexcept {
        if (!usable || !now.holds[kStandardFraction] || !cls.unchanged() || !meta.unchanged() ||
            Py_TYPE(rational) != meta.type() || !numerator.unchanged() ||
            !denominator.unchanged()) {
            return false;
        }
        return ((uses & kFloat) == 0 || to_float.unchanged()) &&
               ((uses & kConstruct) == 0 ||
                (construct.unchanged() && instance_check.unchanged() &&
                 subclass_check.unchanged() && Py_IS_TYPE(numbers.get(), &PyModule_Type)));
    }

    // Fraction(x) for a Fraction x: its isinstance(x, numbers.Rational) may
    // be skipped (the caller has checked standard(now, kConstruct)) only
    // while it would answer from the cache; else the reference path runs it,
    // and fills the cache as Python does.
    VADID_ALWAYS_INLINE bool rational_check_cached() noexcept { return rational_cache.cached(); }

    static PyObject*& slot_of(PyObject* obj, Py_ssize_t offset) noexcept {
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
    }
    PyObject* slot(PyObject* obj, Py_ssize_t offset) const noexcept { return slot_of(obj, offset); }

    // Fraction(numerator / denominator) made as Fraction.__new__ makes it:
    // object.__new__(Fraction), then the two slots, empty until now.
    Ref make(Borrowed num, Borrowed den) const noexcept;

    // Whether releasing `obj`, an instance of the class, runs no host code:
    // its slots hold exact ints, or nothing.
    bool inert(PyObject* obj) const noexcept;

    // Records the module namespace's Fraction; `usable` stays false when it
    // is not the standard class.
    bool record(PyObject* ns, PyObject* builtins) noexcept;
};
extern StandardFraction g_fraction;

/* ---- Rates ------------------------------------------------------------------------
 * A rate is read once per call: an exact int, an exact float, or a standard
 * Fraction, with the terms Fraction(rate) holds and float(rate).
 */

struct Rate {
    enum Kind { kOther, kInt, kFloat, kFraction } kind = kOther;
    Borrowed numerator, denominator;  // the terms of Fraction(rate), for kInt and kFraction
    i64 den = 1;
    double real = 0;
};

extern Pinned g_one;  // the int 1, as Fraction(int) stores it

constexpr i64 kExactInDouble = i64{1} << 53;

// An exact int within the doubles' exact range.
VADID_ALWAYS_INLINE bool exact_in_double(Borrowed o, i64& value) noexcept {
    return (compact_value(o.get(), value) || exact_int(o, value)) && value >= -kExactInDouble &&
           value <= kExactInDouble;
}

// A rate of the standard Fraction class (the caller has checked both).
VADID_ALWAYS_INLINE Rate read_fraction(Borrowed fps) noexcept {
    Rate r;
    Borrowed num(g_fraction.slot(fps.get(), g_fraction.numerator_offset));
    Borrowed den(g_fraction.slot(fps.get(), g_fraction.denominator_offset));
    i64 n = 0, d = 0;
    // Both exact in a double, so their quotient is the correctly rounded int / int.
    if (!num || !den || !exact_in_double(num, n) || !exact_in_double(den, d) || d == 0) return r;
    r.kind = Rate::kFraction;
    r.numerator = num;
    r.denominator = den;
    r.den = d;
    r.real = static_cast<double>(n) / static_cast<double>(d);
    return r;
}

// `fraction_standard`: the caller has checked g_fraction.standard(...).
VADID_ALWAYS_INLINE Rate read_rate(Borrowed fps, bool fraction_standard) noexcept {
    Rate r;
    i64 v = 0;
    if (PyLong_CheckExact(fps.get())) {
        if (exact_in_double(fps, v)) {
            r.kind = Rate::kInt;
            r.numerator = fps;
            r.denominator = g_one.borrowed();
            r.real = static_cast<double>(v);
        }
    } else if (PyFloat_CheckExact(fps.get())) {
        r.kind = Rate::kFloat;
        r.real = PyFloat_AS_DOUBLE(fps.get());
    } else if (fraction_standard && Py_TYPE(fps.get()) == g_fraction.type) {
        return read_fraction(fps);
    }
    return r;
}

// nominal_of beyond 62 bits and for values that are not finite.
Ref nominal_of_large(double real, i64& value) noexcept;

// nominal_rate of a rate read as `real`: round(real), at least 1, as an int
// (a non-finite value raises as round() does); `value` gets it as well when
// it fits in 62 bits, else 0.
VADID_ALWAYS_INLINE Ref nominal_of(double real, i64& value) noexcept {
    if (!(real > -0x1p62 && real < 0x1p62)) return nominal_of_large(real, value);
    // Rounded half to even in integers: below 2**53 the part cut off by the
    // truncation is exact, and above it there is none.
    const auto whole = static_cast<i64>(real);
    const double part = real - static_cast<double>(whole);
    const i64 odd = whole & 1;
    const i64 r = part > 0.5 || (part == 0.5 && odd != 0)     ? whole + 1
                  : part < -0.5 || (part == -0.5 && odd != 0) ? whole - 1
                                                              : whole;
    value = r > 1 ? r : 1;
    return int_of(value);
}

inline bool is_30_or_60(i64 nominal) noexcept { return nominal == 30 || nominal == 60; }

// Whether `f` is the interpreter's own builtin round.
bool is_builtin_round(PyObject* f) noexcept;

}  // namespace vadid::timecode::shortcut
