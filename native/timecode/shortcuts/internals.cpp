#include "timecode/shortcuts/internals.hpp"

#include <structmember.h>

#include <cstring>

#include "core/ref.hpp"
#include "timecode/kernels.hpp"

namespace vadid::timecode::shortcut::internals {

const char* const kNames[kInternalCount] = {
    "compact_int",    "int_digits",       "int_from_bytes",   "shared_keys", "split_values",
    "managed_dict",   "fresh_values",     "member_slots",     "abc_data",    "set_table",
    "weakref_object", "type_version_tag", "unchecked_digits",
};

bool g_held[kInternalCount] = {};
PyTypeObject* g_compact_int_type = nullptr;

namespace {

Ref own(PyObject* o) noexcept { return Ref::steal(o); }

// A class made for a check: type(name, (base,) or (), namespace), with
// __module__ given (so that nothing is read from the caller's frame).
Ref probe_class(const char* name, PyObject* base, PyObject* slots) noexcept {
    Ref ns = own(PyDict_New());
    Ref module = own(PyUnicode_FromString("vadid.timecode"));
    if (!ns || !module || PyDict_SetItemString(ns.get(), "__module__", module.get()) < 0 ||
        (slots != nullptr && PyDict_SetItemString(ns.get(), "__slots__", slots) < 0)) {
        return {};
    }
    Ref bases = own(base == nullptr ? PyTuple_New(0) : PyTuple_Pack(1, base));
    if (!bases) return {};
    return own(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", name,
                                     bases.get(), ns.get()));
}

#if VADID_INTERNALS

/* ---- Ints ---------------------------------------------------------------------- */

// Compact or not as the digit size says, with the value the generic API reads.
bool check_compact_int() noexcept {
    constexpr long long kBase = 1LL << PyLong_SHIFT;
    const long long values[] = {0, 1, -1, 7, kBase - 1, -(kBase - 1), kBase, -kBase, 1LL << 40};
    for (long long v : values) {
        Ref o = own(PyLong_FromLongLong(v));
        if (!o) return false;
        std::int64_t read = 0;
        const bool small = v > -kBase && v < kBase;
        if (compact(o.get(), read) != small) return false;
        if (small && (read != v || PyLong_AsLongLong(o.get()) != v)) return false;
    }
    return true;
}

// Ints beyond one digit: the sign, the number of digits (as bit_length()
// gives it) and their value (remainders against int's own %).
bool check_int_digits() noexcept {
    Ref zero = own(PyLong_FromLong(0));
    if (!zero) return false;
    const char* texts[] = {"1099511640123", "-1099511640123", "1000000000000000000000000000007",
                           "-18446744073709551615", "340282366920938463463374607431768211457"};
    const std::uint64_t moduli[] = {7, 1000003, 2589408, (std::uint64_t{1} << 48) + 5};
    for (const char* text : texts) {
        Ref o = own(PyLong_FromString(text, nullptr, 10));
        if (!o) return false;
        const Digits d = digits_of(o.get());
        const int below = PyObject_RichCompareBool(o.get(), zero.get(), Py_LT);
        Ref magnitude = own(PyNumber_Absolute(o.get()));
        Ref bits =
            magnitude ? own(PyObject_CallMethod(magnitude.get(), "bit_length", nullptr)) : Ref();
        if (below < 0 || !bits || d.negative != (below == 1)) return false;
        const long long nbits = PyLong_AsLongLong(bits.get());
        if (d.count != static_cast<std::size_t>((nbits + PyLong_SHIFT - 1) / PyLong_SHIFT)) {
            return false;
        }
        for (std::uint64_t m : moduli) {
            Ref mod = own(PyLong_FromUnsignedLongLong(m));
            Ref rem = mod ? own(PyNumber_Remainder(magnitude.get(), mod.get())) : Ref();
            if (!rem || PyLong_AsUnsignedLongLong(rem.get()) !=
                            kernel::digits_mod<PyLong_SHIFT>(d.digits, d.count, m)) {
                return false;
            }
        }
    }
    return true;
}

#if VADID_INTERNALS == 312
// Ints of known bytes, against the same values read from their text.
bool check_int_from_bytes() noexcept {
    const unsigned char bytes[17] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    const char* texts[] = {"0", "1", "170141183460469231731687303715884105729",
                           "43556142965880123323311949751266331066369"};
    const std::size_t counts[] = {0, 1, 16, 17};
    unsigned char buffer[17];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(buffer, bytes, sizeof buffer);
        if (counts[i] == 16) buffer[15] = 0x80;
        Ref read = own(_PyLong_FromByteArray(buffer, counts[i], 1, 0));
        Ref expected = own(PyLong_FromString(texts[i], nullptr, 10));
        if (!read || !expected || !PyLong_CheckExact(read.get()) ||
            PyObject_RichCompareBool(read.get(), expected.get(), Py_EQ) != 1) {
            return false;
        }
    }
    return true;
}
#endif

