// The interpreter's internals the shortcuts read: every private layout or
// field, and the few private or unstable functions, each under one name,
// with the versions whose sources it was written from and checked on.
//
// Each is confirmed when the module is imported, against the generic API on
// an object made for the purpose (confirm()): a layout is read where the
// generic API has just put a known value, or the generic API reads back
// what the layout has written. One that fails is off for the process, and so
// are only the shortcuts resting on it: their code asks held(...) and takes
// the generic path without it. A version not listed here has none of them.
//
// Each outcome is raised as the audit event "vadid.timecode.internal" with
// the internal's name and whether its check held; an audit hook that raises
// on it refuses that internal, which is then off as if its check had failed
// (the hook's exception is cleared, and the import goes on).
//
//   name              what is read (and written)                        checked on
//   compact_int       PyUnstable_Long_IsCompact / _CompactValue (unstable  3.12, 3.13
//                     API: lv_tag and the first digit)
//   int_digits        an int's lv_tag (sign, digit count above              3.12, 3.13
//                     _PyLong_NON_SIZE_BITS) and ob_digit[] of PyLong_SHIFT
//                     bits, beyond one digit
//   int_from_bytes    _PyLong_FromByteArray (private function), an int of   3.12
//                     its bytes; 3.13 has the public
//                     PyLong_FromUnsignedNativeBytes instead
//   shared_keys       PyHeapTypeObject.ht_cached_keys, a class's shared     3.12, 3.13
//                     keys; the PyDictKeysObject head (dk_refcnt, written to
//                     hold the keys; dk_log2_index_bytes; dk_nentries) and
//                     its entries after the index table
//   split_values      PyDictObject.ma_keys / ma_values: a split dict's      3.12, 3.13
//                     values, at the places of its keys (3.13: after a word
//                     of sizes and flags)
//   managed_dict      the word three before an instance of a class with     3.12, 3.13
//                     Py_TPFLAGS_MANAGED_DICT: its dict once made (3.12:
//                     before that its values, tagged with the low bit; 3.13:
//                     null)
//   fresh_values      an instance's own values before its dict is made,     3.12, 3.13
//                     read and written with their insertion order (3.12: the
//                     order below the values; 3.13: inline values after the
//                     object's head, Py_TPFLAGS_INLINE_VALUES)
//   member_slots      PyMemberDescrObject.d_member of a __slots__ slot      3.12, 3.13
//                     (type, flags, offset), the slot read and written at
//                     its offset
//   abc_data          _abc._abc_data (Modules/_abc.c): registry, cache,     3.12, 3.13
//                     negative cache, negative cache version
//   set_table         PySetObject's table and mask, setentry.key            3.12, 3.13
//   weakref_object    PyWeakReference.wr_object                             3.12, 3.13
//   type_version_tag  PyTypeObject.tp_version_tag, with                     3.12, 3.13
//                     PyUnstable_Type_AssignVersionTag: a change to the
//                     class moves it
//   unchecked_digits  (public) int() of up to kernel::kMaxLongDigits        3.12, 3.13
//                     digits never meets its limit on digits:
//                     PyLong_GetInfo()'s str_digits_check_threshold
//
// Not read, the public API doing the same job instead:
//   the characters of a compact ASCII str     PyUnicode_1BYTE_DATA / PyUnicode_DATA
//   an instance's dict slot (_PyObject_GetDictPtr)   PyObject_GenericGetDict
//   a function's builtins (func_builtins)     the function's __builtins__
//   a code object's argument counts           its co_argcount, co_kwonlyargcount
//   a builtin's name (m_ml->ml_name)          its __name__
//   a class attribute along the MRO (_PyType_Lookup)  lookup(): each class's
//                                             dict (PyType_GetDict) along tp_mro
//
// Read in the shared layer, not here: a dict's version tag (the public,
// deprecated ma_version_tag), which core/watch.hpp reads for its in-flight
// rule and confirms itself.
//
// A free-threaded build (Py_GIL_DISABLED) has other layouts and no GIL to
// read them under: it is built without the shortcuts (CMakeLists.txt).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "core/inline.hpp"

#if defined(Py_GIL_DISABLED)
#error "the timecode shortcuts read layouts of the interpreter with a GIL: build reference-only"
#endif

#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000
#define VADID_INTERNALS 312
#elif PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030E0000
#define VADID_INTERNALS 313
#else
#define VADID_INTERNALS 0  // an unknown version: no internal is read
#endif

