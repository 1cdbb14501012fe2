// Shortcuts of vadid.timecode, and everything the module knows about the
// interpreter's internals.
//
// A shortcut may answer a call only when the generic operations it skips can
// run no host code and their outcome is fixed. That holds for exact ints and
// exact str (their operations are the interpreter's own), and for what the
// module calls by name while each name is still bound as imported:
//   - the module's own functions, which run the same arithmetic;
//   - re.split, whose pieces the parser below gives exactly;
//   - Fraction, while it is the standard class, unchanged: its class and
//     bases (version tags, or else the same attributes as at import), its
//     metaclass (unchanged, and calling the class is type's own call), the
//     Python code of the members the shortcuts reproduce (Fraction.__new__,
//     the numerator and denominator getters, Rational.__float__, the
//     metaclass's instance and subclass checks), and the names that code
//     reads from its modules and the builtins.
// Module namespaces are watched (DictWatch): the bindings are rechecked only
// after a watched namespace changed, and on every call while the watch
// cannot tell.
//
// The Timecode class gets two slots of its own: a vectorcall for calling the
// class, and the call slot of its instances. Both do what type's call and
// Python's own slot do, answering directly while the class is as made.
#include "timecode/shortcuts.hpp"

#include <Python.h>
#include <structmember.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/watch.hpp"
#include "timecode/kernels.hpp"
#include "timecode/names.hpp"
#include "timecode/reference.hpp"

namespace vadid::timecode::shortcut {
namespace {

using kernel::i64;
using kernel::u64;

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
Name kSuper{"super"};
Name kType{"type"};
Name kIsInstance{"isinstance"};
Name kInt{"int"};
Name kAbcInstanceCheck{"_abc_instancecheck"};
Name kAbcSubclassCheck{"_abc_subclasscheck"};

#if defined(__GNUC__) || defined(__clang__)
#define VADID_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VADID_NOINLINE [[gnu::noinline]]
#else
#define VADID_ALWAYS_INLINE inline
#define VADID_NOINLINE
#endif

/* ---- Exact values ------------------------------------------------------------ */

// The value of a compact exact int (nearly every count and rate), read in place.
VADID_ALWAYS_INLINE bool compact_value(PyObject* o, i64& value) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyLong_CheckExact(o)) return false;
    auto* v = reinterpret_cast<PyLongObject*>(o);
    if (!PyUnstable_Long_IsCompact(v)) return false;
    value = static_cast<i64>(PyUnstable_Long_CompactValue(v));
    return true;
#else
    (void)o;
    (void)value;
    return false;
#endif
}

// The value of an exact int within 64 bits.
std::optional<i64> exact_i64(Borrowed o) noexcept {
    PyObject* p = o.get();
    if (!PyLong_CheckExact(p)) return std::nullopt;
#if PY_VERSION_HEX >= 0x030C0000
    auto* v = reinterpret_cast<PyLongObject*>(p);
    if (PyUnstable_Long_IsCompact(v)) return static_cast<i64>(PyUnstable_Long_CompactValue(v));
#endif
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow != 0) return std::nullopt;
    return static_cast<i64>(value);
}

// The truth value of an object whose truth test runs no host code.
std::optional<bool> plain_truth(Borrowed o) noexcept {
    PyObject* p = o.get();
    if (p == Py_True) return true;
    if (p == Py_False || p == Py_None) return false;
    if (PyLong_CheckExact(p)) return PyObject_IsTrue(p) == 1;
    if (PyUnicode_CheckExact(p)) return PyUnicode_GET_LENGTH(p) != 0;
    return std::nullopt;
}

Ref int_of(i64 v) noexcept { return Ref::steal(PyLong_FromLongLong(v)); }

// exact_i64 into `value`, for the values compact_value leaves.
VADID_NOINLINE bool exact_int(Borrowed o, i64& value) noexcept {
    const auto v = exact_i64(o);
    if (v) value = *v;
    return v.has_value();
}

Pinned g_one;      // the int 1, as Fraction(int) stores it
Pinned g_no_args;  // ()

// A count as frames_to_tc first clamps it (n > 0, else 0), for an exact int;
// nullopt beyond 64 bits.
std::optional<u64> clamped_count(Borrowed n) noexcept {
    if (!PyLong_CheckExact(n.get())) return std::nullopt;
    if (auto v = exact_i64(n)) return *v > 0 ? static_cast<u64>(*v) : 0;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (overflow < 0) return 0;
    return std::nullopt;
}

// object.__new__(type), for a class whose construction takes no other step.
Ref new_object(PyTypeObject* type) noexcept {
    return Ref::steal(PyBaseObject_Type.tp_new(type, g_no_args.get(), nullptr));
}

/* ---- Guards ---------------------------------------------------------------------- */

unsigned version_tag(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
#else
    (void)type;
    return 0;
#endif
}

Ref type_dict(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyType_GetDict(type));
#else
    return Ref::borrow(type->tp_dict);
#endif
}

// dict[name], borrowed; nullptr when missing (a failed lookup counts as missing).
PyObject* item(PyObject* dict, const Name& name) noexcept {
    PyObject* v = PyDict_GetItemWithError(dict, name.get());
    if (v == nullptr) PyErr_Clear();
    return v;
}