/* ---- Instance dicts --------------------------------------------------------------- */

// The instance dict layouts, on instances of a class made for the purpose:
// attributes set through the generic API are read through the layouts, and
// values stored through them are read back through the generic API.
struct DictChecks {
    bool shared_keys = false, split_values = false, managed_dict = false, fresh_values = false;
};

// Where `name` is among the shared keys' entries, or -1.
Py_ssize_t place_of(PyDictKeysObject* keys, PyObject* name) noexcept {
    Py_ssize_t count = 0;
    const layout::Entry* entries = layout::entries_of(keys, count);
    for (Py_ssize_t k = 0; k < count; ++k) {
        if (entries[k].key == name) return k;
    }
    return -1;
}

DictChecks check_instance_dicts() noexcept {
    DictChecks out;
    Ref cls = probe_class("_internals_probe", nullptr, nullptr);
    if (!cls) return out;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    if (!PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) return out;
    Ref names[3] = {own(PyUnicode_InternFromString("a")), own(PyUnicode_InternFromString("b")),
                    own(PyUnicode_InternFromString("c"))};
    Ref values[3] = {own(PyLong_FromLong(1001)), own(PyLong_FromLong(1002)),
                     own(PyLong_FromLong(1003))};
    Ref obj = own(PyObject_CallNoArgs(cls.get()));
    if (!obj) return out;
    for (int i = 0; i < 3; ++i) {
        if (!names[i] || !values[i] ||
            PyObject_SetAttr(obj.get(), names[i].get(), values[i].get()) < 0) {
            return out;
        }
    }
    // The shared keys hold the names, each at a place of its own.
    PyDictKeysObject* keys = layout::shared_keys(type);
    Py_ssize_t at[3];
    for (int i = 0; i < 3; ++i) {
        at[i] = keys == nullptr ? -1 : place_of(keys, names[i].get());
        if (at[i] < 0 || (i > 0 && at[i] == at[i - 1])) return out;
    }
    const Py_ssize_t refcnt = layout::keys_refcnt(keys);
    if (refcnt <= 0) return out;

    // Before a dict is made: the instance's own values, in the order set.
    const layout::FreshValues none = layout::fresh_values(obj.get(), 3, 0);
    bool fresh = none.values == nullptr && layout::managed_dict(obj.get()) == nullptr;
#if VADID_INTERNALS >= 313
    {
        auto* head = reinterpret_cast<std::uint8_t*>(obj.get()) + sizeof(PyObject);
        auto** own_values = reinterpret_cast<PyObject**>(head + sizeof(void*));
        fresh = fresh && head[3] == 1 && head[1] == 3 && head[0] >= 3;
        const std::uint8_t* order = reinterpret_cast<std::uint8_t*>(own_values + head[0]);
        for (int i = 0; i < 3 && fresh; ++i) {
            fresh = own_values[at[i]] == values[i].get() && order[i] == at[i];
        }
    }
#else
    {
        const auto word = reinterpret_cast<const std::uintptr_t*>(obj.get())[-3];
        auto** own_values = reinterpret_cast<PyObject**>(word + 1);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(own_values);
        fresh = (word & 1) != 0 && bytes[-2] == 3;
        for (int i = 0; i < 3 && fresh; ++i) {
            fresh = own_values[at[i]] == values[i].get() && bytes[-3 - i] == at[i];
        }
    }
#endif

    // The dict made from them: in the managed word, holding the shared keys
    // (counted once more) and the values at their places.
    Ref dict = own(PyObject_GenericGetDict(obj.get(), nullptr));
    if (!dict || !PyDict_CheckExact(dict.get())) return out;
    const auto* d = reinterpret_cast<const PyDictObject*>(dict.get());
    out.managed_dict = layout::managed_dict(obj.get()) == d;
    PyObject* const* split = layout::split_values(d);
    out.split_values = d->ma_keys == keys && split != nullptr;
    for (int i = 0; i < 3 && out.split_values; ++i) {
        out.split_values = split[at[i]] == values[i].get() &&
                           PyDict_GetItemWithError(dict.get(), names[i].get()) == values[i].get();
    }
    const bool counted = layout::keys_refcnt(keys) == refcnt + 1;
    dict = Ref();
    obj = Ref();  // and its dict with it
    out.shared_keys = counted && layout::keys_refcnt(keys) == refcnt;

    // Values stored into a fresh instance, "c" then "a", as setting them
    // would: the generic API reads them back, in that order.
    Ref other = own(PyObject_CallNoArgs(cls.get()));
    if (!other) return out;
    const layout::FreshValues v = layout::fresh_values(other.get(), at[2] + 1, 2);
    if (v.values == nullptr || v.values[at[0]] != nullptr || v.values[at[2]] != nullptr) {
        return out;
    }
    v.values[at[2]] = Ref::borrow(values[2].get()).release();
    layout::add_to_order(v, at[2]);
    v.values[at[0]] = Ref::borrow(values[0].get()).release();
    layout::add_to_order(v, at[0]);
    Ref seen = own(PyObject_GenericGetDict(other.get(), nullptr));
    if (!seen || PyDict_GET_SIZE(seen.get()) != 2) return out;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    const int expected[2] = {2, 0};
    for (int i = 0; PyDict_Next(seen.get(), &pos, &key, &value); ++i) {
        if (key != names[expected[i]].get() || value != values[expected[i]].get()) return out;
    }
    Ref missing = own(PyObject_GetAttr(other.get(), names[1].get()));
    if (missing || !PyErr_ExceptionMatches(PyExc_AttributeError)) return out;
    PyErr_Clear();
    out.fresh_values = fresh;
    return out;
}

