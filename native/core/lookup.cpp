// Name lookup: the module namespace, then the builtins; answers remembered
// while the namespace is unchanged (core/lookup.hpp).
#include "core/lookup.hpp"

namespace vadid {

namespace {

constexpr int kNoWatcher = -1;
constexpr int kMaxNamespaces = 8;

int g_watcher = kNoWatcher;
bool g_watcher_failed = false;
PyInterpreterState* g_interpreter = nullptr;  // the one the watcher id belongs to
Namespace g_namespaces[kMaxNamespaces];

Namespace* record_of(PyObject* dict) noexcept {
    for (Namespace& ns : g_namespaces) {
        if (ns.dict == dict) return &ns;
    }
    return nullptr;
}

void drop_pending(Namespace& ns, int i) noexcept {
    Ref key = Ref::steal(ns.pending[i].key);  // an exact str: releasing it runs no host code
    ns.pending[i] = ns.pending[--ns.pending_count];
}

// Answers are no longer remembered for `ns`; what it waited for is let go.
void make_unplain(Namespace& ns) noexcept {
    ns.plain = false;
    while (ns.pending_count > 0) drop_pending(ns, ns.pending_count - 1);
}

// Drops the reported writes of `ns` that have landed; whether none is left.
// Runs no host code: every key of the namespace is an exact str.
bool settle(Namespace& ns) noexcept {
    for (int i = ns.pending_count - 1; i >= 0; --i) {
        PyObject* now = PyDict_GetItemWithError(ns.dict, ns.pending[i].key);
        if (now == nullptr && PyErr_Occurred()) {
            PyErr_Clear();
            continue;
        }
        if (now == ns.pending[i].expected) drop_pending(ns, i);
    }
    return ns.pending_count == 0;
}

int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key,
              PyObject* new_value) noexcept {
    Namespace* ns = record_of(dict);
    if (ns == nullptr) return 0;
    ++ns->epoch;
    if (event == PyDict_EVENT_DEALLOCATED) {
        make_unplain(*ns);
        ns->dict = nullptr;
        return 0;
    }
    if (!ns->plain) return 0;
    switch (event) {
        case PyDict_EVENT_ADDED:
        case PyDict_EVENT_MODIFIED:
        case PyDict_EVENT_DELETED: {
            if (key == nullptr || !PyUnicode_CheckExact(key)) {
                make_unplain(*ns);
                return 0;
            }
            // A write reported before and not yet landed is one this write is
            // nested in (made by a watcher called after this one): under the
            // same key, the outer write lands last, so its value is the one
            // to wait for.
            settle(*ns);
            for (int i = 0; i < ns->pending_count; ++i) {
                if (PyUnicode_Compare(ns->pending[i].key, key) == 0) return 0;
            }
            if (ns->pending_count == Namespace::kMaxPending) {
                make_unplain(*ns);
                return 0;
            }
            ns->pending[ns->pending_count++] = {
                Ref::borrow(key).release(), event == PyDict_EVENT_DELETED ? nullptr : new_value};
            return 0;
        }
        default:  // cleared, or filled from another dict in one step
            make_unplain(*ns);
            return 0;
    }
}

bool all_keys_exact_str(PyObject* dict) noexcept {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
    }
    return true;
}

}  // namespace

Namespace* watch_namespace(PyObject* globals) noexcept {
#ifdef Py_GIL_DISABLED
    (void)globals;
    return nullptr;
#else
    if (globals == nullptr || !PyDict_CheckExact(globals)) return nullptr;
    // A watcher id is the interpreter's own: in another one, no watch.
    if (g_interpreter != nullptr && g_interpreter != PyInterpreterState_Get()) return nullptr;
    if (Namespace* ns = record_of(globals)) return ns;
    if (g_watcher == kNoWatcher) {
        if (g_watcher_failed) return nullptr;
        g_interpreter = PyInterpreterState_Get();
        g_watcher = PyDict_AddWatcher(on_change);
        if (g_watcher < 0) {
            PyErr_Clear();
            g_watcher = kNoWatcher;
            g_watcher_failed = true;
            return nullptr;
        }
    }
    Namespace* ns = record_of(nullptr);
    if (ns == nullptr) return nullptr;
    if (PyDict_Watch(g_watcher, globals) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    // A record used before (a module whose import failed) keeps its epoch
    // moving forward, so that no slot filled then can match again.
    ++ns->epoch;
    ns->dict = globals;
    ns->plain = all_keys_exact_str(globals);
    ns->pending_count = 0;
    return ns;
#endif
}

namespace {

// `name` after the namespace's lookup found nothing: its error, or the
// builtins' answer, or NameError.
Ref not_in_namespace(PyObject* builtins, const Name& name) noexcept {
    if (PyErr_Occurred()) return {};
    PyObject* value = builtins != nullptr ? PyDict_GetItemWithError(builtins, name.get()) : nullptr;
    if (value != nullptr) return Ref::borrow(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
    return {};
}

}  // namespace

Ref lookup_name(PyObject* globals, PyObject* builtins, const Name& name) noexcept {
    PyObject* value = PyDict_GetItemWithError(globals, name.get());
    if (value == nullptr) return not_in_namespace(builtins, name);
    return Ref::borrow(value);
}

namespace detail {

Ref lookup_and_remember(Namespace& ns, PyObject* globals, PyObject* builtins,
                        const Name& name) noexcept {
    PyObject* value = PyDict_GetItemWithError(globals, name.get());
    if (value == nullptr) return not_in_namespace(builtins, name);
    if (ns.plain && ns.dict == globals && settle(ns)) name.lookup_slot() = {&ns, ns.epoch, value};
    return Ref::borrow(value);
}

}  // namespace detail
}  // namespace vadid
