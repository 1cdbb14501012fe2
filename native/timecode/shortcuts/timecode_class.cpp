#include "timecode/shortcuts/timecode_class.hpp"

#include <cstddef>
#include <cstdint>

#include "timecode/names.hpp"
#include "timecode/shortcuts/exact.hpp"
#include "timecode/shortcuts/library.hpp"

namespace vadid::timecode::shortcut {

TimecodeClass g_timecode;

const Name* const kFieldNames[kFieldCount] = {&kFps, &kNominal, &kDrop, &kStartTc, &kOffset};

Ref new_object(PyTypeObject* type) noexcept {
    return Ref::steal(PyBaseObject_Type.tp_new(type, g_no_args.get(), nullptr));
}

namespace {

// Whether `key`, an exact str, is `name` by value.
bool same_text(PyObject* key, const Name& name) noexcept {
    return PyUnicode_GET_LENGTH(key) == PyUnicode_GET_LENGTH(name.get()) &&
           PyUnicode_Compare(key, name.get()) == 0;
}

// The instance's own dict (made now if its attributes are not in one yet).
PyObject* own_dict(Borrowed self) noexcept {
    PyObject** slot = _PyObject_GetDictPtr(self.get());
    if (slot == nullptr || *slot == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    return *slot;
}

// Releasing `v` runs no host code: a value of the interpreter's own types
// that holds nothing else, or a standard Fraction holding exact ints.
bool inert_value(PyObject* v) noexcept {
    if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
        PyUnicode_CheckExact(v)) {
        return true;
    }
    return g_fraction.usable && Py_TYPE(v) == g_fraction.type && g_fraction.inert(v);
}

}  // namespace

namespace split {
Places g_places;
}  // namespace split

namespace {

// Takes the fields' places from the class's shared keys once all five are
// there, holding the keys object for the process.
void take_places(PyTypeObject* type) noexcept {
    split::Places& p = split::g_places;
    PyDictKeysObject* keys = reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
    if (p.keys != nullptr || keys == nullptr) return;
    Py_ssize_t count = 0;
    const split::Entry* entries = split::entries_of(keys, count);
    Py_ssize_t at[kFieldCount];
    Py_ssize_t room = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        at[i] = -1;
        for (Py_ssize_t k = 0; k < count; ++k) {
            if (entries[k].key == kFieldNames[i]->get()) at[i] = k;
        }
        if (at[i] < 0) return;
        if (at[i] + 1 > room) room = at[i] + 1;
    }
    auto* head = reinterpret_cast<split::KeysHead*>(keys);
    if (head->refcnt <= 0) return;  // not a counted keys object
    ++head->refcnt;
    for (int i = 0; i < kFieldCount; ++i) p.at[i] = at[i];
    p.room = room;
    p.keys = keys;
}

}  // namespace

bool read_call_fields_slow(Borrowed self, PyObject* (&out)[3]) noexcept {
    PyObject* dict = own_dict(self);
    if (dict == nullptr) return false;
    take_places(Py_TYPE(self.get()));
    if (split::read_placed(reinterpret_cast<const PyDictObject*>(dict), out)) return true;
    PyObject* const names[3] = {kOffset.get(), kNominal.get(), kDrop.get()};
    PyObject* key;
    PyObject* value;

    // Any other dict: one pass, every key an exact str (a key of another type
    // could compare itself with the names).
    out[0] = out[1] = out[2] = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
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

namespace {

#if PY_VERSION_HEX >= 0x030D0000
#ifndef Py_TPFLAGS_INLINE_VALUES
#define Py_TPFLAGS_INLINE_VALUES (1UL << 2)
#endif
// 3.13: the values follow the object's head while they are its own (valid)
// and no dict was made: capacity, size, embedded, valid, the values, then
// the insertion order, one byte per value.
struct InlineHead {
    std::uint8_t capacity, size, embedded, valid;
};
#endif

// The fresh instance's own values, not yet in a dict and empty, with room
// for `needed` places (3.12 sizes them for every place the shared keys can
// take) and the five fields' order, and where that order is kept; nullptr
// otherwise.
PyObject** fresh_values(PyObject* obj, Py_ssize_t needed, std::uint8_t*& order_size,
                        std::uint8_t*& order) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    if (!PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_INLINE_VALUES) ||
        split::managed_dict(obj) != nullptr) {
        return nullptr;
    }
    auto* head = reinterpret_cast<InlineHead*>(reinterpret_cast<char*>(obj) + sizeof(PyObject));
    if (!head->valid || head->size != 0 || needed > head->capacity) return nullptr;
    auto** values = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(head) + sizeof(void*));
    order_size = &head->size;
    order = reinterpret_cast<std::uint8_t*>(values + head->capacity);
    return values;
