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

// The instance's own dict (made now if its attributes are not in one yet),
// borrowed: the instance holds it.
PyObject* own_dict(Borrowed self) noexcept {
    Ref dict = Ref::steal(PyObject_GenericGetDict(self.get(), nullptr));
    if (!dict) {
        PyErr_Clear();
        return nullptr;
    }
    return dict.get();
}

}  // namespace

namespace split {
Places g_places;
}  // namespace split

namespace {

// Takes the fields' places from the class's shared keys once all five are
// there, holding the keys object for the process.
void take_places(PyTypeObject* type) noexcept {
    using namespace internals;
    split::Places& p = split::g_places;
    if (p.keys != nullptr || !held(kSharedKeys) || !held(kSplitValues)) return;
    PyDictKeysObject* keys = layout::shared_keys(type);
    if (keys == nullptr) return;
    Py_ssize_t count = 0;
    const layout::Entry* entries = layout::entries_of(keys, count);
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
    Py_ssize_t& refcnt = layout::keys_refcnt(keys);
    if (refcnt <= 0) return;  // not a counted keys object
    ++refcnt;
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

// Stores the fields straight into the fresh instance's values, as setting
// them one by one would: each at its place in the shared keys, in the order
// set. False, having done nothing, unless the places are known and free.
bool store_placed(PyObject* obj, PyObject* const (&fields)[kFieldCount]) noexcept {
    using namespace internals;
    const split::Places& p = split::g_places;
    if (p.keys == nullptr || !held(kFreshValues) || !held(kManagedDict) ||
        layout::shared_keys(Py_TYPE(obj)) != p.keys) {
        return false;
    }
    const layout::FreshValues v = layout::fresh_values(obj, p.room, kFieldCount);
    if (v.values == nullptr) return false;
    for (int i = 0; i < kFieldCount; ++i) {
        if (v.values[p.at[i]] != nullptr) return false;
    }
    for (int i = 0; i < kFieldCount; ++i) {
        v.values[p.at[i]] = Ref::borrow(fields[i]).release();
        layout::add_to_order(v, p.at[i]);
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

namespace {

// What the class's steps read on it or its instances: calling it (__new__,
// __init__), calling an instance, and the fields set and read.
const Name* const kTimecodeReads[] = {
    &kNewAttr,   &kInit, &kCall,    &kGetattribute, &kGetattr, &kSetattr, &kDelattr,
    &kClassAttr, &kFps,  &kNominal, &kDrop,         &kStartTc, &kOffset,
};

}  // namespace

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
        type->tp_new != PyBaseObject_Type.tp_new ||
        (facts::begin(kTimecodeClass),
         !g_timecode.cls.record(type, kTimecodeClass, kTimecodeReads))) {
        return !PyErr_Occurred();
    }
    g_timecode.type = type;
    g_timecode.call.set(Ref::borrow(call));
    g_timecode.init.set(Ref::borrow(init));
    g_timecode.call_fn = call_fn;
    g_timecode.init_fn = init_fn;
    g_timecode.init_defaults.set(Ref::borrow(init_fn->defaults().get()));
    g_timecode.managed_dict = PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) != 0 &&
                              internals::held(internals::kManagedDict);
    g_timecode.usable = true;
    return true;
}

}  // namespace vadid::timecode::shortcut