// A class whose attributes (its own and its bases') decide an outcome. It
// holds while its version tag is the one seen last, or, after the tag moved,
// while its bases and every class dict along them hold the same objects as
// when recorded; the tag is then taken again.
class TypeGuard {
  public:
    bool record(PyTypeObject* type) noexcept {
        type_ = type;
        ref_.set(Ref::borrow(reinterpret_cast<PyObject*>(type)));
        mro_.set(Ref::borrow(type->tp_mro));
        const Py_ssize_t n = type->tp_mro == nullptr ? 0 : PyTuple_GET_SIZE(type->tp_mro);
        Ref dicts = Ref::steal(PyTuple_New(n));
        if (!dicts) return false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(type->tp_mro, i));
            Ref snapshot;
            if (PyType_HasFeature(base, Py_TPFLAGS_IMMUTABLETYPE)) {
                snapshot = Ref::borrow(Py_None);  // cannot change
            } else {
                Ref dict = type_dict(base);
                snapshot = dict ? Ref::steal(PyDict_Copy(dict.get())) : Ref();
                if (!snapshot) return false;
            }
            PyTuple_SET_ITEM(dicts.get(), i, snapshot.release());
        }
        dicts_.set(std::move(dicts));
        tag_ = version_tag(type);
        return true;
    }

    VADID_ALWAYS_INLINE bool holds() noexcept {
        const unsigned tag = type_->tp_version_tag;
        return (tag != 0 && tag == tag_) || recheck(tag);
    }

  private:
    VADID_NOINLINE bool recheck(unsigned tag) noexcept {
        if (tag != 0 && tag == failed_tag_) return false;
        if (unchanged()) {
            tag_ = version_tag(type_);
            return true;
        }
        failed_tag_ = version_tag(type_);
        return false;
    }

    bool unchanged() const noexcept {
        if (type_->tp_mro != mro_.get()) return false;
        const Py_ssize_t n = PyTuple_GET_SIZE(mro_.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* snapshot = PyTuple_GET_ITEM(dicts_.get(), i);
            if (snapshot == Py_None) continue;
            auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro_.get(), i));
            Ref dict = type_dict(base);
            if (!dict || PyDict_GET_SIZE(dict.get()) != PyDict_GET_SIZE(snapshot)) return false;
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(snapshot, &pos, &key, &value)) {
                PyObject* now = PyDict_GetItemWithError(dict.get(), key);
                if (now != value) {
                    PyErr_Clear();
                    return false;
                }
            }
        }
        return true;
    }

    PyTypeObject* type_ = nullptr;
    Pinned ref_, mro_, dicts_;
    unsigned tag_ = 0, failed_tag_ = 0;
};

// A Python function whose code the shortcuts reproduce: it holds while the
// function still runs the code, defaults and keyword defaults recorded.
class FunctionGuard {
  public:
    bool record(PyObject* f) noexcept {
        if (f == nullptr || !PyFunction_Check(f)) return false;
        fn_.set(Ref::borrow(f));
        code_.set(Ref::borrow(PyFunction_GET_CODE(f)));
        defaults_.set(Ref::borrow(PyFunction_GET_DEFAULTS(f)));
        kwdefaults_.set(Ref::borrow(PyFunction_GET_KW_DEFAULTS(f)));
        return true;
    }
    PyObject* function() const noexcept { return fn_.get(); }
    VADID_ALWAYS_INLINE bool holds() const noexcept {
        PyObject* f = fn_.get();
        return PyFunction_GET_CODE(f) == code_.get() &&
               PyFunction_GET_DEFAULTS(f) == defaults_.get() &&
               PyFunction_GET_KW_DEFAULTS(f) == kwdefaults_.get();
    }

  private:
    Pinned fn_, code_, defaults_, kwdefaults_;
};

/* ---- Bindings in watched namespaces ------------------------------------------ */

enum Fact {
    kOwnNominalRate,
    kOwnIsDropCapable,
    kOwnDropCount,
    kOwnTcToFrames,
    kOwnFramesToTc,
    kStandardRe,        // `re` is the module imported, its `split` the function then
    kStandardFraction,  // `Fraction` and what its code reads are as imported
    kFactCount
};

// namespace[name] is `value`, as recorded.
struct Binding {
    Fact fact;
    Pinned dict;
    const Name* name;
    Pinned value;
};

constexpr int kMaxBindings = 24;
Binding g_bindings[kMaxBindings];
int g_binding_count = 0;
bool g_recorded[kFactCount] = {};

// Records that `fact` needs dict[name] to stay what it is now; false when it
// is missing (the fact then never holds).
bool bind_fact(Fact fact, PyObject* dict, const Name& name) noexcept {
    PyObject* value = dict == nullptr ? nullptr : item(dict, name);
    if (value == nullptr || g_binding_count == kMaxBindings) {
        g_recorded[fact] = false;
        return false;
    }
    Binding& b = g_bindings[g_binding_count++];
    b.fact = fact;
    b.dict.set(Ref::borrow(dict));
    b.name = &name;
    b.value.set(Ref::borrow(value));
    return true;
}

struct Facts {
    std::uint64_t epoch = 0;
    bool holds[kFactCount] = {};
};
Facts g_facts;

