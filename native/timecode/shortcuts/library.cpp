#include "timecode/shortcuts/library.hpp"

#include <structmember.h>

#include <cmath>
#include <string_view>

#include "timecode/names.hpp"

namespace vadid::timecode::shortcut {

StandardRe g_re;
StandardFraction g_fraction;
Pinned g_one;

namespace {

Name kNew{"__new__"};
Name kFloatMethod{"__float__"};
Name kNumerator{"numerator"};
Name kNumeratorSlot{"_numerator"};
Name kDenominatorSlot{"_denominator"};
Name kInstanceCheck{"__instancecheck__"};
Name kSubclassCheck{"__subclasscheck__"};
Name kFunc{"__func__"};
Name kFget{"fget"};
Name kNumbers{"numbers"};
Name kRational{"Rational"};
Name kCompile{"_compile"};
Name kCache{"_cache2"};
Name kRegexFlag{"RegexFlag"};
Name kPattern{"Pattern"};
Name kPatternText{"pattern"};
Name kFlags{"flags"};
Name kGroups{"groups"};

// attr(obj, name), or nullptr (no error) when it cannot be had.
Ref attribute(PyObject* obj, const Name& name) noexcept {
    Ref v = obj == nullptr ? Ref() : Ref::steal(PyObject_GetAttr(obj, name.get()));
    if (!v) PyErr_Clear();
    return v;
}

/* ---- re ------------------------------------------------------------------------- */

// The compiled "[:;.,]" with no flags, as _compile made it: an exact
// Pattern of that text, compiled for str (re.UNICODE, 32), without groups.
bool is_separator_pattern(PyObject* p) noexcept {
    if (p == nullptr || Py_TYPE(p) != g_re.pattern_type) return false;
    Ref text = attribute(p, kPatternText);
    Ref flags = attribute(p, kFlags);
    Ref groups = attribute(p, kGroups);
    if (!text || !flags || !groups || !PyUnicode_CheckExact(text.get()) ||
        !PyLong_CheckExact(flags.get()) || !PyLong_CheckExact(groups.get())) {
        return false;
    }
    return PyUnicode_Compare(text.get(), kSeparators.get()) == 0 &&
           PyLong_AsLong(flags.get()) == 32 && PyLong_AsLong(groups.get()) == 0;
}

// A cache key's flags whose comparison with our zero runs no host code: an
// exact int, or an instance of split's zero class (guarded by the caller).
bool plain_flags(PyObject* flags) noexcept {
    return PyLong_CheckExact(flags) ||
           (g_re.zero_class_used && Py_TYPE(flags) == g_re.zero_class.type());
}

// Whether _cache2[str, "[:;.,]", 0] is found without running host code and
// is the separator pattern: every key in the cache is a plain (str or bytes,
// text, int) triple, whose comparison with ours runs no host code.
bool separator_pattern_cached() noexcept {
    PyObject* cache = g_re.cache.get();
    if (cache == nullptr || !PyDict_CheckExact(cache)) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    PyObject* found = nullptr;
    while (PyDict_Next(cache, &pos, &key, &value)) {
        if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 3) return false;
        PyObject* kind = PyTuple_GET_ITEM(key, 0);
        PyObject* text = PyTuple_GET_ITEM(key, 1);
        PyObject* flags = PyTuple_GET_ITEM(key, 2);
        if ((kind != reinterpret_cast<PyObject*>(&PyUnicode_Type) &&
             kind != reinterpret_cast<PyObject*>(&PyBytes_Type)) ||
            !(PyUnicode_CheckExact(text) || PyBytes_CheckExact(text)) || !plain_flags(flags)) {
            return false;
        }
        if (kind == reinterpret_cast<PyObject*>(&PyUnicode_Type) && PyUnicode_CheckExact(text) &&
            PyUnicode_Compare(text, kSeparators.get()) == 0 && PyLong_AsLong(flags) == 0 &&
            !PyErr_Occurred()) {
            found = value;
        }
        PyErr_Clear();
    }
    return is_separator_pattern(found);
}

// Whether split's keyword defaults dict holds what it held when recorded:
// the same keys and values, in the same order.
bool keyword_defaults_as_recorded() noexcept {
    PyObject* now = g_re.keyword_defaults.get();
    PyObject* then = g_re.keyword_snapshot.get();
    if (now == nullptr) return then == nullptr;
    if (then == nullptr || PyDict_GET_SIZE(now) != PyDict_GET_SIZE(then)) return false;
    Py_ssize_t i = 0, j = 0;
    PyObject *key, *value, *key_now, *value_now;
    while (PyDict_Next(then, &i, &key, &value)) {
        if (!PyDict_Next(now, &j, &key_now, &value_now) || key_now != key || value_now != value) {
            return false;
        }
    }
    return true;
}

// What the standard re.split's call of _compile and Pattern.split rests on
// beyond the guards: the separator pattern cached, the defaults as recorded.
bool standard_re_holds() noexcept {
    return keyword_defaults_as_recorded() && separator_pattern_cached();
}

Name kClassAttribute{"__class__"};

// An int subclass whose instances hash, compare and answer isinstance (their
// __class__) as ints do, so long as its guard holds: none of those set on it.
bool is_plain_int_subclass(PyTypeObject* t) noexcept {
    PyObject* mro = t->tp_mro;
    return Py_IS_TYPE(t, &PyType_Type) && t->tp_base == &PyLong_Type && mro != nullptr &&
           PyTuple_GET_SIZE(mro) == 3 && t->tp_hash == PyLong_Type.tp_hash &&
           t->tp_richcompare == PyLong_Type.tp_richcompare &&
           t->tp_getattro == PyObject_GenericGetAttr &&
           _PyType_Lookup(t, kClassAttribute.get()) ==
               _PyType_Lookup(&PyBaseObject_Type, kClassAttribute.get());
}

// An int valued 0, read without running host code (an int subclass's value
// is read directly).
bool is_zero(PyObject* v) noexcept {
    int overflow = 0;
    const long n = PyLong_AsLongAndOverflow(v, &overflow);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return n == 0 && overflow == 0;
}

// Whether the dict `kw` of a function of `code` gives every keyword-only
// parameter a default.
bool covers_keyword_only(PyObject* kw, PyCodeObject* code) noexcept {
    if (code->co_kwonlyargcount == 0) return true;
    if (kw == nullptr) return false;
    Ref names = Ref::steal(PyCode_GetVarnames(code));
    if (!names || !PyTuple_Check(names.get()) ||
        PyTuple_GET_SIZE(names.get()) < code->co_argcount + code->co_kwonlyargcount) {
        PyErr_Clear();
        return false;
    }
    for (int i = code->co_argcount; i < code->co_argcount + code->co_kwonlyargcount; ++i) {
        if (item(kw, PyTuple_GET_ITEM(names.get(), i)) == nullptr) return false;
    }
    return true;
}

}  // namespace

