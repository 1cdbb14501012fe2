// Knowing, without a lookup, that watched namespaces have not changed.
//
// A shortcut may skip a name lookup only while the lookup would still find
// what it found when the shortcut was decided on. Looking the name up on
// every call costs as much as the rest of a small call, so the namespaces
// (module dicts, the builtins) are watched instead: a change to a watched
// dict that may matter moves `epoch()` on, and a caller that remembers the
// epoch at which it last checked knows whether its answers still hold.
//
// A dict is watched either for some keys (`watch_key`: the names looked up
// in it, found or not) or for everything (`watch`). Adding, setting or
// deleting an exact-str key that is not among a dict's keys leaves the epoch
// as it is: the REPL sets `builtins._` after every statement. Any other
// change (a watched key, a key of another type, clearing, cloning, the dict
// going away, a dict watched for everything) moves it on. The watcher
// compares keys by identity, then by their text only when both are exact
// str: it runs no host code and makes no objects.
//
// The watch is only a shortcut. When it cannot be had (all dict-watcher ids
// of the interpreter are taken), or when other code has removed it from a
// watched dict, every check counts as stale and callers look the names up:
// the same answers, more slowly. What cannot be seen from here is another
// extension clearing this watcher's id (PyDict_ClearWatcher on an id it does
// not own); that is assumed not to happen.
//
// Reads the dicts' version tags, private to the interpreter: compiled only
// with the shortcuts (3.12 and 3.13, which keep one watcher bit per id in
// the low bits of the tag).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ref.hpp"

namespace vadid::timecode::shortcut {

// The keys a dict is watched for: an open-addressing set by str hash,
// at most half full. Strong references, kept for the process.
class KeySet {
  public:
    bool add(PyObject* key) noexcept;
    bool contains(PyObject* key, Py_hash_t hash) const noexcept;

  private:
    static constexpr std::size_t kSlots = 256;
    struct Slot {
        PyObject* key = nullptr;
        Py_hash_t hash = 0;
    };
    static bool same_text(PyObject* a, PyObject* b) noexcept;
    Slot slots_[kSlots] = {};
    std::size_t count_ = 0;
};

class DictWatch {
  public:
    // Starts watching `dict` for any change. Never fails: without a
    // watcher every check counts as stale from then on.
    static void watch(PyObject* dict) noexcept;

    // Starts watching `dict` for changes to `key` (an exact str). Keys
    // beyond the room kept per dict make it watched for everything.
    static void watch_key(PyObject* dict, PyObject* key) noexcept;

    // Moves on whenever a watched dict changes; never 0.
    static std::uint64_t epoch() noexcept { return epoch_; }

    // What answers taken now are stamped with: the epoch, or 0, which no
    // check matches, while some dict asked for is not watched. Watching
    // stops only when a dict is asked for, which moves the epoch on first.
    static std::uint64_t stamp() noexcept { return watching_ ? epoch_ : 0; }

    // Whether answers stamped `seen` still hold.
    static bool current(std::uint64_t seen) noexcept { return unmoved(seen) && still_watched(); }

    // Whether answers stamped `seen` that rest on the one watched dict
    // `dict` alone still hold: the same as `current` for them, with one
    // dict's watch to check instead of every one's.
    static bool current_for(std::uint64_t seen, PyObject* dict) noexcept {
        return unmoved(seen) && (tag_of(dict) >> watcher_ & 1) != 0;
    }

    // Whether some watcher (this one or another extension's) is on `dict`:
    // a change to it may then run code of that watcher.
    static bool watched_by_anyone(PyObject* dict) noexcept {
        return (tag_of(dict) & kWatcherBits) != 0;
    }

  private:
    static constexpr std::size_t kMaxDicts = 16;
    static constexpr std::uint64_t kWatcherBits = 0xff;  // DICT_MAX_WATCHERS ids
    static inline std::uint64_t epoch_ = 1;
    static inline bool watching_ = false;  // every dict asked for is watched
    static inline bool failed_ = false;    // some dict could not be watched
    static inline int watcher_ = -1;
    static inline PyObject* dicts_[kMaxDicts] = {};  // strong references, kept for the process
    // The version tags of the first kTagged dicts, read in place; the rest
    // point at a word with every bit set, so one pass of fixed length covers
    // them.
    static constexpr std::size_t kTagged = 8;
    static inline const std::uint64_t kAllBits = ~std::uint64_t{0};
    static inline const std::uint64_t* tags_[kTagged] = {
        &kAllBits, &kAllBits, &kAllBits, &kAllBits, &kAllBits, &kAllBits, &kAllBits, &kAllBits};
    static inline std::size_t count_ = 0;
    static inline bool every_key_[kMaxDicts] = {};  // any change counts
    static inline KeySet keys_[kMaxDicts] = {};