VADID_NOINLINE const Facts& recheck_facts() noexcept {
    g_facts.epoch = DictWatch::epoch();
    for (int f = 0; f < kFactCount; ++f) g_facts.holds[f] = g_recorded[f];
    for (int i = 0; i < g_binding_count; ++i) {
        const Binding& b = g_bindings[i];
        if (g_facts.holds[b.fact] && item(b.dict.get(), *b.name) != b.value.get()) {
            g_facts.holds[b.fact] = false;
        }
    }
    return g_facts;
}

VADID_ALWAYS_INLINE const Facts& facts() noexcept {
    return DictWatch::current(g_facts.epoch) ? g_facts : recheck_facts();
}

VADID_ALWAYS_INLINE bool holds(Fact f) noexcept { return facts().holds[f]; }

/* ---- The builtin round and re.split -------------------------------------------- */

bool g_round_is_builtin = false;
FunctionGuard g_re_split;

// Whether `f` is the interpreter's own builtin round.
bool is_builtin_round(PyObject* f) noexcept {
    if (f == nullptr || !PyCFunction_Check(f)) return false;
    PyObject* owner = PyCFunction_GET_SELF(f);
    return owner != nullptr && PyModule_Check(owner) &&
           PyModule_GetDict(owner) == PyEval_GetBuiltins() &&
           std::string_view(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name) == "round";
}

// re.split(pattern, text) is the parser's answer while `re` and its split are as imported.
bool standard_re() noexcept { return holds(kStandardRe) && g_re_split.holds(); }

/* ---- fractions.Fraction ----------------------------------------------------------
 * What the shortcuts reproduce of the class's Python code:
 *   Fraction(x) for an exact int x: object.__new__(Fraction), then the slots
 *     _numerator = x and _denominator = 1;
 *   Fraction(x) for a Fraction x (isinstance(x, numbers.Rational) holds for
 *     the class itself): the slots x.numerator and x.denominator, which are
 *     x._numerator and x._denominator;
 *   float(x): int(x.numerator) / int(x.denominator);
 *   x.denominator: x._denominator.
 */

struct FractionClass {
    bool usable = false;
    PyTypeObject* type = nullptr;
    PyTypeObject* metaclass = nullptr;
    PyObject* rational = nullptr;  // numbers.Rational, a base of the class
    TypeGuard cls, meta;
    FunctionGuard construct, numerator, denominator, to_float, instance_check, subclass_check;
    Py_ssize_t numerator_offset = 0, denominator_offset = 0;

    // What a caller reproduces: float(x) (Rational.__float__ and the getters
    // it calls), Fraction(x) (Fraction.__new__, the getters and the metaclass
    // checks of isinstance(x, numbers.Rational)).
    enum Use : unsigned { kFloat = 1, kConstruct = 2 };

    // The class, its metaclass and the code of `uses` are as imported.
    VADID_ALWAYS_INLINE bool standard(unsigned uses) noexcept {
        if (!usable || !holds(kStandardFraction) || !cls.holds() || !meta.holds() ||
            Py_TYPE(type) != metaclass || metaclass->tp_call != PyType_Type.tp_call ||
            Py_TYPE(rational) != metaclass || !numerator.holds() || !denominator.holds()) {
            return false;
        }
        return ((uses & kFloat) == 0 || to_float.holds()) &&
               ((uses & kConstruct) == 0 ||
                (construct.holds() && instance_check.holds() && subclass_check.holds()));
    }

    PyObject* slot(PyObject* obj, Py_ssize_t offset) const noexcept {
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
    }

    // Fraction(numerator / denominator) made as Fraction.__new__ makes it:
    // object.__new__(Fraction), then the two slots, empty until now.
    Ref make(Borrowed num, Borrowed den) const noexcept {
        Ref obj = new_object(type);
        if (!obj) return {};
        slot_of(obj.get(), numerator_offset) = Ref::borrow(num).release();
        slot_of(obj.get(), denominator_offset) = Ref::borrow(den).release();
        return obj;
    }

    static PyObject*& slot_of(PyObject* obj, Py_ssize_t offset) noexcept {
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
    }
};
FractionClass g_fraction;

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

// attr(obj, name) recorded as a function guard; false if it is not a Python function.
bool record_function(FunctionGuard& guard, PyObject* obj, const Name& name) noexcept {
    Ref f = obj == nullptr ? Ref() : Ref::steal(PyObject_GetAttr(obj, name.get()));
    if (!f) PyErr_Clear();
    return guard.record(f.get());
}

PyObject* function_builtins(PyObject* f) noexcept {
    return reinterpret_cast<PyFunctionObject*>(f)->func_builtins;
}