bool StandardRe::record(PyObject* ns, PyObject* builtins) noexcept {
    PyObject* re = item(ns, kRe);
    if (re == nullptr || !PyModule_CheckExact(re)) {
        facts::refuse(kStandardRe);
        return true;
    }
    facts::begin(kStandardRe);
    module.set(Ref::borrow(re));
    PyObject* re_dict = PyModule_GetDict(re);
    // `re` as the module's code looks it up; split and _compile as attributes
    // of the module (its dict) and as split's code reads _compile.
    facts::resolve(kStandardRe, ns, builtins, kRe.get());
    facts::resolve(kStandardRe, re_dict, nullptr, kSplit.get());
    if (!split.record(item(re_dict, kSplit), kStandardRe) ||
        !compile.record(item(re_dict, kCompile), kStandardRe)) {
        return true;
    }
    PyObject* flag = item(re_dict, kRegexFlag);
    PyObject* pattern = item(re_dict, kPattern);
    PyObject* cache_dict = item(re_dict, kCache);
    if (flag == nullptr || !PyType_Check(flag) || pattern == nullptr || !PyType_Check(pattern) ||
        cache_dict == nullptr || !PyDict_CheckExact(cache_dict) ||
        !flag_metaclass.record(Py_TYPE(flag))) {
        facts::refuse(kStandardRe);
        return !PyErr_Occurred();
    }
    flag_class.set(Ref::borrow(flag));
    pattern_type = reinterpret_cast<PyTypeObject*>(pattern);
    cache.set(Ref::borrow(cache_dict));
    if (!record_keyword_defaults()) {
        facts::refuse(kStandardRe);
        return !PyErr_Occurred();
    }
    // The cache changes whenever a new pattern is compiled anywhere: watched,
    // it is looked at again after any change.
    DictWatch::watch(cache_dict);
    facts::check_with(kStandardRe, standard_re_holds);
    return true;
}