/* ---- Slots ------------------------------------------------------------------------ */

// A slot of a class made with __slots__: its offset as its descriptor gives
// it, where the generic API stores, and read by the generic API once stored.
bool check_member_slots() noexcept {
    Ref slots = own(Py_BuildValue("(s)", "_p"));
    Ref cls = slots ? probe_class("_internals_slots", nullptr, slots.get()) : Ref();
    if (!cls) return false;
    Ref dict = own(PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls.get())));
    PyObject* descr = dict ? PyDict_GetItemString(dict.get(), "_p") : nullptr;
    Py_ssize_t offset = 0;
    if (descr == nullptr || !member_slot(descr, offset) ||
        offset + static_cast<Py_ssize_t>(sizeof(PyObject*)) >
            reinterpret_cast<PyTypeObject*>(cls.get())->tp_basicsize) {
        return false;
    }
    Ref obj = own(PyObject_CallNoArgs(cls.get()));
    Ref one = own(PyLong_FromLong(1001)), two = own(PyLong_FromLong(1002));
    if (!obj || !one || !two || slot_at(obj.get(), offset) != nullptr ||
        PyObject_SetAttrString(obj.get(), "_p", one.get()) < 0 ||
        slot_at(obj.get(), offset) != one.get()) {
        return false;
    }
    PyObject*& slot = slot_at(obj.get(), offset);
    Ref old = Ref::steal(slot);  // the slot's reference, released below
    slot = Ref::borrow(two.get()).release();
    Ref read = own(PyObject_GetAttrString(obj.get(), "_p"));
    return read.get() == two.get();
}

/* ---- Abstract classes, sets, weak references --------------------------------------- */

// A function of the C module _abc, as that module's dict holds it.
Ref abc_function(PyObject* abc_dict, const char* name) noexcept {
    PyObject* f = PyDict_GetItemString(abc_dict, name);
    if (f == nullptr || !PyCFunction_Check(f)) return {};
    PyObject* owner = PyCFunction_GET_SELF(f);
    if (owner == nullptr || !PyModule_Check(owner) || PyModule_GetDict(owner) != abc_dict)
        return {};
    return Ref::borrow(f);
}