// Records the module's Fraction; `usable` stays false when it is not the
// standard class.
bool record_fraction(PyObject* ns) noexcept {
    FractionClass& F = g_fraction;
    PyObject* cls = item(ns, kFraction);
    if (cls == nullptr || !PyType_Check(cls)) return true;
    F.type = reinterpret_cast<PyTypeObject*>(cls);
    F.metaclass = Py_TYPE(cls);
    if (F.metaclass->tp_call != PyType_Type.tp_call) return true;
    if (!F.cls.record(F.type) || !F.meta.record(F.metaclass)) return false;

    Ref dict = type_dict(F.type);
    if (!dict) return false;
    PyObject* descriptors[] = {item(dict.get(), kNew), item(dict.get(), kNumerator),
                               item(dict.get(), kDenominator)};
    if (!record_function(F.construct, descriptors[0], kFunc) ||
        !record_function(F.numerator, descriptors[1], kFget) ||
        !record_function(F.denominator, descriptors[2], kFget) ||
        !F.to_float.record(_PyType_Lookup(F.type, kFloatMethod.get())) ||
        !F.instance_check.record(_PyType_Lookup(F.metaclass, kInstanceCheck.get())) ||
        !F.subclass_check.record(_PyType_Lookup(F.metaclass, kSubclassCheck.get())) ||
        !slot_offset(F.type, kNumeratorSlot, F.numerator_offset) ||
        !slot_offset(F.type, kDenominatorSlot, F.denominator_offset)) {
        return true;
    }

    // The namespaces that code reads: fractions (Fraction, numbers), numbers
    // (Rational), abc (the C checks) and the builtins.
    PyObject* fractions = PyFunction_GetGlobals(F.construct.function());
    PyObject* numbers = PyFunction_GetGlobals(F.to_float.function());
    PyObject* abc = PyFunction_GetGlobals(F.instance_check.function());
    PyObject* builtins = function_builtins(F.construct.function());
    for (const FunctionGuard* g :
         {&F.numerator, &F.denominator, &F.to_float, &F.instance_check, &F.subclass_check}) {
        if (function_builtins(g->function()) != builtins) return true;
    }
    PyObject* numbers_module = item(fractions, kNumbers);
    if (numbers_module == nullptr || !PyModule_CheckExact(numbers_module) ||
        PyModule_GetDict(numbers_module) != numbers) {
        return true;
    }
    F.rational = item(numbers, kRational);
    if (F.rational == nullptr || !PyType_Check(F.rational) ||
        !PyType_IsSubtype(F.type, reinterpret_cast<PyTypeObject*>(F.rational))) {
        return true;
    }
    g_recorded[kStandardFraction] = true;
    bind_fact(kStandardFraction, ns, kFraction);
    bind_fact(kStandardFraction, fractions, kFraction);
    bind_fact(kStandardFraction, fractions, kNumbers);
    bind_fact(kStandardFraction, numbers, kRational);
    bind_fact(kStandardFraction, abc, kAbcInstanceCheck);
    bind_fact(kStandardFraction, abc, kAbcSubclassCheck);
    for (const Name* name : {&kSuper, &kType, &kIsInstance, &kInt}) {
        bind_fact(kStandardFraction, builtins, *name);
    }
    F.usable = true;
    for (PyObject* watched : {fractions, numbers, abc, builtins}) {
        if (!DictWatch::watch(watched)) return false;
    }
    return true;
}

/* ---- Rates ------------------------------------------------------------------------
 * A rate is read once per call: an exact int, an exact float, or a standard
 * Fraction, with the terms Fraction(rate) holds and float(rate).
 */

constexpr i64 kExactInDouble = i64{1} << 53;

struct Rate {
    enum Kind { kOther, kInt, kFloat, kFraction } kind = kOther;
    Borrowed numerator, denominator;  // the terms of Fraction(rate), for kInt and kFraction
    i64 den = 1;
    double real = 0;
};

// An exact int within the doubles' exact range.
VADID_ALWAYS_INLINE bool exact_in_double(Borrowed o, i64& value) noexcept {
    return (compact_value(o.get(), value) || exact_int(o, value)) && value >= -kExactInDouble &&
           value <= kExactInDouble;
}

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
        Borrowed num(g_fraction.slot(fps.get(), g_fraction.numerator_offset));
        Borrowed den(g_fraction.slot(fps.get(), g_fraction.denominator_offset));
        i64 n = 0, d = 0;
        // Both exact in a double, so their quotient is the correctly rounded int / int.
        if (!num || !den || !exact_in_double(num, n) || !exact_in_double(den, d) || d == 0) {
            return r;
        }
        r.kind = Rate::kFraction;
        r.numerator = num;
        r.denominator = den;
        r.den = d;
        r.real = static_cast<double>(n) / static_cast<double>(d);
    }
    return r;
}

// nominal_rate of a rate read as `real`: round(real), at least 1, as an int
// (a non-finite value raises as round() does); `value` gets it as well when
// it fits in 62 bits, else 0.
Ref nominal_of(double real, i64& value) noexcept {
    const double r = kernel::round_half_even(real);
    value = 0;
    if (!std::isfinite(r)) return Ref::steal(PyLong_FromDouble(r));
    if (r <= 1) {
        value = 1;
        return int_of(1);
    }
    if (r < 0x1p62) value = static_cast<i64>(r);
    return Ref::steal(PyLong_FromDouble(r));
}

bool is_30_or_60(i64 nominal) noexcept { return nominal == 30 || nominal == 60; }

/* ---- Formatting and parsing on exact values ------------------------------------ */