bool StandardRe::record_keyword_defaults() noexcept {
    zero_class_used = false;
    keyword_defaults.set(Ref());
    keyword_snapshot.set(Ref());
    PyObject* kw = PyFunction_GET_KW_DEFAULTS(split.function());
    if (!covers_keyword_only(
            kw, reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(split.function())))) {
        return false;
    }
    if (kw == nullptr) return true;
    // Exact-str keys (a lookup in the dict runs no host code), each default
    // a zero: split's maxsplit and flags, as the model has them.
    if (!PyDict_CheckExact(kw)) return false;
    PyTypeObject* zero = nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kw, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key) || !PyLong_Check(value) || !is_zero(value)) return false;
        if (PyLong_CheckExact(value)) continue;
        if (zero != nullptr && Py_TYPE(value) != zero) return false;
        zero = Py_TYPE(value);
    }
    if (zero != nullptr) {
        if (!is_plain_int_subclass(zero) || !zero_class.record(zero)) return false;
        zero_class_used = true;
    }
    Ref snapshot = Ref::steal(PyDict_Copy(kw));
    if (!snapshot) return false;
    keyword_defaults.set(Ref::borrow(kw));
    keyword_snapshot.set(std::move(snapshot));
    // Changed in place, the dict is looked at again.
    DictWatch::watch(kw);
    return true;
}

/* ---- Fraction ------------------------------------------------------------------ */

namespace {

// The offset of a writable object slot that `cls` defines as `name`.
bool slot_offset(PyTypeObject* cls, const Name& name, Py_ssize_t& offset) noexcept {
    Ref dict = type_dict(cls);
    PyObject* d = dict ? item(dict.get(), name) : nullptr;
    if (d == nullptr || Py_TYPE(d) != &PyMemberDescr_Type) return false;
    const PyMemberDef* m = reinterpret_cast<PyMemberDescrObject*>(d)->d_member;
    if (m->type != Py_T_OBJECT_EX || (m->flags & Py_READONLY) != 0) return false;
    offset = m->offset;
    return true;
}

Name kAbcInstanceCheck{"_abc_instancecheck"};

// A function of the C module _abc.
bool is_abc_builtin(PyObject* f) noexcept {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    PyObject* owner = PyCFunction_GET_SELF(f);
    const char* name =
        owner != nullptr && PyModule_Check(owner) ? PyModule_GetName(owner) : nullptr;
    if (name == nullptr) PyErr_Clear();
    return name != nullptr && std::string_view(name) == "_abc";
}

// attr(obj, name) recorded as a function guard of the Fraction fact.
bool record_function(FunctionGuard& guard, PyObject* obj, const Name& name) noexcept {
    Ref f = attribute(obj, name);
    return guard.record(f.get(), kStandardFraction);
}

}  // namespace