// An abstract class made for the purpose (_abc's own _abc_init), a subclass
// checked against it (which caches it): the layout's cache holds a weak
// reference to the subclass alone, as _abc's own dump of the class shows.
bool check_abc_data() noexcept {
    Ref name = own(PyUnicode_FromString("_abc"));
    Ref abc = name ? own(PyImport_GetModule(name.get())) : Ref();
    if (!abc || !PyModule_CheckExact(abc.get())) return false;
    PyObject* abc_dict = PyModule_GetDict(abc.get());
    Ref init = abc_function(abc_dict, "_abc_init");
    Ref subclass_check = abc_function(abc_dict, "_abc_subclasscheck");
    Ref dump = abc_function(abc_dict, "_get_dump");
    Ref base = probe_class("_internals_abc", nullptr, nullptr);
    if (!init || !subclass_check || !dump || !base) return false;
    Ref done = own(PyObject_CallOneArg(init.get(), base.get()));
    Ref sub = done ? probe_class("_internals_abc_member", base.get(), nullptr) : Ref();
    Ref found = sub ? own(PyObject_CallFunctionObjArgs(subclass_check.get(), base.get(), sub.get(),
                                                       nullptr))
                    : Ref();
    Ref impl = found ? own(PyObject_GetAttrString(base.get(), "_abc_impl")) : Ref();
    Ref state = impl ? own(PyObject_CallOneArg(dump.get(), base.get())) : Ref();
    if (!state || found.get() != Py_True || !is_abc_data(impl.get()) ||
        !PyTuple_CheckExact(state.get()) || PyTuple_GET_SIZE(state.get()) != 4) {
        return false;
    }
    PyObject* cache = abc_cache(impl.get());
    if (cache == nullptr || !PySet_CheckExact(cache) || PySet_GET_SIZE(cache) != 1 ||
        PySet_GET_SIZE(PyTuple_GET_ITEM(state.get(), 1)) != 1) {
        return false;
    }
    const auto* data = reinterpret_cast<const layout::AbcData*>(impl.get());
    if (data->negative_cache_version !=
        PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(state.get(), 3))) {
        return false;
    }
    Ref items = own(PySequence_List(cache));
    if (!items || PyList_GET_SIZE(items.get()) != 1) return false;
    PyObject* ref = PyList_GET_ITEM(items.get(), 0);
    Ref target = PyWeakref_CheckRef(ref) ? own(PyObject_CallNoArgs(ref)) : Ref();
    return target.get() == sub.get();
}

// A set of three elements, then two: the table holds exactly the elements
// the set holds, each once.
bool check_set_table() noexcept {
    Ref set = own(PySet_New(nullptr));
    Ref items[3] = {own(PyLong_FromLong(1001)), own(PyLong_FromLong(1002)),
                    own(PyLong_FromLong(1003))};
    if (!set) return false;
    for (const Ref& item : items) {
        if (!item || PySet_Add(set.get(), item.get()) < 0) return false;
    }
    for (int round = 0; round < 2; ++round) {
        if (round == 1 && PySet_Discard(set.get(), items[1].get()) != 1) return false;
        Py_ssize_t mask = 0;
        const setentry* table = set_table(set.get(), mask);
        if (mask < 7 || ((mask + 1) & mask) != 0) return false;
        int seen[3] = {0, 0, 0};
        // Any other key is the one dummy a deletion leaves.
        PyObject* dummy = nullptr;
        for (Py_ssize_t i = 0; i <= mask; ++i) {
            PyObject* key = table[i].key;
            bool item = false;
            for (int k = 0; k < 3; ++k) {
                if (key == items[k].get()) {
                    ++seen[k];
                    item = true;
                }
            }
            if (key == nullptr || item) continue;
            if ((dummy != nullptr && key != dummy) || round == 0) return false;
            dummy = key;
        }
        if (PySet_GET_SIZE(set.get()) != 3 - round || seen[0] != 1 || seen[2] != 1 ||
            seen[1] != (round == 0 ? 1 : 0)) {
            return false;
        }
    }
    return true;
}

// A weak reference to a class made for the purpose: the layout reads what
// calling the reference gives.
bool check_weakref_object() noexcept {
    Ref cls = probe_class("_internals_ref", nullptr, nullptr);
    Ref ref = cls ? own(PyWeakref_NewRef(cls.get(), nullptr)) : Ref();
    Ref target = ref ? own(PyObject_CallNoArgs(ref.get())) : Ref();
    return target && target.get() == cls.get() && weakref_object(ref.get()) == cls.get();
}

// A class's tag, assigned, moves on when an attribute of the class is set.
bool check_type_version_tag() noexcept {
    Ref cls = probe_class("_internals_tag", nullptr, nullptr);
    if (!cls) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    if (!PyUnstable_Type_AssignVersionTag(type)) return false;
    const unsigned before = type_tag(type);
    Ref value = own(PyLong_FromLong(1001));
    if (before == 0 || !value || PyObject_SetAttrString(cls.get(), "x", value.get()) < 0 ||
        type_tag(type) == before) {
        return false;
    }
    return PyUnstable_Type_AssignVersionTag(type) && type_tag(type) != 0 &&
           type_tag(type) != before;
}

#endif  // VADID_INTERNALS

// int() refuses no text of up to kMaxLongDigits digits.
bool check_unchecked_digits() noexcept {
    Ref info = own(PyLong_GetInfo());
    if (!info || !PyTuple_Check(info.get()) || PyTuple_GET_SIZE(info.get()) < 4) return false;
    PyObject* threshold = PyTuple_GET_ITEM(info.get(), 3);
    return PyLong_CheckExact(threshold) && PyLong_AsLongLong(threshold) >= kernel::kMaxLongDigits;
}