// A new ASCII str of `length` characters; `data` points at them.
VADID_ALWAYS_INLINE Ref new_ascii(std::size_t length, char*& data) noexcept {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    // A compact ASCII str holds its characters right after its header.
    data = text == nullptr ? nullptr
                           : reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(text) + 1);
    return Ref::steal(text);
}

// frames_to_tc(n, nominal, drop) for a clamped count; nullopt when the rate
// leaves the kernel's ground.
VADID_ALWAYS_INLINE Answer format_count(u64 n, i64 nominal, bool drop) noexcept {
    if (nominal < 1 || static_cast<u64>(nominal) > kernel::kMaxRate) return std::nullopt;
    if (drop && !holds(kOwnDropCount)) return std::nullopt;
    const kernel::Fields fields = kernel::frame_fields(n, static_cast<u64>(nominal), drop);
    char* data = nullptr;
    Ref text = new_ascii(kernel::text_length(fields), data);
    if (!text) return Ref();
    kernel::write_text(data, fields, drop ? ';' : ':');
    return text;
}

// frames_to_tc for a count that is an exact int: clamped and, beyond 64 bits,
// first reduced to its place within its day of counts, the only thing the
// text depends on (hours wrap at 24).
VADID_NOINLINE Answer format_exact(Borrowed n, i64 nominal, bool drop) noexcept {
    if (const auto count = clamped_count(n)) return format_count(*count, nominal, drop);
    if (nominal < 1 || static_cast<u64>(nominal) > kernel::kMaxRate) return std::nullopt;
    if (drop && !holds(kOwnDropCount)) return std::nullopt;
    const auto rate = static_cast<u64>(nominal);
    const u64 d = drop ? static_cast<u64>(kernel::drop_count(nominal)) : 0;
    Ref day = Ref::steal(PyLong_FromUnsignedLongLong(kernel::counts_per_day(rate, d)));
    Ref place = day ? Ref::steal(PyNumber_Remainder(n.get(), day.get())) : Ref();
    if (!place) return Ref();
    const auto count = clamped_count(place.borrowed());
    assert(count && "the place is below a day");
    if (!count) return std::nullopt;
    return format_count(*count, nominal, drop);
}

// tc_to_frames(tc, nominal) read from ASCII text.
enum class Reading {
    kGeneral,    // the text or the rate need the general path
    kBadCount,   // not four fields: "Bad timecode: "
    kCount,      // the count is `frames`
    kWideCount,  // the count is `big`
};

struct Offset {
    i64 frames = 0;
    kernel::Wide big{};
};

VADID_ALWAYS_INLINE Reading read_offset(Borrowed tc, i64 nominal, Offset& out) noexcept {
    if (!PyUnicode_IS_ASCII(tc.get()) || !standard_re()) return Reading::kGeneral;
    const auto* text = PyUnicode_1BYTE_DATA(tc.get());
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(tc.get()));
    const kernel::Parsed p = kernel::read_text(text, length);
    if (p.status == kernel::Parsed::kOther) return Reading::kGeneral;
    if (p.status == kernel::Parsed::kFieldCount) return Reading::kBadCount;
    i64 d = 0;
    if (p.drop_marker) {
        if (!holds(kOwnDropCount)) return Reading::kGeneral;
        d = kernel::drop_count(nominal);
    }
    if (p.status == kernel::Parsed::kFields && kernel::frame_count(p, nominal, d, out.frames)) {
        return Reading::kCount;
    }
    // Beyond 64 bits: 128, for a rate of at least 1.
    if (nominal < 1 ||
        !kernel::wide_frame_count(kernel::read_wide_fields(text, length), static_cast<u64>(nominal),
                                  static_cast<u64>(d), out.big)) {
        return Reading::kGeneral;
    }
    return Reading::kWideCount;
}

// An int of a 128-bit value.
VADID_NOINLINE Ref int_of_wide(kernel::Wide v) noexcept {
    if (kernel::high_word(v) == 0)
        return Ref::steal(PyLong_FromUnsignedLongLong(kernel::low_word(v)));
    unsigned char bytes[16];
    kernel::to_bytes(v, bytes);
    return Ref::steal(_PyLong_FromByteArray(bytes, sizeof bytes, 1, 0));
}

Ref bad_timecode(Borrowed tc) noexcept {
    PyErr_Format(PyExc_ValueError, "%U%R", kBadTimecode.get(), tc.get());
    return {};
}

/* ---- The Timecode class -----------------------------------------------------------
 * While an instance is of the class as the module made it, unchanged, its
 * attributes are plain entries of its dict.
 */

struct TimecodeClass {
    bool usable = false;
    PyTypeObject* type = nullptr;
    TypeGuard cls;
    Pinned call;  // the __call__ the class was made with
    Pinned init;  // and its __init__

    bool is_instance(Borrowed obj) noexcept {
        return usable && Py_TYPE(obj.get()) == type && Py_TYPE(type) == &PyType_Type && cls.holds();
    }
};
TimecodeClass g_timecode;

// Whether `key`, an exact str, is `name` by value.
bool same_text(PyObject* key, const Name& name) noexcept {
    return PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(name.get()) &&
           PyUnicode_Compare(key, name.get()) == 0;
}

