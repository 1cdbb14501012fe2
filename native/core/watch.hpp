// Knowing, without a lookup, that watched namespaces have not changed.
//
// A fast path may run a function's own code directly only while the module
// still binds that name to that function. Looking the name up on every call
// costs as much as the rest of a small call, so the namespaces (module dicts)
// are watched instead: any change to a watched dict moves `epoch()` on, and a
// caller that remembers the epoch at which it last checked knows whether its
// answers still hold.
//
// The watch is only a shortcut. When it cannot be had (all dict-watcher ids
// of the interpreter are taken, or there are no dict watchers before 3.12),
// or when other code has removed it from a watched dict, every check counts
// as stale and callers look the names up: the same answers, more slowly.
// What cannot be seen from here is another extension clearing this watcher's
// id (PyDict_ClearWatcher on an id it does not own); that is assumed not to
// happen.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace vadid {

class DictWatch {
  public:
    // Starts watching `dict`. Never fails: without a watcher every check
    // counts as stale from then on.
    static bool watch(PyObject* dict) noexcept;

    // Moves on whenever a watched dict changes.
    static std::uint64_t epoch() noexcept { return epoch_; }

    // Whether answers taken at `seen` still hold.
    static bool current(std::uint64_t seen) noexcept {
        return watching_ && seen == epoch_ && still_watched();
    }

  private:
    static constexpr std::size_t kMaxDicts = 16;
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
    static bool still_watched() noexcept;
#if PY_VERSION_HEX >= 0x030C0000
    static int on_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
        ++epoch_;
        return 0;
    }
#endif
};

inline bool DictWatch::watch(PyObject* dict) noexcept {
    ++epoch_;
#if PY_VERSION_HEX >= 0x030C0000
    if (failed_) return true;
    if (count_ == kMaxDicts || !PyDict_Check(dict)) {
        give_up();
        return true;
    }
    if (watcher_ < 0 && (watcher_ = PyDict_AddWatcher(on_change)) < 0) {
        PyErr_Clear();  // "no more dict watcher IDs available"
        give_up();
        return true;
    }
    if (PyDict_Watch(watcher_, dict) < 0) {
        PyErr_Clear();
        give_up();
        return true;
    }
    dicts_[count_++] = Py_NewRef(dict);
    watching_ = true;
#else
    (void)dict;
#endif
    return true;
}

// Whether every watched dict still carries this watcher. PyDict_Unwatch by
// other code clears the watcher's bit in the dict's tag, where 3.12 and 3.13
// keep one bit per watcher id; later versions are trusted without the check.
inline bool DictWatch::still_watched() noexcept {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const std::uint64_t bit = std::uint64_t{1} << watcher_;
    for (std::size_t i = 0; i < count_; ++i) {
        if ((reinterpret_cast<PyDictObject*>(dicts_[i])->ma_version_tag & bit) == 0) return false;
    }
#pragma GCC diagnostic pop
#endif
    return true;
}

}  // namespace vadid
