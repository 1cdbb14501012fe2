// Name lookup: the module namespace, then the builtins; answers remembered
// while the name is unchanged (core/lookup.hpp).
#include "core/lookup.hpp"

#include <utility>

#include "core/watch.hpp"

namespace vadid {

namespace {

constexpr int kMaxNamespaces = 8;

bool g_remember = false;
Namespace g_namespaces[kMaxNamespaces];

}  // namespace

void remember_lookups(bool on) noexcept { g_remember = on; }

Namespace* watch_namespace(PyObject* globals) noexcept {
    if (!g_remember || globals == nullptr || !PyDict_CheckExact(globals)) return nullptr;
    for (Namespace& ns : g_namespaces) {
        if (ns.dict == globals) return &ns;
    }
    for (Namespace& ns : g_namespaces) {
        if (ns.dict != nullptr) continue;
        const int watched = watch::watch_dict(globals);
        if (watched == watch::kNone) return nullptr;
        ns = {globals, watched};
        return &ns;
    }
    return nullptr;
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
    // Whether the answer may be kept, decided before the lookup (which runs
    // no host code when it may).
    const bool keep = ns.dict == globals && watch::plain(ns.watched);
    PyObject* value = PyDict_GetItemWithError(globals, name.get());
    if (value == nullptr) return not_in_namespace(builtins, name);
    Ref found = Ref::borrow(value);
    const int e = keep ? watch::watch_key(ns.watched, name.get(), 0) : watch::kNone;
    if (e != watch::kNone) {
        Name::LookupSlot& slot = name.lookup_slot();
        // The answer replaced is released last: its release may run host code.
        Ref old = Ref::steal(std::exchange(slot.value, Ref::borrow(value).release()));
        slot.ns = &ns;
        slot.epoch_of = &watch::entry(e).epoch;
        slot.epoch = watch::entry(e).epoch;
    }
    return found;
}

}  // namespace detail
}  // namespace vadid
