// Name lookup, as code of a module sees its module-level names.
//
// A name is looked up at the moment it is used: the module namespace, then
// the builtins. Python code does the same, and its interpreter keeps the
// answer beside the instruction until the namespace changes; so does this
// lookup, through the dict watcher API (public since 3.12):
//
//   - A namespace is watched once, when its first function is made. Every
//     change to it is reported before it lands, and moves the namespace's
//     epoch on: every answer remembered before it is forgotten at once.
//   - An answer is remembered only when looking it up again could not differ
//     in anything a host can see: it was found in the namespace itself (not
//     in the builtins), every key of the namespace is an exact str (a lookup
//     then compares no key by its own code), and every write reported so far
//     has landed. A watcher runs before its write: host code run in between
//     (another watcher's) sees the old value, which is right for that moment,
//     but that answer is not kept. Each report leaves what the key is to hold
//     once the write has landed, and remembering waits until it does.
//   - A namespace given a key of another type, cleared or copied into is
//     looked up afresh at every use from then on; so is every namespace when
//     no watcher can be had, and in a build without the global interpreter
//     lock.
//
// The remembered answer is one per name (Name::LookupSlot): the namespace it
// was found in, the epoch, the value (borrowed from the namespace, which
// holds it for as long as the epoch stays).
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/inline.hpp"
#include "core/ref.hpp"

namespace vadid {

// A watched module namespace. Only lookup.cpp writes it.
struct Namespace {
    std::uint64_t epoch = 0;   // moves on at every reported change
    PyObject* dict = nullptr;  // borrowed: the functions hold it
    bool plain = false;        // answers may be remembered
    static constexpr int kMaxPending = 4;
    struct Pending {
        PyObject* key;       // strong reference; an exact str
        PyObject* expected;  // what it is to hold, compared by identity; nullptr: absent
    };
    Pending pending[kMaxPending] = {};
    int pending_count = 0;
};

// Watches `globals` for the lookups of functions defined in it; the same
// record for the same dict. nullptr when it cannot be watched: lookups are
// then made afresh every time. Never fails (no error is left set).
Namespace* watch_namespace(PyObject* globals) noexcept;

// `name` as code of the module with namespace `globals` sees it at this
// moment: that namespace, then `builtins` (which may be null: none). NameError
// "name '...' is not defined" when it is in neither.
VADID_NOINLINE Ref lookup_name(PyObject* globals, PyObject* builtins, const Name& name) noexcept;

namespace detail {
// lookup_name, remembering the answer in `name`'s slot when it may be.
VADID_NOINLINE Ref lookup_and_remember(Namespace& ns, PyObject* globals, PyObject* builtins,
                                       const Name& name) noexcept;
}  // namespace detail

// lookup_name for a function whose namespace `ns` watches (or nullptr).
VADID_ALWAYS_INLINE Ref lookup_global(Namespace* ns, PyObject* globals, PyObject* builtins,
                                      const Name& name) noexcept {
    if (ns == nullptr) return lookup_name(globals, builtins, name);
    const Name::LookupSlot& slot = name.lookup_slot();
    if (slot.ns == ns && slot.epoch == ns->epoch) [[likely]] {
        return Ref::borrow(slot.value);
    }
    return detail::lookup_and_remember(*ns, globals, builtins, name);
}

}  // namespace vadid