// self.offset, self.nominal, self.drop from the instance dict, read without
// running host code; false unless all three are there. They are borrowed
// from the dict, which self holds and nothing changes before they are used.
bool read_call_fields(Borrowed self, PyObject* (&out)[3]) noexcept {
    // The instance's own dict (made now if its attributes are not in one yet).
    PyObject** slot = _PyObject_GetDictPtr(self.get());
    if (slot == nullptr || *slot == nullptr) {
        PyErr_Clear();
        return false;
    }
    const Borrowed dict(*slot);
    PyObject* const names[3] = {kOffset.get(), kNominal.get(), kDrop.get()};
    // The constructor sets fps, nominal, drop, start_tc and offset in this
    // order, so a dict it filled holds offset, nominal and drop at these
    // places of its iteration order; the key found there is checked.
    PyObject* key;
    auto at = [&](Py_ssize_t place, PyObject* name, PyObject*& value) {
        return PyDict_Next(dict.get(), &place, &key, &value) && key == name;
    };
    if (at(4, names[0], out[0]) && at(1, names[1], out[1]) && at(2, names[2], out[2])) return true;
    PyObject* value;

    // Any other dict: one pass, every key an exact str (a key of another type
    // could compare itself with the names).
    out[0] = out[1] = out[2] = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) {
        // Attribute names are interned: the names themselves, nearly always.
        if (key == names[0]) {
            out[0] = value;
        } else if (key == names[1]) {
            out[1] = value;
        } else if (key == names[2]) {
            out[2] = value;
        } else if (!PyUnicode_CheckExact(key)) {
            return false;
        } else if (PyUnicode_CHECK_INTERNED(key)) {
            continue;  // an interned str equal to a name would be that name
        } else if (same_text(key, kOffset)) {
            out[0] = value;
        } else if (same_text(key, kNominal)) {
            out[1] = value;
        } else if (same_text(key, kDrop)) {
            out[2] = value;
        }
    }
    return out[0] != nullptr && out[1] != nullptr && out[2] != nullptr;
}

// frames_to_tc(frame + self.offset, self.nominal, self.drop) on exact values
// other than compact ints and a bool flag.
VADID_NOINLINE Answer call_other(Borrowed frame, PyObject* const (&fields)[3]) noexcept {
    const Borrowed offset(fields[0]);
    const auto nominal = exact_i64(Borrowed(fields[1]));
    const auto drop = plain_truth(Borrowed(fields[2]));
    if (!PyLong_CheckExact(frame.get()) || !PyLong_CheckExact(offset.get()) || !nominal || !drop) {
        return std::nullopt;
    }
    const auto a = exact_i64(frame);
    const auto b = exact_i64(offset);
    if (i64 sum = 0; a && b && kernel::checked_add(*a, *b, sum)) {
        return format_count(sum > 0 ? static_cast<u64>(sum) : 0, *nominal, *drop);
    }
    Ref n = Ref::steal(PyNumber_Add(frame.get(), offset.get()));
    if (!n) return Ref();
    return format_exact(n.borrowed(), *nominal, *drop);
}

// Timecode.__call__ for an instance of the class as made (the caller has
// checked that), with frames_to_tc the module's own:
// frames_to_tc(frame + self.offset, self.nominal, self.drop).
VADID_ALWAYS_INLINE Answer instance_call_shortcut(Borrowed self, Borrowed frame) noexcept {
    if (!PyLong_CheckExact(frame.get()) || !holds(kOwnFramesToTc)) return std::nullopt;
    PyObject* fields[3];
    if (!read_call_fields(self, fields)) return std::nullopt;
    // Compact ints (each below 2^30 in magnitude) and a bool flag, read in place.
    i64 a = 0, b = 0, nominal = 0;
    if (compact_value(frame.get(), a) && compact_value(fields[0], b) &&
        compact_value(fields[1], nominal) && (fields[2] == Py_True || fields[2] == Py_False)) {
        const i64 sum = a + b;
        return format_count(sum > 0 ? static_cast<u64>(sum) : 0, nominal, fields[2] == Py_True);
    }
    return call_other(frame, fields);
}

VADID_ALWAYS_INLINE Answer call_shortcut(Borrowed self, Borrowed frame) noexcept {
    if (!g_timecode.is_instance(self)) return std::nullopt;
    return instance_call_shortcut(self, frame);
}

// Calling an instance, as Python's own slot does it: type(self).__call__,
// bound to self, with the arguments. An instance of the class as made, still
// unchanged, has the class's own __call__: with one positional argument the
// shortcut answers first, or the function is called without building
// anything.
PyObject* call_instance(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const bool no_keywords = kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0;
    if (nargs == 1 && no_keywords && g_timecode.is_instance(Borrowed(self))) {
        PyObject* frame = PyTuple_GET_ITEM(args, 0);
        if (auto r = instance_call_shortcut(Borrowed(self), Borrowed(frame))) return r->release();
        PyObject* stack[2] = {self, frame};
        return PyObject_Vectorcall(g_timecode.call.get(), stack, 2, nullptr);
    }
    PyTypeObject* type = Py_TYPE(self);
    Ref call = Ref::borrow(_PyType_Lookup(type, kCall.get()));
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

PyObject* construct(PyObject* cls, PyObject* const* vector, size_t nargsf,
                    PyObject* kwnames) noexcept;

bool record_timecode(PyObject* ns) noexcept {
    PyObject* cls = item(ns, kTimecode);
    if (cls == nullptr || !PyType_Check(cls)) return true;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    Ref dict = type_dict(type);
    PyObject* call = dict ? item(dict.get(), kCall) : nullptr;
    PyObject* init = dict ? item(dict.get(), kInit) : nullptr;
    if (call == nullptr || init == nullptr || type->tp_new != PyBaseObject_Type.tp_new ||
        !g_timecode.cls.record(type)) {
        return !PyErr_Occurred();
    }
    g_timecode.type = type;
    g_timecode.call.set(Ref::borrow(call));
    g_timecode.init.set(Ref::borrow(init));
    // Calling an instance takes this slot (Python's own, until __call__ is
    // assigned); calling the class takes the vectorcall, which type's call
    // reads for the class itself and never for subclasses.
    type->tp_call = call_instance;
    type->tp_vectorcall = construct;
    g_timecode.usable = true;
    return true;
}

}  // namespace