bool StandardFraction::record(PyObject* ns, PyObject* builtins) noexcept {
    PyObject* cls_obj = item(ns, kFraction);
    facts::begin(kStandardFraction);
    if (cls_obj == nullptr || !PyType_Check(cls_obj) ||
        Py_TYPE(cls_obj)->tp_call != PyType_Type.tp_call) {
        facts::refuse(kStandardFraction);
        return true;
    }
    type = reinterpret_cast<PyTypeObject*>(cls_obj);
    PyTypeObject* metaclass = Py_TYPE(cls_obj);
    if (!cls.record(type) || !meta.record(metaclass)) return false;
    // Releasing an instance must run no host code: no weak references.
    if (type->tp_weaklistoffset != 0) {
        facts::refuse(kStandardFraction);
        return true;
    }
    facts::resolve(kStandardFraction, ns, builtins, kFraction.get());

    Ref dict = type_dict(type);
    if (!dict) return false;
    if (!record_function(construct, item(dict.get(), kNew), kFunc) ||
        !record_function(numerator, item(dict.get(), kNumerator), kFget) ||
        !record_function(denominator, item(dict.get(), kDenominator), kFget) ||
        !to_float.record(_PyType_Lookup(type, kFloatMethod.get()), kStandardFraction) ||
        !instance_check.record(_PyType_Lookup(metaclass, kInstanceCheck.get()),
                               kStandardFraction) ||
        !subclass_check.record(_PyType_Lookup(metaclass, kSubclassCheck.get()),
                               kStandardFraction) ||
        !slot_offset(type, kNumeratorSlot, numerator_offset) ||
        !slot_offset(type, kDenominatorSlot, denominator_offset)) {
        facts::refuse(kStandardFraction);
        return true;
    }

    // isinstance(x, numbers.Rational): `numbers` (a name Fraction.__new__'s
    // code reads, resolved with the rest) is a plain module whose Rational
    // is the base recorded.
    PyObject* fractions = PyFunction_GetGlobals(construct.function());
    PyObject* numbers_module = item(fractions, kNumbers);
    if (numbers_module == nullptr || !PyModule_CheckExact(numbers_module)) {
        facts::refuse(kStandardFraction);
        return true;
    }
    numbers.set(Ref::borrow(numbers_module));
    PyObject* numbers_dict = PyModule_GetDict(numbers_module);
    rational = item(numbers_dict, kRational);
    if (rational == nullptr || !PyType_Check(rational) ||
        !PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(rational))) {
        facts::refuse(kStandardFraction);
        return true;
    }
    facts::resolve(kStandardFraction, numbers_dict, nullptr, kRational.get());
    // ABCMeta's __instancecheck__ answers from the cache only as _abc's
    // _abc_instancecheck does; without it (or with a cache of another
    // layout), Fraction(x) of a Fraction is never answered here.
    PyObject* checker = item(PyFunction_GetGlobals(instance_check.function()), kAbcInstanceCheck);
    if (is_abc_builtin(checker)) {
        rational_cache.record(reinterpret_cast<PyTypeObject*>(rational), type);
    }
    usable = true;
    return true;
}

Ref StandardFraction::make(Borrowed num, Borrowed den) const noexcept {
    // object.__new__ for a class of slots only (no instance dict, not
    // abstract) is its allocation; otherwise object.__new__ itself.
    const bool slots_only = !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) &&
                            !PyType_HasFeature(type, Py_TPFLAGS_IS_ABSTRACT) &&
                            type->tp_dictoffset == 0;
    Ref obj = Ref::steal(slots_only ? type->tp_alloc(type, 0)
                                    : PyBaseObject_Type.tp_new(type, g_no_args.get(), nullptr));
    if (!obj) return {};
    slot_of(obj.get(), numerator_offset) = Ref::borrow(num).release();
    slot_of(obj.get(), denominator_offset) = Ref::borrow(den).release();
    return obj;
}

bool StandardFraction::inert(PyObject* obj) const noexcept {
    PyObject* num = slot(obj, numerator_offset);
    PyObject* den = slot(obj, denominator_offset);
    return (num == nullptr || PyLong_CheckExact(num)) && (den == nullptr || PyLong_CheckExact(den));
}

/* ---- Rates ------------------------------------------------------------------------ */

Ref nominal_of_large(double real, i64& value) noexcept {
    const double r = kernel::round_half_even(real);
    value = 0;
    if (!std::isfinite(r)) return Ref::steal(PyLong_FromDouble(r));
    if (r <= 1) {
        value = 1;
        return int_of(1);
    }
    if (r < 0x1p62) {
        // What int(r) makes of a double this small: the int of the same value.
        value = static_cast<i64>(r);
        return int_of(value);
    }
    return Ref::steal(PyLong_FromDouble(r));
}

bool is_builtin_round(PyObject* f) noexcept {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    PyObject* owner = PyCFunction_GET_SELF(f);
    return owner != nullptr && PyModule_Check(owner) &&
           PyModule_GetDict(owner) == PyEval_GetBuiltins() &&
           std::string_view(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name) == "round";
}

}  // namespace vadid::timecode::shortcut
