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
#include "timecode/shortcuts/internals.hpp"

namespace vadid::timecode::shortcut {

struct TimecodeClass {
    bool usable = false;
    PyTypeObject* type = nullptr;
    TypeGuard cls;
    Pinned call;  // the __call__ the class was made with
    Pinned init;  // and its __init__
    Function* call_fn = nullptr;
    Function* init_fn = nullptr;
    Pinned init_defaults;  // __init__'s defaults as made: (None,)
    // Its instances' dict is managed (Py_TPFLAGS_MANAGED_DICT), and read
    // through the managed-dict word.
    bool managed_dict = false;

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
 * The places of the fields are taken from the class's shared keys once all
 * five fields are there, and the keys object is then held for the process:
 * while a dict has that keys object, the places are those of the fields.
 * The layouts read are internals.hpp's shared_keys, split_values,
 * managed_dict and fresh_values; without them the fields are read and set
 * through the generic API.
 */
namespace split {

// The class's shared keys, held, and the fields' places in them (in the
// order of kFieldNames: fps, nominal, drop, start_tc, offset); keys stays
// null until all five are there (and for good without shared_keys and
// split_values).
struct Places {
    const PyDictKeysObject* keys = nullptr;
    Py_ssize_t at[5] = {-1, -1, -1, -1, -1};
    Py_ssize_t room = 0;  // one past the highest place
};
extern Places g_places;

// self.offset, self.nominal, self.drop from a split dict with the held keys.
VADID_ALWAYS_INLINE bool read_placed(const PyDictObject* d, PyObject* (&out)[3]) noexcept {
    if (d->ma_keys != g_places.keys) return false;
    PyObject* const* v = internals::layout::split_values(d);
    if (v == nullptr) return false;
    out[0] = v[g_places.at[4]];
    out[1] = v[g_places.at[1]];
    out[2] = v[g_places.at[2]];
    return out[0] != nullptr && out[1] != nullptr && out[2] != nullptr;
}

}  // namespace split

// self.offset, self.nominal, self.drop from the instance dict, read without
// running host code; false unless all three are there. They are borrowed
// from the dict, which self holds and nothing changes before they are used.
VADID_NOINLINE bool read_call_fields_slow(Borrowed self, PyObject* (&out)[3]) noexcept;

VADID_ALWAYS_INLINE bool read_call_fields(Borrowed self, PyObject* (&out)[3]) noexcept {
    if (g_timecode.managed_dict) {
        const PyDictObject* d = internals::layout::managed_dict(self.get());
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
