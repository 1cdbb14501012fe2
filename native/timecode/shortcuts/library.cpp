#include "timecode/shortcuts/library.hpp"

#include <cmath>
#include <string_view>

#include "timecode/names.hpp"

namespace vadid::timecode::shortcut {

StandardRe g_re;
StandardFraction g_fraction;
Pinned g_one;

namespace {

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
Name kMaxsplit{"maxsplit"};
Name kDunderName{"__name__"};
Name kFlags{"flags"};

// attr(obj, name), or nullptr (no error) when it cannot be had.
Ref attribute(PyObject* obj, const Name& name) noexcept {
    Ref v = obj == nullptr ? Ref() : Ref::steal(PyObject_GetAttr(obj, name.get()));
    if (!v) PyErr_Clear();
    return v;
}

/* ---- re ------------------------------------------------------------------------- */

// A default of split's maxsplit or flags as the standard module gives it:
// an int of value 0 (3.13: an instance of an int subclass of re's own) that
// compares and hashes as an int.
bool zero_default(PyObject* v) noexcept {
    if (v == nullptr || !PyLong_Check(v) ||
        Py_TYPE(v)->tp_richcompare != PyLong_Type.tp_richcompare ||
        Py_TYPE(v)->tp_hash != PyLong_Type.tp_hash) {
        return false;
    }
    int overflow = 0;
    const long n = PyLong_AsLongAndOverflow(v, &overflow);  // reads the digits: no host code
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return n == 0 && overflow == 0;
}

// Whether split's defaults are its own: its two optional parameters,
// maxsplit and flags, default to zero (positional defaults on 3.12, keyword
// defaults on 3.13), and nothing else has one.
bool own_defaults(PyObject* split) noexcept {
    PyObject* defaults = PyFunction_GET_DEFAULTS(split);
    PyObject* kw = PyFunction_GET_KW_DEFAULTS(split);
    Py_ssize_t count = 0;
    if (defaults != nullptr) {
        if (!PyTuple_CheckExact(defaults)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(defaults); ++i) {
            if (!zero_default(PyTuple_GET_ITEM(defaults, i))) return false;
        }
        count += PyTuple_GET_SIZE(defaults);
    }
    if (kw != nullptr) {
        if (!PyDict_CheckExact(kw) || PyDict_GET_SIZE(kw) != 2 ||
            !zero_default(item(kw, kMaxsplit)) || !zero_default(item(kw, kFlags))) {
            return false;
        }
        count += 2;
    }
    return count == 2;
}

// re.split bound anew (re reloaded): the standard function again, with its
// own defaults, guarded from then on. Not on 3.13, whose keyword defaults'
// dict (watched for the first function) is the new function's own.
bool split_rederived(PyObject* now) noexcept {
    if (!standard_function(now, "re", "split") || !own_defaults(now) ||
        PyFunction_GET_KW_DEFAULTS(now) != nullptr) {
        return false;
    }
    g_re.split.rebind(now);
    return true;
}

}  // namespace

bool StandardRe::record(PyObject* ns, PyObject* builtins) noexcept {
    facts::begin(kStandardRe);
    PyObject* re = item(ns, kRe);
    if (re == nullptr || !PyModule_CheckExact(re)) {
        facts::refuse(kStandardRe);
        return true;
    }
    module.set(Ref::borrow(re));
    PyObject* re_dict = PyModule_GetDict(re);
    // `re` as the module's code looks it up, split as an attribute of the
    // module (its dict): the standard function with its own defaults.
    facts::resolve(kStandardRe, ns, builtins, kRe.get());
    facts::resolve(kStandardRe, re_dict, nullptr, kSplit.get(), split_rederived);
    PyObject* split_fn = item(re_dict, kSplit);
    if (!standard_function(split_fn, "re", "split") || !own_defaults(split_fn) ||
        !split.record(split_fn, kStandardRe, false)) {
        facts::refuse(kStandardRe);
        return true;
    }
    // Keyword defaults (3.13) can be changed in place: their dict is watched.
    if (PyObject* kw = PyFunction_GET_KW_DEFAULTS(split_fn)) {
        facts::resolve(kStandardRe, kw, nullptr, kMaxsplit.get());
        facts::resolve(kStandardRe, kw, nullptr, kFlags.get());
    }
    return true;
}

/* ---- Fraction ------------------------------------------------------------------ */

namespace {

// The offset of a writable object slot that `cls` defines as `name`.
bool slot_offset(PyTypeObject* cls, const Name& name, Py_ssize_t& offset) noexcept {
    if (!internals::held(internals::kMemberSlots)) return false;
    Ref dict = type_dict(cls);
    PyObject* d = dict ? item(dict.get(), name) : nullptr;
    return d != nullptr && internals::member_slot(d, offset);
}

Name kAbcInstanceCheck{"_abc_instancecheck"};
Name kAbcImplAttr{"_abc_impl"};

// What the steps reproduced read on the class or its instances: Fraction(x)
// (super().__new__, the slots set, x's getters, isinstance's __class__),
// float(x) and the getters; on the metaclass, calling the class and
// isinstance against numbers.Rational (its _abc_impl).
const Name* const kFractionReads[] = {
    &kNewAttr,         &kInit,         &kFloatMethod, &kNumerator, &kDenominator, &kNumeratorSlot,
    &kDenominatorSlot, &kGetattribute, &kGetattr,     &kSetattr,   &kDelattr,     &kClassAttr,
    &kAbcImplAttr,
};
const Name* const kMetaclassReads[] = {
    &kCall,         &kNewAttr, &kInit,    &kInstanceCheck, &kSubclassCheck,
    &kGetattribute, &kGetattr, &kSetattr, &kAbcImplAttr,
};

// A function of the C module _abc.
bool is_abc_builtin(PyObject* f) noexcept {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    PyObject* owner = PyCFunction_GET_SELF(f);
    const char* name =
        owner != nullptr && PyModule_Check(owner) ? PyModule_GetName(owner) : nullptr;
    if (name == nullptr) PyErr_Clear();
    return name != nullptr && std::string_view(name) == "_abc";
}

// Whether the Python function `f`'s code has no keyword-only parameter
// (its keyword defaults are then read by no call).
bool no_keyword_only(PyObject* f) noexcept {
    Ref count = Ref::steal(PyObject_GetAttrString(PyFunction_GET_CODE(f), "co_kwonlyargcount"));
    const long n = count && PyLong_CheckExact(count.get()) ? PyLong_AsLong(count.get()) : -1;
    if (n < 0) PyErr_Clear();
    return n == 0;
}

// `f`, confirmed as the standard library's `module`.`qualname` and recorded
// as a function guard of `fact`.
bool record_function(FunctionGuard& guard, PyObject* f, Fact fact, const char* module,
                     const char* qualname) noexcept {
    return standard_function(f, module, qualname) && guard.record(f, fact);
}

// The same for attr(obj, name).
bool record_attribute(FunctionGuard& guard, PyObject* obj, const Name& name, Fact fact,
                      const char* module, const char* qualname) noexcept {
    Ref f = attribute(obj, name);
    return record_function(guard, f.get(), fact, module, qualname);
}

}  // namespace

bool StandardFraction::record(PyObject* ns, PyObject* builtins) noexcept {
    PyObject* cls_obj = item(ns, kFraction);
    facts::begin(kFractionClass);
    facts::begin(kFractionNew);
    const auto refuse = [] {
        facts::refuse(kFractionClass);
        facts::refuse(kFractionNew);
        return true;
    };
    if (cls_obj == nullptr || !PyType_Check(cls_obj) ||
        Py_TYPE(cls_obj)->tp_call != PyType_Type.tp_call) {
        return refuse();
    }
    type = reinterpret_cast<PyTypeObject*>(cls_obj);
    PyTypeObject* metaclass = Py_TYPE(cls_obj);
    if (!cls.record(type, kFractionClass, kFractionReads) ||
        !meta.record(metaclass, kFractionClass, kMetaclassReads)) {
        return false;
    }
    // Releasing an instance must run no host code: no weak references.
    if (type->tp_weaklistoffset != 0) return refuse();
    facts::resolve(kFractionNew, ns, builtins, kFraction.get());

    Ref dict = type_dict(type);
    if (!dict) return false;
    if (!record_attribute(numerator, item(dict.get(), kNumerator), kFget, kFractionClass,
                          "fractions", "Fraction.numerator") ||
        !record_attribute(denominator, item(dict.get(), kDenominator), kFget, kFractionClass,
                          "fractions", "Fraction.denominator") ||
        !record_function(to_float, internals::lookup(type, kFloatMethod.get()), kFractionClass,
                         "numbers", "Rational.__float__") ||
        !slot_offset(type, kNumeratorSlot, numerator_offset) ||
        !slot_offset(type, kDenominatorSlot, denominator_offset)) {
        return refuse();
    }
    if (!record_attribute(construct, item(dict.get(), kNewAttr), kFunc, kFractionNew, "fractions",
                          "Fraction.__new__") ||
        !no_keyword_only(construct.function()) ||
        !record_function(instance_check, internals::lookup(metaclass, kInstanceCheck.get()),
                         kFractionNew, "abc", "ABCMeta.__instancecheck__") ||
        !record_function(subclass_check, internals::lookup(metaclass, kSubclassCheck.get()),
                         kFractionNew, "abc", "ABCMeta.__subclasscheck__")) {
        facts::refuse(kFractionNew);
    } else {
        // isinstance(x, numbers.Rational): `numbers` (a name Fraction.__new__'s
        // code reads, resolved with the rest) is a plain module whose Rational
        // is the base recorded.
        PyObject* fractions = PyFunction_GetGlobals(construct.function());
        PyObject* numbers_module = item(fractions, kNumbers);
        PyObject* numbers_dict = numbers_module != nullptr && PyModule_CheckExact(numbers_module)
                                     ? PyModule_GetDict(numbers_module)
                                     : nullptr;
        rational = numbers_dict != nullptr ? item(numbers_dict, kRational) : nullptr;
        if (rational == nullptr || !PyType_Check(rational) ||
            !PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(rational))) {
            facts::refuse(kFractionNew);
            rational = nullptr;
        } else {
            numbers.set(Ref::borrow(numbers_module));
            facts::resolve(kFractionNew, numbers_dict, nullptr, kRational.get());
            // ABCMeta's __instancecheck__ answers from the cache only as
            // _abc's _abc_instancecheck does; without it (or with a cache of
            // another layout), Fraction(x) of a Fraction is never answered here.
            PyObject* checker =
                item(PyFunction_GetGlobals(instance_check.function()), kAbcInstanceCheck);
            if (is_abc_builtin(checker)) {
                rational_cache.record(reinterpret_cast<PyTypeObject*>(rational), type);
            }
        }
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
    if (owner == nullptr || !PyModule_Check(owner) ||
        PyModule_GetDict(owner) != PyEval_GetBuiltins()) {
        return false;
    }
    // A builtin function's __name__ is its method definition's name.
    Ref name = attribute(f, kDunderName);
    return name && PyUnicode_CheckExact(name.get()) &&
           PyUnicode_CompareWithASCIIString(name.get(), "round") == 0;
}

}  // namespace vadid::timecode::shortcut
