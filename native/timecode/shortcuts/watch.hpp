// Knowing, without a lookup, that watched namespaces have not changed.
//
// A shortcut may skip a name lookup only while the lookup would still find
// what it found when the shortcut was decided on. Looking the name up on
// every call costs as much as the rest of a small call, so the namespaces
// (module dicts, the builtins) are watched instead: any change to a watched
// dict moves `epoch()` on, and a caller that remembers the epoch at which it
// last checked knows whether its answers still hold.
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

namespace vadid::timecode::shortcut {

class DictWatch {
  public:
    // Starts watching `dict` (once; a dict already watched is left as it
    // is). Never fails: without a watcher every check counts as stale from
    // then on.
    static void watch(PyObject* dict) noexcept;

    // Moves on whenever a watched dict changes.
    static std::uint64_t epoch() noexcept { return epoch_; }

    // Whether answers taken at `seen` still hold.
    static bool current(std::uint64_t seen) noexcept {
        return watching_ && seen == epoch_ && still_watched();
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
    static inline std::size_t count_ = 0;

    static void give_up() noexcept {
        failed_ = true;
        watching_ = false;
    }
    static std::uint64_t tag_of(PyObject* dict) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
    }
    static bool still_watched() noexcept;
    static int on_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
        ++epoch_;
        return 0;
    }
};

inline void DictWatch::watch(PyObject* dict) noexcept {
    ++epoch_;
    for (std::size_t i = 0; i < count_; ++i) {
        if (dicts_[i] == dict) return;
    }
    if (failed_) return;
    if (count_ == kMaxDicts || !PyDict_Check(dict)) {
        give_up();
        return;
    }
    if (watcher_ < 0 && (watcher_ = PyDict_AddWatcher(on_change)) < 0) {
        PyErr_Clear();  // "no more dict watcher IDs available"
        give_up();
        return;
    }
    if (PyDict_Watch(watcher_, dict) < 0) {
        PyErr_Clear();
        give_up();
        return;
    }
    dicts_[count_++] = Py_NewRef(dict);
    watching_ = true;
}

// Whether every watched dict still carries this watcher. PyDict_Unwatch by
// other code clears the watcher's bit in the dict's tag. (One pass without
// branches: this runs on every call that relies on the watch.)
inline bool DictWatch::still_watched() noexcept {
    std::uint64_t all = ~std::uint64_t{0};
    for (std::size_t i = 0; i < count_; ++i) all &= tag_of(dicts_[i]);
    return (all >> watcher_ & 1) != 0;
}

}  // namespace vadid::timecode::shortcut