// Raises the audit event for `internal`: held unless its check failed or a
// hook refused it.
void settle(Internal internal, bool ok) noexcept {
    if (PyErr_Occurred()) {
        PyErr_Clear();
        ok = false;
    }
    if (PySys_Audit("vadid.timecode.internal", "sO", kNames[internal], ok ? Py_True : Py_False) <
        0) {
        PyErr_Clear();
        ok = false;
    }
    g_held[internal] = ok;
}

}  // namespace

void confirm() noexcept {
    for (bool& h : g_held) h = false;
#if VADID_INTERNALS
    settle(kCompactInt, check_compact_int());
    settle(kIntDigits, check_int_digits());
#if VADID_INTERNALS == 312
    settle(kIntFromBytes, check_int_from_bytes());  // 3.13: PyLong_FromUnsignedNativeBytes
#endif
    const DictChecks dicts = check_instance_dicts();
    settle(kSharedKeys, dicts.shared_keys);
    settle(kSplitValues, dicts.split_values);
    settle(kManagedDict, dicts.managed_dict);
    settle(kFreshValues, dicts.fresh_values);
    settle(kMemberSlots, check_member_slots());
    settle(kAbcData, check_abc_data());
    settle(kSetTable, check_set_table());
    settle(kWeakrefObject, check_weakref_object());
    settle(kTypeVersionTag, check_type_version_tag());
#endif
    settle(kUncheckedDigits, check_unchecked_digits());
    g_compact_int_type = held(kCompactInt) ? &PyLong_Type : nullptr;
}

bool member_slot(PyObject* descr, Py_ssize_t& offset) noexcept {
#if VADID_INTERNALS
    if (descr == nullptr || Py_TYPE(descr) != &PyMemberDescr_Type) return false;
    const PyMemberDef* m = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
    if (m->type != Py_T_OBJECT_EX || (m->flags & Py_READONLY) != 0) return false;
    offset = m->offset;
    return true;
#else
    (void)descr;
    (void)offset;
    return false;
#endif
}

bool is_abc_data(PyObject* impl) noexcept {
#if VADID_INTERNALS
    const PyTypeObject* t = Py_TYPE(impl);
    return std::strcmp(t->tp_name, "_abc._abc_data") == 0 &&
           t->tp_basicsize == static_cast<Py_ssize_t>(sizeof(layout::AbcData)) &&
           t->tp_itemsize == 0;
#else
    (void)impl;
    return false;
#endif
}

PyObject* lookup(PyTypeObject* type, PyObject* name) noexcept {
    PyObject* mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro, i);
        if (!PyType_Check(base)) continue;
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base)));
        PyObject* found = dict ? PyDict_GetItemWithError(dict.get(), name) : nullptr;
        if (found != nullptr) return found;  // the class's dict holds it
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return nullptr;
        }
    }
    return nullptr;
}

PyObject* function_builtins(PyObject* function) noexcept {
    Ref builtins = Ref::steal(PyObject_GetAttrString(function, "__builtins__"));
    if (!builtins) {
        PyErr_Clear();
        return nullptr;
    }
    return builtins.get();  // the function holds it
}

PyObject* int_of_bytes(const unsigned char* bytes, std::size_t count) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyLong_FromUnsignedNativeBytes(
        bytes, static_cast<Py_ssize_t>(count),
        Py_ASNATIVEBYTES_LITTLE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER);
#else
    if (held(kIntFromBytes)) return _PyLong_FromByteArray(bytes, count, 1, 0);
    // Its hexadecimal text, most significant first: int(text, 16).
    static constexpr char kHex[] = "0123456789abcdef";
    char text[2 * 8 * kernel::kLongWords + 2];
    if (2 * count + 1 > sizeof text) {
        PyErr_SetString(PyExc_OverflowError, "int too large");
        return nullptr;
    }
    std::size_t n = 0;
    text[n++] = '0';
    for (std::size_t i = count; i-- > 0;) {
        text[n++] = kHex[bytes[i] >> 4];
        text[n++] = kHex[bytes[i] & 15];
    }
    text[n] = '\0';
    return PyLong_FromString(text, nullptr, 16);
#endif
}

}  // namespace vadid::timecode::shortcut::internals

namespace vadid::timecode::shortcut {
void confirm_internals() noexcept { internals::confirm(); }
}  // namespace vadid::timecode::shortcut
