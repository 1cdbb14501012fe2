// Watches: knowing, without looking again, that what was read has not
// changed. One mechanism under everything the package remembers: the
// lookups' answers (core/lookup.hpp) and the timecode shortcuts' facts.
//
// A watched dict is heard through the dict watcher API (public since 3.12):
// the package takes one dict watcher id of the interpreter, the first time a
// dict is watched. Every report moves the epoch of the watched (dict, key)
// entries it may change: the entry of its key (an exact str), or every entry
// of the dict for a change that cannot be told by its key (a key of another
// type, a clear, a copy into it). A reported change under a key nothing
// watches costs one probe of the key table.
//
// The in-flight rule. A watcher runs before the change it reports lands, and
// host code may run in between (another extension's watcher, called after
// this one), which may read, write the same place again, and call the
// module. What is read then is right for that moment, but may not be kept:
// the write lands later, unreported. So an object whose changes are
// reported (a dict, a class) carries an `InFlight`: the reports not known to
// have landed, and the object's version when the last came. Every change
// that lands gives the object a new version (a dict's version tag, a
// class's version tag cleared), so
//   - when the object's version differs from the one the last report saw,
//     that report has landed: a write reported after it would have been
//     reported since, and one nested in it lands before it;
//   - a report that finds the last one's version unchanged is nested in it
//     (nothing has landed since), and the one it is nested in lands after
//     it; whether that one has landed when the version next moves cannot be
//     told, and it is taken to be in flight still.
// Nothing is kept while a report is in flight: a remembered answer is not
// stored, a fact is not kept and its gate refuses. Host watchers that write
// the place they are told about while it is being written can so leave it
// unsettled for good: answers are then the reference path's, never wrong.
//
// Keys that are not exact str: a lookup in a dict with such a key may
// compare with it by the key's own code, so a dict holding one is not plain
// and nothing resting on it is remembered; its keys are counted again once
// the change that could not be told by its key has landed, and it is plain
// again once such keys are gone.
//
// The watched dicts and keys are held (strong references) for the process:
// no memory an entry points to is freed while it is used. Other code that
// removes this watcher or its watches (it would have to find the id first)
// makes what rests on them stale: answers may then be stale, never unsafe.
//
// A dict's version tag is the one internal read here: the public
// `ma_version_tag` (deprecated since 3.12), its watcher bits masked off,
// confirmed at the first watch; elsewhere (another version, a build without
// the global interpreter lock) nothing is watched, and everything is looked
// up afresh.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/inline.hpp"

namespace vadid::watch {

// Reports not known to have landed on one object (the in-flight rule, above).
struct InFlight {
    std::uint64_t at = 0;     // the object's version when the last report came
    std::uint32_t depth = 0;  // reports not known to have landed

    // A change to the object is being reported; `now` is its version.
    void reported(std::uint64_t now) noexcept {
        if (depth > 0 && now != at) --depth;  // the last report has landed
        if (depth < UINT32_MAX) ++depth;
        at = now;
    }
    // Whether every report has landed, the object's version being `now`.
    bool landed(std::uint64_t now) noexcept {
        if (depth == 0) return true;
        if (now == at) return false;
        at = now;  // the innermost has landed; the next one lands later
        return --depth == 0;
    }
};

constexpr int kNone = -1;

// Marks given with a watched key, handed to the listener when a report may
// change it (the shortcuts' facts).
using Marks = std::uint64_t;
using Listener = void (*)(Marks marks) noexcept;
void set_listener(Listener listener) noexcept;

// Watches `dict` (an exact dict or a subclass's, of this interpreter);
// its place among the watched, or kNone when it cannot be watched (no
// watcher id, no room, no version tag to read). Never fails.
int watch_dict(PyObject* dict) noexcept;

// Watches `key` (an exact str) of the watched dict `d` for `marks`; the
// entry, or kNone (another key type, no room). Never fails.
int watch_key(int d, PyObject* key, Marks marks) noexcept;

// The watched dict `d` (borrowed: held for the process).
PyObject* dict_at(int d) noexcept;

// Whether every report on the watched dict `d` has landed.
bool settled(int d) noexcept;

// settled(d), and every key of the dict an exact str (counted again after a
// change that could not be told by its key). Runs no host code.
bool plain(int d) noexcept;

// Where a dict keeps its version tag, which every change that lands moves
// (watched or not), or nullptr where it is not read (see above).
const std::uint64_t* version_word(PyObject* dict) noexcept;

// Whether every key of `dict` is an exact str (reads the keys' types only).
bool exact_str_keys(PyObject* dict) noexcept;

// The epoch of an entry: moves on at every report that may change its key.
struct Entry {
    PyObject* key = nullptr;  // strong reference, held for the process
    Py_hash_t hash = 0;
    int dict = kNone;
    Marks marks = 0;
    std::uint64_t epoch = 1;
};
const Entry& entry(int e) noexcept;

}  // namespace vadid::watch
