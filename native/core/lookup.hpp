// Name lookup, as code of a module sees its module-level names.
//
// A name is looked up at the moment it is used: the module namespace, then
// the builtins. Python code does the same, and its interpreter keeps the
// answer beside the instruction until the namespace changes; so does this
// lookup, through the package's one watch (core/watch.hpp):
//
//   - A namespace is watched when its first function is made, by a module
//     that asks for it (`remember_lookups`). Every reported change to a name
//     moves that name's epoch on: the answer remembered for it is forgotten
//     at once, and the answers for other names stay.
//   - An answer is remembered only when looking it up again could not differ
//     in anything a host can see: it was found in the namespace itself (not
//     in the builtins), every key of the namespace is an exact str (a lookup
//     then compares no key by its own code), and no reported write to the
//     namespace is in flight (the watch's in-flight rule).
//   - Without a watcher (every id of the interpreter taken, another
//     interpreter), an answer is remembered while the namespace's version
//     tag stays as it was (every change that lands moves it): a change to
//     any name forgets every answer. In a build without the global
//     interpreter lock, and for a module that does not ask, every lookup is
//     made afresh.
//
// The remembered answer is one per name (Name::LookupSlot): the namespace it
// was found in, the name's epoch then, and the value, held (a strong
// reference), so that it stays alive whatever other code does to the watch.
#pragma once

#include <Python.h>

#include "core/inline.hpp"
#include "core/ref.hpp"

namespace vadid {

// A watched module namespace. Only lookup.cpp writes it.
struct Namespace {
    PyObject* dict = nullptr;  // strong reference, held for the process
    int watched = -1;          // its place among the watched dicts, or -1 (core/watch.hpp)
    const std::uint64_t* version = nullptr;  // unwatched: its version tag
    std::uint64_t scanned = 0;  // unwatched: the version at which its keys were all exact str
};

// Whether the functions made from now on remember their module-level
// lookups (a module asks before its body runs; off by default).
void remember_lookups(bool on) noexcept;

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
    if (slot.ns == ns && *slot.epoch_of == slot.epoch) [[likely]]
        return Ref::borrow(slot.value);
    return detail::lookup_and_remember(*ns, globals, builtins, name);
}

}  // namespace vadid