namespace vadid::timecode::shortcut::internals {

enum Internal {
    kCompactInt,
    kIntDigits,
    kIntFromBytes,
    kSharedKeys,
    kSplitValues,
    kManagedDict,
    kFreshValues,
    kMemberSlots,
    kAbcData,
    kSetTable,
    kWeakrefObject,
    kTypeVersionTag,
    kUncheckedDigits,
    kInternalCount
};

// The names above, as the audit event gives them.
extern const char* const kNames[kInternalCount];

// Whether `internal` was confirmed (false before confirm() and for good
// after a failed check).
extern bool g_held[kInternalCount];
VADID_ALWAYS_INLINE bool held(Internal internal) noexcept { return g_held[internal]; }

// Checks every internal of this version; never fails (a check that meets an
// error counts as failed, and the error is cleared). Runs once, before the
// shortcuts record anything.
void confirm() noexcept;

/* ---- Ints --------------------------------------------------------------------- */

// &PyLong_Type while compact_int holds, else nullptr: the type of the ints
// whose value compact() reads (one comparison asks both).
extern PyTypeObject* g_compact_int_type;

// The value of a compact int (held(kCompactInt), an exact int).
VADID_ALWAYS_INLINE bool compact(PyObject* o, std::int64_t& value) noexcept {
    auto* v = reinterpret_cast<PyLongObject*>(o);
    if (!PyUnstable_Long_IsCompact(v)) return false;
    value = static_cast<std::int64_t>(PyUnstable_Long_CompactValue(v));
    return true;
}

// An exact int beyond one digit (held(kIntDigits)): its sign, and its
// digits, least significant first, PyLong_SHIFT bits each.
struct Digits {
    bool negative;
    const digit* digits;
    std::size_t count;
};
#if VADID_INTERNALS
VADID_ALWAYS_INLINE Digits digits_of(PyObject* o) noexcept {
    const auto* v = reinterpret_cast<const PyLongObject*>(o);
    const std::uintptr_t tag = v->long_value.lv_tag;
    return {(tag & 3) == 2, v->long_value.ob_digit,
            static_cast<std::size_t>(tag >> _PyLong_NON_SIZE_BITS)};
}
#endif

/* ---- Instance dicts ------------------------------------------------------------
 * An instance's attributes live in a split dict: its keys object is shared by
 * the instances of the class and only ever grows (a key keeps its place), its
 * values sit in an array beside it at the same places.
 */
namespace layout {

#if VADID_INTERNALS
// The head of a PyDictKeysObject.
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
#if VADID_INTERNALS >= 313
inline constexpr std::size_t kValuesAt = sizeof(void*);
#else
inline constexpr std::size_t kValuesAt = 0;
#endif

// The class's shared keys (held(kSharedKeys)).
VADID_ALWAYS_INLINE PyDictKeysObject* shared_keys(PyTypeObject* type) noexcept {
    return reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
}

// The entries of a split keys object, and how many there are.
VADID_ALWAYS_INLINE const Entry* entries_of(const PyDictKeysObject* k, Py_ssize_t& count) noexcept {
    const auto* keys = reinterpret_cast<const KeysHead*>(k);
    count = keys->nentries;
    const char* indices = reinterpret_cast<const char*>(keys) + sizeof(KeysHead);
    return reinterpret_cast<const Entry*>(indices + (std::size_t{1} << keys->log2_index_bytes));
}

// The keys object's reference count, which a holder of the keys adds to.
VADID_ALWAYS_INLINE Py_ssize_t& keys_refcnt(PyDictKeysObject* k) noexcept {
    return reinterpret_cast<KeysHead*>(k)->refcnt;
}

// A split dict's values (held(kSplitValues)), or nullptr for a combined dict.
VADID_ALWAYS_INLINE PyObject* const* split_values(const PyDictObject* d) noexcept {
    if (d->ma_values == nullptr) return nullptr;
    return reinterpret_cast<PyObject* const*>(reinterpret_cast<const char*>(d->ma_values) +
                                              kValuesAt);
}

// The managed dict of `obj`, an instance of a class with one, once made
// (held(kManagedDict)).
VADID_ALWAYS_INLINE const PyDictObject* managed_dict(PyObject* obj) noexcept {
    const auto word = reinterpret_cast<const std::uintptr_t*>(obj)[-3];
    return (word & 1) != 0 ? nullptr : reinterpret_cast<const PyDictObject*>(word);
}

// A fresh instance's own values, not yet in a dict and empty, with room for
// `needed` places (3.12 sizes them for every place the shared keys can take)
// and for `fields` more in its insertion order (held(kFreshValues)).
struct FreshValues {
    PyObject** values = nullptr;  // nullptr: not fresh, or no room
    std::uint8_t* order_size = nullptr;
    std::uint8_t* order = nullptr;
};
VADID_ALWAYS_INLINE FreshValues fresh_values(PyObject* obj, Py_ssize_t needed,
                                             int fields) noexcept {
    FreshValues out;
#if VADID_INTERNALS >= 313
    // The values follow the object's head while they are its own and no dict
    // was made: capacity, size, embedded, valid, the values, then the
    // insertion order, one byte per value.
    struct InlineHead {
        std::uint8_t capacity, size, embedded, valid;
    };
    (void)fields;
    if (!PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_INLINE_VALUES) ||
        managed_dict(obj) != nullptr) {
        return out;
    }
    auto* head = reinterpret_cast<InlineHead*>(reinterpret_cast<char*>(obj) + sizeof(PyObject));
    if (!head->valid || head->size != 0 || needed > head->capacity) return out;
    auto** values = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(head) + sizeof(void*));
    out.order_size = &head->size;
    out.order = reinterpret_cast<std::uint8_t*>(values + head->capacity);
    out.values = values;
#else
    // 3.12: the word three before the object holds the values' address minus
    // one; before the values, the insertion order grows down from the byte
    // below the size byte, which is below the prefix size byte.
    (void)needed;
    const auto word = reinterpret_cast<const std::uintptr_t*>(obj)[-3];
    if ((word & 1) == 0) return out;
    auto* values = reinterpret_cast<PyObject**>(word + 1);
    auto* bytes = reinterpret_cast<std::uint8_t*>(values);
    if (bytes[-2] != 0 || fields + 2 > bytes[-1]) return out;
    out.order_size = bytes - 2;
    out.order = bytes - 2;
    out.values = values;
#endif
    return out;
}

