// Knowing, without a lookup, that watched namespaces have not changed.
//
// A fast path may run a function's own code directly only while the module
// still binds that name to that function. Looking the name up on every call
// costs as much as the rest of a small call, so the namespaces (module dicts)
// are watched instead: any change to a watched dict moves `epoch()` on, and a
// caller that remembers the epoch at which it last checked knows whether its
// answers still hold.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vadid {

class DictWatch {
  public:
    // Starts watching `dict`; false with the error set. Without dict
    // watchers (before 3.12) every check counts as stale.
    static bool watch(PyObject* dict) noexcept;

    // Moves on whenever a watched dict changes.
    static std::uint64_t epoch() noexcept { return epoch_; }

    // Whether answers taken at `seen` still hold.
    static bool current(std::uint64_t seen) noexcept { return supported_ && seen == epoch_; }

  private:
    static inline std::uint64_t epoch_ = 1;
    static inline bool supported_ = false;
    static inline int watcher_ = -1;
#if PY_VERSION_HEX >= 0x030C0000
    static int on_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
        ++epoch_;
        return 0;
    }
#endif
};

inline bool DictWatch::watch(PyObject* dict) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (watcher_ < 0 && (watcher_ = PyDict_AddWatcher(on_change)) < 0) return false;
    if (PyDict_Watch(watcher_, dict) < 0) return false;
    ++epoch_;
    supported_ = true;
    return true;
#else
    (void)dict;
    return true;
#endif
}

}  // namespace vadid