#else
    // 3.12: the word three before the object holds the values' address minus
    // one; before the values, the insertion order grows down from the byte
    // below the size byte, which is below the prefix size byte.
    (void)needed;
    const auto word = reinterpret_cast<const std::uintptr_t*>(obj)[-3];
    if ((word & 1) == 0) return nullptr;
    auto* values = reinterpret_cast<PyObject**>(word + 1);
    auto* bytes = reinterpret_cast<std::uint8_t*>(values);
    if (bytes[-2] != 0 || kFieldCount + 2 > bytes[-1]) return nullptr;
    order_size = bytes - 2;
    order = bytes - 2;
    return values;
#endif
}

VADID_ALWAYS_INLINE void add_to_order(std::uint8_t* order_size, std::uint8_t* order,
                                      Py_ssize_t at) noexcept {
    const int size = *order_size;
#if PY_VERSION_HEX >= 0x030D0000
    order[size] = static_cast<std::uint8_t>(at);
#else
    order[-(size + 1)] = static_cast<std::uint8_t>(at);
#endif
    *order_size = static_cast<std::uint8_t>(size + 1);
}

// Stores the fields straight into the fresh instance's values, as setting
// them one by one would: each at its place in the shared keys, in the order
// set. False, having done nothing, unless the places are known and free.
bool store_placed(PyObject* obj, PyObject* const (&fields)[kFieldCount]) noexcept {
    const split::Places& p = split::g_places;
    if (p.keys == nullptr ||
        reinterpret_cast<PyHeapTypeObject*>(Py_TYPE(obj))->ht_cached_keys != p.keys) {
        return false;
    }
    std::uint8_t* order_size = nullptr;
    std::uint8_t* order = nullptr;
    PyObject** values = fresh_values(obj, p.room, order_size, order);
    if (values == nullptr) return false;
    for (int i = 0; i < kFieldCount; ++i) {
        if (values[p.at[i]] != nullptr) return false;
    }
    for (int i = 0; i < kFieldCount; ++i) {
        values[p.at[i]] = Ref::borrow(fields[i]).release();
        add_to_order(order_size, order, p.at[i]);
    }
    return true;
}

}  // namespace

bool store_fresh(Borrowed self, PyObject* const (&values)[kFieldCount]) noexcept {
    if (store_placed(self.get(), values)) return true;
    // The class's own attribute setting (the class as made defines none of
    // the names): into the instance's values, with no dict made for them.
    for (int i = 0; i < kFieldCount; ++i) {
        if (PyObject_GenericSetAttr(self.get(), kFieldNames[i]->get(), values[i]) < 0) {
            return false;
        }
    }
    take_places(Py_TYPE(self.get()));
    return true;
}

bool fields_replaceable(Borrowed self) noexcept {
    PyObject* dict = own_dict(self);
    if (dict == nullptr || !PyDict_CheckExact(dict) || DictWatch::watched_by_anyone(dict)) {
        return false;
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        for (const Name* name : kFieldNames) {
            if ((key == name->get() || same_text(key, *name)) && !inert_value(value)) return false;
        }
    }
    return true;
}

bool record_timecode(PyObject* ns, const FunctionSpec& init_spec,
                     const FunctionSpec& call_spec) noexcept {
    PyObject* cls = item(ns, kTimecode);
    if (cls == nullptr || !PyType_Check(cls)) return true;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    Ref dict = type_dict(type);
    PyObject* call = dict ? item(dict.get(), kCall) : nullptr;
    PyObject* init = dict ? item(dict.get(), kInit) : nullptr;
    Function* call_fn = Function::of_spec(call, call_spec);
    Function* init_fn = Function::of_spec(init, init_spec);
    if (call_fn == nullptr || init_fn == nullptr || init_fn->defaults().get() == nullptr ||
        PyTuple_GET_SIZE(init_fn->defaults().get()) != 1 || Py_TYPE(cls) != &PyType_Type ||
        type->tp_new != PyBaseObject_Type.tp_new || !g_timecode.cls.record(type)) {
        return !PyErr_Occurred();
    }
    g_timecode.type = type;
    g_timecode.call.set(Ref::borrow(call));
    g_timecode.init.set(Ref::borrow(init));
    g_timecode.call_fn = call_fn;
    g_timecode.init_fn = init_fn;
    g_timecode.init_defaults.set(Ref::borrow(init_fn->defaults().get()));
    g_timecode.managed_dict = PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) != 0;
    g_timecode.usable = true;
    return true;
}

}  // namespace vadid::timecode::shortcut
