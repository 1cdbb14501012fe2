// The standard library code the shortcuts reproduce, and what it takes for a
// call of it to run no host code and have a known outcome:
//
//   re.split(pattern, text), the pattern "[:;.,]" with no flags: while `re`
//     resolves to the standard module and its split is the standard function
//     with its own defaults (maxsplit and flags zero), the shortcut splits the
//     text itself; how re.split reaches its answer is not modelled (the
//     reference path calls it)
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
// compared where it is used, and for Fraction's the resolution of every name
// its code reads), confirmed
// at import as the standard library's own (standard_function); each class a
// TypeGuard. What is not the standard library's own turns off the shortcuts
// resting on it, for the process.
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
    Pinned module;        // re
    FunctionGuard split;  // re.split

    // re.split(pattern, text) splits at the separators and nothing else
    // happens that a host could tell from the answer.
    VADID_ALWAYS_INLINE bool standard() noexcept {
        return holds(kStandardRe) && split.same() && Py_IS_TYPE(module.get(), &PyModule_Type);
    }

    // Records re as the module namespace `ns` binds it.
    bool record(PyObject* ns, PyObject* builtins) noexcept;
};
extern StandardRe g_re;

/* ---- Fraction -------------------------------------------------------------------- */

struct StandardFraction {
    bool usable = false;
    PyTypeObject* type = nullptr;
    PyObject* rational = nullptr;                    // numbers.Rational, a base of the class
    Pinned numbers;                                  // the numbers module, fractions' `numbers`
    TypeGuard cls, meta;                             // kFractionClass
    FunctionGuard numerator, denominator, to_float;  // kFractionClass
    FunctionGuard construct, instance_check, subclass_check;  // kFractionNew
    AbcCacheGuard rational_cache;  // Fraction in numbers.Rational's positive cache
    Py_ssize_t numerator_offset = 0, denominator_offset = 0;

    // What a caller reproduces: float(x) (Rational.__float__ and the getters
    // it calls), Fraction(x) (Fraction.__new__, the getters and the metaclass
    // checks of isinstance(x, numbers.Rational)).
    enum Use : unsigned { kFloat = 1, kConstruct = 2 };

    // The class, its metaclass and the code of `uses` are as imported, and
    // the names that code reads resolve as they did.
    VADID_ALWAYS_INLINE bool standard(unsigned uses) noexcept {
        // The getters and __float__ are called with every parameter passed.
        if (!usable || !holds(kFractionClass) || Py_TYPE(type) != cls.metaclass() ||
            !numerator.same_code() || !denominator.same_code() || !to_float.same_code()) {
            return false;
        }
        // isinstance answered from the cache calls no __subclasscheck__
        // (rational_check_cached, asked as well).
        return (uses & kConstruct) == 0 ||
               (holds(kFractionNew) && construct.same_positional() && instance_check.same_code() &&
                Py_TYPE(rational) == cls.metaclass() && Py_IS_TYPE(numbers.get(), &PyModule_Type));
    }

    // Fraction(x) for a Fraction x: its isinstance(x, numbers.Rational) may
    // be skipped (the caller has checked standard(kConstruct)) only
    // while it would answer from the cache; else the reference path runs it,
    // and fills the cache as Python does.
    VADID_ALWAYS_INLINE bool rational_check_cached() noexcept { return rational_cache.cached(); }

    static PyObject*& slot_of(PyObject* obj, Py_ssize_t offset) noexcept {
        return internals::slot_at(obj, offset);
    }
    PyObject* slot(PyObject* obj, Py_ssize_t offset) const noexcept { return slot_of(obj, offset); }

    // Fraction(numerator / denominator) made as Fraction.__new__ makes it:
    // object.__new__(Fraction), then the two slots, empty until now.
    Ref make(Borrowed num, Borrowed den) const noexcept;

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
