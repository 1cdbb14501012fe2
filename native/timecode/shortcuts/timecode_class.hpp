// The Timecode class as the module made it, and its instances' fields.
//
// While the class is as made (TypeGuard: its dict, its bases, its slots),
// an instance of exactly that class keeps its attributes as plain entries
// of its own dict: reading them is reading the dict, and setting them is
// setting dict entries, which runs host code only through what it releases
// or through another watcher of the dict.
//
// Depends on guards, exact values and the library models.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "core/function.hpp"
#include "core/ref.hpp"
#include "timecode/names.hpp"
#include "timecode/shortcuts/guards.hpp"

namespace vadid::timecode::shortcut {

struct TimecodeClass {
    bool usable = false;
    PyTypeObject* type = nullptr;
    TypeGuard cls;
    Pinned call;  // the __call__ the class was made with
    Pinned init;  // and its __init__
    Function* call_fn = nullptr;
    Function* init_fn = nullptr;
    Pinned init_defaults;       // __init__'s defaults as made: (None,)
    bool managed_dict = false;  // its instances' dict is managed (Py_TPFLAGS_MANAGED_DICT)

    // The class as made: its fact holds, and its metaclass is type.
    VADID_ALWAYS_INLINE bool class_as_made() noexcept {
        return usable && holds(kTimecodeClass) && Py_IS_TYPE(type, &PyType_Type);
    }
    VADID_ALWAYS_INLINE bool is_instance(Borrowed obj) noexcept {
        return usable && Py_TYPE(obj.get()) == type && class_as_made();
    }

    // __init__'s default for start_tc, while its defaults are as made;
    // nullptr otherwise.
    PyObject* default_start_tc() const noexcept {
        PyObject* now = init_fn->defaults().get();
        return now == init_defaults.get() ? PyTuple_GET_ITEM(now, 0) : nullptr;
    }
};
extern TimecodeClass g_timecode;

// object.__new__(type), for a class whose construction takes no other step.
Ref new_object(PyTypeObject* type) noexcept;

/* ---- The instance dict at fixed places ------------------------------------------
 * An instance's attributes live in a split dict: its keys object is shared by
 * the instances of the class and only ever grows (a key keeps its place), its
 * values sit in an array beside it at the same places. The heads of both are
 * the interpreter's own (3.12 and 3.13, without free threading):
 *   PyDictKeysObject: dk_refcnt, dk_log2_size, dk_log2_index_bytes, dk_kind,
 *     dk_version, dk_usable, dk_nentries, then the index table of
 *     1 << dk_log2_index_bytes bytes, then the entries (key, value), of which
 *     a split table uses only the keys;
 *   PyDictValues: on 3.12 the value array itself, on 3.13 after a word of
 *     sizes and flags.
 * The places are taken from the class's shared keys once all five fields
 * are there, and the keys object is then held for the process: while a dict
 * has that keys object, the places are those of the fields.
 * An instance of a class with a managed dict keeps the dict (or, before it
 * is made, its values) in the word three before the object: on 3.12 values
 * are tagged with the low bit, on 3.13 the word is null until the dict is
 * made.
 */
namespace split {

struct KeysHead {
    Py_ssize_t refcnt;
    std::uint8_t log2_size, log2_index_bytes, kind;
    std::uint32_t version;
    Py_ssize_t usable, nentries;
};
struct Entry {
    PyObject* key;
    PyObject* value;
};
#if PY_VERSION_HEX >= 0x030D0000
inline constexpr std::size_t kValuesAt = sizeof(void*);
#else
inline constexpr std::size_t kValuesAt = 0;
#endif

// The entries of a split keys object, and how many there are.
VADID_ALWAYS_INLINE const Entry* entries_of(const PyDictKeysObject* k, Py_ssize_t& count) noexcept {
    const auto* keys = reinterpret_cast<const KeysHead*>(k);
    count = keys->nentries;
    const char* indices = reinterpret_cast<const char*>(keys) + sizeof(KeysHead);
    return reinterpret_cast<const Entry*>(indices + (std::size_t{1} << keys->log2_index_bytes));
}

VADID_ALWAYS_INLINE PyObject* const* values(const PyDictObject* d) noexcept {
    return reinterpret_cast<PyObject* const*>(reinterpret_cast<const char*>(d->ma_values) +
                                              kValuesAt);
}

// The class's shared keys, held, and the fields' places in them (in the
// order of kFieldNames: fps, nominal, drop, start_tc, offset); keys stays
// null until all five are there.
struct Places {
    const PyDictKeysObject* keys = nullptr;
    Py_ssize_t at[5] = {-1, -1, -1, -1, -1};
    Py_ssize_t room = 0;  // one past the highest place
};
extern Places g_places;

// self.offset, self.nominal, self.drop from a split dict with the held keys.
VADID_ALWAYS_INLINE bool read_placed(const PyDictObject* d, PyObject* (&out)[3]) noexcept {
    if (d->ma_values == nullptr || d->ma_keys != g_places.keys) return false;
    PyObject* const* v = values(d);
    out[0] = v[g_places.at[4]];
    out[1] = v[g_places.at[1]];
    out[2] = v[g_places.at[2]];
    return out[0] != nullptr && out[1] != nullptr && out[2] != nullptr;
}

// The managed dict of `obj`, an instance of a class with one, once made.
VADID_ALWAYS_INLINE const PyDictObject* managed_dict(PyObject* obj) noexcept {
    const auto word = reinterpret_cast<const std::uintptr_t*>(obj)[-3];
    return (word & 1) != 0 ? nullptr : reinterpret_cast<const PyDictObject*>(word);
}

}  // namespace split

// self.offset, self.nominal, self.drop from the instance dict, read without
// running host code; false unless all three are there. They are borrowed
// from the dict, which self holds and nothing changes before they are used.
VADID_NOINLINE bool read_call_fields_slow(Borrowed self, PyObject* (&out)[3]) noexcept;

VADID_ALWAYS_INLINE bool read_call_fields(Borrowed self, PyObject* (&out)[3]) noexcept {
    if (g_timecode.managed_dict) {
        const PyDictObject* d = split::managed_dict(self.get());
        if (d != nullptr && split::read_placed(d, out)) return true;
    }
    return read_call_fields_slow(self, out);
}

// The five fields __init__ sets, in the order it first sets them.
inline constexpr int kFieldCount = 5;
extern const Name* const kFieldNames[kFieldCount];

// Stores the fields into a new instance's dict, which nothing else can see.
bool store_fresh(Borrowed self, PyObject* const (&values)[kFieldCount]) noexcept;

// Records the class the module body made, with the function objects of its
// __init__ and __call__ (false only on a failure with the error set).
bool record_timecode(PyObject* ns, const FunctionSpec& init_spec,
                     const FunctionSpec& call_spec) noexcept;

}  // namespace vadid::timecode::shortcut
