// Knowing, without a lookup, that what a shortcut rests on has not changed.
//
// A shortcut rests on facts (guards.hpp): names resolving as they did, the
// standard library's functions and classes as imported. Each fact records
// what it rests on: the (dict, key) pairs along its lookups, the functions,
// the classes. The interpreter's watchers report every change to those
// before it lands: an event marks stale only the facts that rest on what it
// touched, and a stale fact is checked again alone, on the next call that
// asks for it. A busy process (other modules written, re's cache turning
// over, functions and classes made) touches nothing a fact rests on, and so
// costs a call nothing.
//
// A watcher runs before the write it reports lands. Host code that runs in
// between (another extension's watcher, called after ours) may ask for the
// fact: the check then sees the old state, which is right for that moment,
// but it is not kept. Each event leaves what the watched place is to hold
// once the write has landed (`expected`); a check counts only once every
// such write it rests on has landed, and until then the fact stays stale.
//
// A dict is watched for some keys, each an exact str: a change under
// another exact-str key costs one probe of the key table here (the REPL sets
// `builtins._` after every statement). A change that cannot be told by its
// key (a key of another type, clearing, cloning) makes every fact resting on
// the dict stale, and the next check looks at the dict's keys once: a
// lookup in a dict whose keys are not all exact str may compare with a key
// by its own code, so facts resting on such a dict fail until the key is
// gone.
//
// The watch is only a shortcut. When a watcher cannot be had (all ids of the
// interpreter are taken) the facts resting on it are never kept: every call
// checks them again, with the same answers, more slowly. Other code that
// clears or unwatches with this watcher's id (it would have to find the id
// first) is assumed not to exist.
//
// Reads no private field of the interpreter: the dict, function and type
// watcher APIs are public (3.12 and later).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ref.hpp"

namespace vadid::timecode::shortcut {

// The facts the shortcuts rest on.
enum Fact : int {
    kOwnNominalRate,    // the module's names resolve to its own functions
    kOwnIsDropCapable,  //
    kOwnDropCount,      //
    kOwnTcToFrames,     //
    kOwnFramesToTc,     //
    kStandardRe,        // `re` the standard module, its split the standard function
    kFractionClass,     // the standard Fraction class: float() and the getters
    kFractionNew,       // `Fraction` resolves to it, and Fraction(x) runs the standard code
    kTimecodeClass,     // the Timecode class as the module made it
    kFactCount
};
using FactSet = std::uint32_t;
constexpr FactSet fact_bit(Fact f) noexcept { return FactSet{1} << f; }

namespace facts {

enum class State : std::uint8_t {
    kStale,  // to be checked again before it is used
    kHolds,  // checked, and nothing it rests on has changed since
    kFails,  // checked and found broken, and nothing it rests on has changed since
};
inline State g_state[kFactCount] = {};

inline void mark_stale(FactSet set) noexcept {
    for (int f = 0; set != 0; ++f, set >>= 1) {
        if ((set & 1) != 0) g_state[f] = State::kStale;
    }
}

}  // namespace facts

// The watched (dict, key) pairs and the dicts they are in.
class DictWatch {
  public:
    static constexpr int kNone = -1;

    // Watches `dict` for changes under `key` on behalf of `facts`. Returns
    // the pair's entry, or kNone when the watch cannot be had (`key` not an
    // exact str, no watcher, no room): the facts are then never kept.
    static int watch_key(PyObject* dict, PyObject* key, FactSet facts) noexcept;

    // The place of `dict` among the watched, or kNone.
    static int dict_of_entry(int entry) noexcept { return entries_[entry].dict; }

    // Whether every write reported under the entry has landed; the report is
    // dropped once it has. Runs no host code (the dict's keys are exact str:
    // the caller has checked plain()).
    static bool landed(int entry) noexcept;

    // Whether a lookup in the watched dict `d` compares exact str keys only,
    // and every change reported on it that could not be told by its key has
    // landed (`settled`). Looks at the dict's keys once after such a change.
    static bool plain(int d, bool& settled) noexcept;

  private:
    static constexpr int kMaxDicts = 16;
    static constexpr int kSlots = 512;  // the key table: open addressing, at most half full

    struct Entry {
        PyObject* key = nullptr;  // strong reference, kept for the process
        Py_hash_t hash = 0;
        int dict = kNone;
        FactSet facts = 0;
        bool pending = false;          // a write reported, not yet seen landed
        PyObject* expected = nullptr;  // what the key is to hold then (nullptr: nothing)
    };
    // A change to a dict that could not be told by its key.
    enum class Unkeyed : std::uint8_t {
        kNone,
        kAdded,     // `key` (not an exact str) to be present
        kDeleted,   // `key` to be absent
        kModified,  // some key to hold `value`
        kCleared,   // the dict to be empty, or written since
        kBroken,    // never settles (cloned, deallocated)
    };
    struct Dict {
        PyObject* dict = nullptr;  // strong reference, kept for the process
        FactSet facts = 0;
        Py_ssize_t other_keys = 0;  // keys that are not exact str, as last counted
        Unkeyed unkeyed = Unkeyed::kNone;
        PyObject* key = nullptr;  // borrowed, compared by identity only
        PyObject* value = nullptr;
    };

    static inline int watcher_ = kNone;
    static inline bool failed_ = false;
    static Dict dicts_[kMaxDicts];
    static inline int dict_count_ = 0;
    static Entry entries_[kSlots];
    static inline int entry_count_ = 0;

    static bool same_text(PyObject* a, PyObject* b) noexcept;
    static int find(int d, PyObject* key, Py_hash_t hash) noexcept;
    static int add_dict(PyObject* dict) noexcept;
    static void count_keys(Dict& d) noexcept;
    static int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key,
                         PyObject* value) noexcept;
};

inline bool DictWatch::same_text(PyObject* a, PyObject* b) noexcept {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    const int kind = PyUnicode_KIND(a);
    return n == PyUnicode_GET_LENGTH(b) && kind == static_cast<int>(PyUnicode_KIND(b)) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                       static_cast<std::size_t>(n) * static_cast<std::size_t>(kind)) == 0;
}

inline int DictWatch::find(int d, PyObject* key, Py_hash_t hash) noexcept {
    for (auto i = static_cast<std::size_t>(hash) ^ static_cast<std::size_t>(d);; ++i) {
        const Entry& e = entries_[i % kSlots];
        if (e.key == nullptr) return kNone;
        if (e.dict == d && (e.key == key || (e.hash == hash && same_text(e.key, key)))) {
            return static_cast<int>(i % kSlots);
        }
    }
}

}  // namespace vadid::timecode::shortcut