    static void give_up() noexcept {
        failed_ = true;
        watching_ = false;
    }
    static const std::uint64_t* tag_place(PyObject* dict) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return &reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
    }
    static std::uint64_t tag_of(PyObject* dict) noexcept { return *tag_place(dict); }
    static bool still_watched() noexcept;
    // No watched dict changed since `seen` (a stamp), while every one asked
    // for is watched.
    static bool unmoved(std::uint64_t seen) noexcept { return seen == epoch_; }
    // The place of `dict` among the watched, or -1 (after giving up).
    static int add(PyObject* dict) noexcept;
    static int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key,
                         PyObject*) noexcept;
};

inline bool KeySet::same_text(PyObject* a, PyObject* b) noexcept {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    const int kind = PyUnicode_KIND(a);
    return n == PyUnicode_GET_LENGTH(b) && kind == static_cast<int>(PyUnicode_KIND(b)) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                       static_cast<std::size_t>(n) * static_cast<std::size_t>(kind)) == 0;
}

inline bool KeySet::contains(PyObject* key, Py_hash_t hash) const noexcept {
    for (std::size_t i = static_cast<std::size_t>(hash);; ++i) {
        const Slot& s = slots_[i % kSlots];
        if (s.key == nullptr) return false;
        if (s.key == key || (s.hash == hash && same_text(s.key, key))) return true;
    }
}

inline bool KeySet::add(PyObject* key) noexcept {
    const Py_hash_t hash = PyObject_Hash(key);  // an exact str: cached, or computed
    if (hash == -1) {
        PyErr_Clear();
        return false;
    }
    if (contains(key, hash)) return true;
    if (count_ == kSlots / 2) return false;
    std::size_t i = static_cast<std::size_t>(hash);
    while (slots_[i % kSlots].key != nullptr) ++i;
    slots_[i % kSlots] = {Ref::borrow(key).release(), hash};
    ++count_;
    return true;
}

inline int DictWatch::add(PyObject* dict) noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        if (dicts_[i] == dict) return static_cast<int>(i);
    }
    if (failed_) return -1;
    if (count_ == kMaxDicts || !PyDict_Check(dict)) {
        give_up();
        return -1;
    }
    if (watcher_ < 0 && (watcher_ = PyDict_AddWatcher(on_change)) < 0) {
        PyErr_Clear();  // "no more dict watcher IDs available"
        give_up();
        return -1;
    }
    if (PyDict_Watch(watcher_, dict) < 0) {
        PyErr_Clear();
        give_up();
        return -1;
    }
    dicts_[count_] = Ref::borrow(dict).release();
    if (count_ < kTagged) tags_[count_] = tag_place(dict);
    watching_ = true;
    return static_cast<int>(count_++);
}

inline void DictWatch::watch(PyObject* dict) noexcept {
    ++epoch_;
    const int i = add(dict);
    if (i >= 0) every_key_[i] = true;
}

inline void DictWatch::watch_key(PyObject* dict, PyObject* key) noexcept {
    ++epoch_;
    const int i = add(dict);
    if (i >= 0 && (!PyUnicode_CheckExact(key) || !keys_[i].add(key))) every_key_[i] = true;
}

// Runs before the change lands. Only a change that may alter what some
// watched key resolves to, or what a lookup in the dict compares, counts.
inline int DictWatch::on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key,
                                PyObject*) noexcept {
    if ((event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED ||
         event == PyDict_EVENT_DELETED) &&
        key != nullptr && PyUnicode_CheckExact(key)) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (dicts_[i] != dict) continue;
            if (every_key_[i]) break;
            const Py_hash_t hash = PyObject_Hash(key);  // exact str: runs no host code
            if (hash != -1 && !keys_[i].contains(key, hash)) return 0;
            break;
        }
    }
    ++epoch_;
    return 0;
}

// Whether every watched dict still carries this watcher. PyDict_Unwatch by
// other code clears the watcher's bit in the dict's tag. (One pass without
// branches: this runs on every call that relies on the watch.)
inline bool DictWatch::still_watched() noexcept {
    std::uint64_t all = ~std::uint64_t{0};
    for (const std::uint64_t* tag : tags_) all &= *tag;
    for (std::size_t i = kTagged; i < count_; ++i) all &= tag_of(dicts_[i]);
    return (all >> watcher_ & 1) != 0;
}

}  // namespace vadid::timecode::shortcut