/* ---- Gates ------------------------------------------------------------------------- */

Answer nominal_rate(Borrowed fps) noexcept {
    if (!g_round_is_builtin) return std::nullopt;
    const bool fraction =
        Py_TYPE(fps.get()) == g_fraction.type && g_fraction.standard(FractionClass::kFloat);
    const Rate r = read_rate(fps, fraction);
    if (r.kind == Rate::kOther) return std::nullopt;
    i64 unused = 0;
    return nominal_of(r.real, unused);
}

Answer is_drop_capable(Borrowed fps) noexcept {
    // nominal_rate(fps), then Fraction(fps).denominator == 1001 at 30 and 60.
    if (!g_round_is_builtin || !holds(kOwnNominalRate)) return std::nullopt;
    const bool fraction = g_fraction.standard(FractionClass::kFloat | FractionClass::kConstruct);
    const Rate r = read_rate(fps, fraction);
    if (r.kind == Rate::kOther) return std::nullopt;
    i64 nominal = 0;
    if (!nominal_of(r.real, nominal)) return Ref();
    if (!is_30_or_60(nominal)) return Ref::borrow(Py_False);
    if (r.kind == Rate::kFloat || !fraction) return std::nullopt;
    return Ref::borrow(r.den == 1001 ? Py_True : Py_False);
}

Answer drop_count(Borrowed nominal) noexcept {
    if (!PyLong_CheckExact(nominal.get())) return std::nullopt;
    const auto v = exact_i64(nominal);
    return int_of(v ? kernel::drop_count(*v) : 4);
}

Answer tc_to_frames(Borrowed tc, Borrowed nominal_obj) noexcept {
    i64 nominal = 0;
    if (!PyUnicode_CheckExact(tc.get()) ||
        !(compact_value(nominal_obj.get(), nominal) || exact_int(nominal_obj, nominal))) {
        return std::nullopt;
    }
    Offset offset;
    switch (read_offset(tc, nominal, offset)) {
        case Reading::kGeneral:
            return std::nullopt;
        case Reading::kBadCount:
            return bad_timecode(tc);
        case Reading::kCount:
            return int_of(offset.frames);
        case Reading::kWideCount:
            return int_of_wide(offset.big);
    }
    return std::nullopt;
}

namespace {

// frames_to_tc on exact values other than compact ints and a bool flag.
VADID_NOINLINE Answer format_other(Borrowed n, Borrowed nominal, Borrowed drop) noexcept {
    const auto rate = exact_i64(nominal);
    const auto dropping = plain_truth(drop);
    if (!PyLong_CheckExact(n.get()) || !rate || !dropping) return std::nullopt;
    return format_exact(n, *rate, *dropping);
}

}  // namespace

Answer frames_to_tc(Borrowed n, Borrowed nominal, Borrowed drop) noexcept {
    // Compact ints and a bool flag, the usual call, read in place.
    i64 count = 0, rate = 0;
    PyObject* flag = drop.get();
    if (compact_value(n.get(), count) && compact_value(nominal.get(), rate) &&
        (flag == Py_True || flag == Py_False)) {
        return format_count(count > 0 ? static_cast<u64>(count) : 0, rate, flag == Py_True);
    }
    return format_other(n, nominal, drop);
}