// Records place `at` as the next in the insertion order of fresh values.
VADID_ALWAYS_INLINE void add_to_order(const FreshValues& v, Py_ssize_t at) noexcept {
    const int size = *v.order_size;
#if VADID_INTERNALS >= 313
    v.order[size] = static_cast<std::uint8_t>(at);
#else
    v.order[-(size + 1)] = static_cast<std::uint8_t>(at);
#endif
    *v.order_size = static_cast<std::uint8_t>(size + 1);
}
#endif  // VADID_INTERNALS

}  // namespace layout

/* ---- Slots, abstract classes, sets, weak references, types ----------------------- */

// The offset of a writable object slot that `descr`, a member descriptor of
// a __slots__ entry, stands for (held(kMemberSlots)); false for any other.
bool member_slot(PyObject* descr, Py_ssize_t& offset) noexcept;

// The object slot at `offset` of `obj`.
VADID_ALWAYS_INLINE PyObject*& slot_at(PyObject* obj, Py_ssize_t offset) noexcept {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}

namespace layout {

#if VADID_INTERNALS
// _abc._abc_data as Modules/_abc.c lays it out: the registry and the two
// caches, sets of weak references, each made when first needed.
struct AbcData {
    PyObject ob_base;
    PyObject* registry;
    PyObject* cache;
    PyObject* negative_cache;
    unsigned long long negative_cache_version;
};
#endif

}  // namespace layout

// Whether `impl` is an _abc._abc_data of the layout above (held(kAbcData)).
bool is_abc_data(PyObject* impl) noexcept;

#if VADID_INTERNALS
// The positive cache of an _abc._abc_data (held(kAbcData)): a set, or nullptr.
VADID_ALWAYS_INLINE PyObject* abc_cache(PyObject* impl) noexcept {
    return reinterpret_cast<layout::AbcData*>(impl)->cache;
}

// A set's table and its mask (held(kSetTable)): entries 0 to mask, each key
// an element, a dummy or null.
VADID_ALWAYS_INLINE const setentry* set_table(PyObject* set, Py_ssize_t& mask) noexcept {
    const auto* s = reinterpret_cast<const PySetObject*>(set);
    mask = s->mask;
    return s->table;
}

// What a weak reference refers to (held(kWeakrefObject)); Py_None once dead.
VADID_ALWAYS_INLINE PyObject* weakref_object(PyObject* ref) noexcept {
    return reinterpret_cast<PyWeakReference*>(ref)->wr_object;
}

// A class's version tag (held(kTypeVersionTag)): 0, or a value that moves
// on whenever the class or a base changes.
VADID_ALWAYS_INLINE unsigned type_tag(PyTypeObject* type) noexcept { return type->tp_version_tag; }
#endif

/* ---- Public API in place of private functions ------------------------------------ */

// `name` along the MRO of `type`, borrowed, as _PyType_Lookup finds it, from
// each class's dict in turn; nullptr when missing (an error is cleared).
PyObject* lookup(PyTypeObject* type, PyObject* name) noexcept;

// The builtins a Python function runs with (its __builtins__), or nullptr.
PyObject* function_builtins(PyObject* function) noexcept;

// An int of `count` bytes, least significant first, unsigned.
PyObject* int_of_bytes(const unsigned char* bytes, std::size_t count) noexcept;

}  // namespace vadid::timecode::shortcut::internals
