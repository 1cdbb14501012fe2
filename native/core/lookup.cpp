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
        const std::uint64_t* version = watch::version_word(globals);
        if (watched == watch::kNone && version == nullptr) return nullptr;
        ns = {Ref::borrow(globals).release(), watched, version, 0};
        return &ns;
    }
    return nullptr;
}

namespace {

// Whether an answer found in `ns` may be kept, and where its epoch is: the
// name's entry in the watch, or (unwatched) the namespace's version tag.
const std::uint64_t* keepable(Namespace& ns, const Name& name) noexcept {
    if (ns.watched != watch::kNone) {
        if (!watch::plain(ns.watched)) return nullptr;
        const int e = watch::watch_key(ns.watched, name.get(), 0);
        return e == watch::kNone ? nullptr : &watch::entry(e).epoch;
    }
    if (*ns.version != ns.scanned) {
        if (!watch::exact_str_keys(ns.dict)) return nullptr;
        ns.scanned = *ns.version;
    }
    return ns.version;
}

}  // namespace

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
    const std::uint64_t* epoch_of = ns.dict == globals ? keepable(ns, name) : nullptr;
    const std::uint64_t epoch = epoch_of != nullptr ? *epoch_of : 0;
    PyObject* value = PyDict_GetItemWithError(globals, name.get());
    if (value == nullptr) return not_in_namespace(builtins, name);
    Ref found = Ref::borrow(value);
    if (epoch_of != nullptr) {
        Name::LookupSlot& slot = name.lookup_slot();
        // The answer replaced is released last: its release may run host code.
        Ref old = Ref::steal(std::exchange(slot.value, Ref::borrow(value).release()));
        slot.ns = &ns;
        slot.epoch_of = epoch_of;
        slot.epoch = epoch;
    }
    return found;
}

}  // namespace detail
}  // namespace vadid