namespace {

// Timecode.__init__(self, fps, start_tc), decided before anything is set:
// self.fps = Fraction(fps), then nominal_rate, is_drop_capable and
// tc_to_frames as far as the start timecode calls for them. A `fresh`
// instance has just been made and holds nothing yet.
VADID_ALWAYS_INLINE Answer init_shortcut(Borrowed self, Borrowed fps, Borrowed start_tc,
                                         bool fresh) noexcept {
    if (!g_round_is_builtin || !holds(kOwnNominalRate) ||
        !g_fraction.standard(FractionClass::kFloat | FractionClass::kConstruct)) {
        return std::nullopt;
    }
    const bool has_text = PyUnicode_CheckExact(start_tc.get());
    if ((!has_text && !start_tc.is(Py_None)) || (has_text && !PyUnicode_IS_ASCII(start_tc.get()))) {
        return std::nullopt;
    }
    const Rate r = read_rate(fps, true);
    if (r.kind != Rate::kInt && r.kind != Rate::kFraction) return std::nullopt;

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
    if (has_start && (!holds(kOwnTcToFrames) || nominal < 1 ||
                      (reading = read_offset(start_tc, nominal, offset)) == Reading::kGeneral)) {
        return std::nullopt;
    }

    // An unreadable start timecode (a ValueError) counts as none.
    const bool unreadable = reading == Reading::kBadCount;
    Ref exact = g_fraction.make(r.numerator, r.denominator);
    Ref frames = reading == Reading::kWideCount ? int_of_wide(offset.big) : int_of(offset.frames);
    if (!exact || !frames) return Ref();
    PyObject* const values[5] = {exact.get(), nominal_obj.get(), drop ? Py_True : Py_False,
                                 unreadable ? Py_None : start_tc.get(), frames.get()};
    static const Name* const kNames[5] = {&kFps, &kNominal, &kDrop, &kStartTc, &kOffset};

    if (fresh) {
        // Nothing can see the new instance: its dict takes the final values,
        // in the order the constructor first sets them.
        Ref dict = Ref::steal(PyObject_GenericGetDict(self.get(), nullptr));
        if (!dict) return Ref();
        for (int i = 0; i < 5; ++i) {
            if (PyDict_SetItem(dict.get(), kNames[i]->get(), values[i]) < 0) return Ref();
        }
        return Ref::borrow(Py_None);
    }

    // Otherwise the constructor's assignments to self, in its order.
    for (int i = 0; i < 5; ++i) {
        PyObject* value = i == 3 ? start_tc.get() : values[i];
        if (PyObject_SetAttr(self.get(), kNames[i]->get(), value) < 0) return Ref();
    }
    if (unreadable && PyObject_SetAttr(self.get(), kStartTc.get(), Py_None) < 0) return Ref();
    return Ref::borrow(Py_None);
}

// What type.__call__ does for the class, from a vectorcall's arguments.
VADID_NOINLINE PyObject* call_type(PyObject* cls, PyObject* const* vector, Py_ssize_t nargs,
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

// Calling the class. While it is as made and unchanged, calling it is
// object.__new__ followed by the class's own __init__: the new instance is
// made here, and its __init__ answered by the shortcut or called directly.
PyObject* construct(PyObject* cls, PyObject* const* vector, size_t nargsf,
                    PyObject* kwnames) noexcept {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames != nullptr || nargs < 1 || nargs > 2 ||
        cls != reinterpret_cast<PyObject*>(g_timecode.type) || Py_TYPE(cls) != &PyType_Type ||
        !g_timecode.cls.holds()) {
        return call_type(cls, vector, nargs, kwnames);
    }
    Ref self = new_object(g_timecode.type);
    if (!self) return nullptr;
    const Borrowed start_tc(nargs == 2 ? vector[1] : Py_None);
    if (auto r = init_shortcut(self.borrowed(), Borrowed(vector[0]), start_tc, true)) {
        return *r ? self.release() : nullptr;
    }
    PyObject* stack[3] = {self.get(), vector[0], start_tc.get()};
    Ref result = Ref::steal(PyObject_Vectorcall(g_timecode.init.get(), stack, 3, nullptr));
    if (!result) return nullptr;
    if (!result.is(Py_None)) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'",
                     Py_TYPE(result.get())->tp_name);
        return nullptr;
    }
    return self.release();
}

}  // namespace

Answer timecode_init(Borrowed self, Borrowed fps, Borrowed start_tc) noexcept {
    if (!g_timecode.is_instance(self)) return std::nullopt;
    return init_shortcut(self, fps, start_tc, false);
}

Answer timecode_call(Borrowed self, Borrowed frame) noexcept { return call_shortcut(self, frame); }

/* ---- Recording what the module body made ---------------------------------------- */

bool install(const ModuleBody& ns) noexcept {
    PyObject* globals = ns.dict();
    Ref one = Ref::steal(PyLong_FromLong(1));
    if (!one) return false;
    g_one.set(std::move(one));
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) return false;
    g_no_args.set(std::move(no_args));
    g_round_is_builtin = is_builtin_round(g_round.get());

    const std::pair<Fact, const Name*> own[] = {
        {kOwnNominalRate, &kNominalRate}, {kOwnIsDropCapable, &kIsDropCapable},
        {kOwnDropCount, &kDropCount},     {kOwnTcToFrames, &kTcToFrames},
        {kOwnFramesToTc, &kFramesToTc},
    };
    for (const auto& [fact, name] : own) {
        g_recorded[fact] = true;
        bind_fact(fact, globals, *name);
    }

    PyObject* re = item(globals, kRe);
    if (re != nullptr && PyModule_CheckExact(re)) {
        PyObject* re_dict = PyModule_GetDict(re);
        g_recorded[kStandardRe] = g_re_split.record(item(re_dict, kSplit));
        if (g_recorded[kStandardRe]) {
            bind_fact(kStandardRe, globals, kRe);
            bind_fact(kStandardRe, re_dict, kSplit);
            if (!DictWatch::watch(re_dict)) return false;
        }
    }

    return record_fraction(globals) && record_timecode(globals) && DictWatch::watch(globals);
}

}  // namespace vadid::timecode::shortcut
