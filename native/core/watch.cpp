// Watched dicts and keys, and the in-flight rule (core/watch.hpp).
#include "core/watch.hpp"

#include <cstddef>
#include <cstring>

#include "core/ref.hpp"

namespace vadid::watch {

namespace {

#if !defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000
constexpr bool kHaveVersion = true;
// Below the version proper: the watchers' bits (3.13: and a count of the
// watched dict's mutations).
constexpr std::uint64_t kLowBits = PY_VERSION_HEX >= 0x030D0000 ? 0xFFF : 0xFF;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
const std::uint64_t* tag_of(PyObject* dict) noexcept {
    return &reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#else
constexpr bool kHaveVersion = false;
constexpr std::uint64_t kLowBits = 0;
const std::uint64_t* tag_of(PyObject*) noexcept { return nullptr; }
#endif

std::uint64_t version_of(PyObject* dict) noexcept {
    const std::uint64_t* tag = tag_of(dict);
    return tag == nullptr ? 0 : *tag & ~kLowBits;
}

// Whether the version tag moves as read here: on a dict made for the
// purpose, a write gives it a new version. Checked once.
bool versions_move() noexcept {
    static int known = -1;
    if (known < 0) {
        known = 0;
        Ref probe = Ref::steal(PyDict_New());
        Ref value = Ref::steal(PyLong_FromLong(7));
        if (kHaveVersion && probe && value) {
            const std::uint64_t before = version_of(probe.get());
            known = PyDict_SetItemString(probe.get(), "probe", value.get()) == 0 &&
                    version_of(probe.get()) != before;
        }
        PyErr_Clear();
    }
    return known == 1;
}

constexpr int kMaxDicts = 16;
constexpr int kSlots = 1024;  // the key table: open addressing, at most half full

struct Dict {
    PyObject* dict = nullptr;  // strong reference, held for the process
    InFlight flight;
    Py_ssize_t other_keys = 0;  // keys that are not exact str, as last counted
    bool recount = false;       // a change not told by its key: count once landed
    Marks marks = 0;            // every mark given with its keys
};

int g_watcher = kNone;
bool g_failed = false;
PyInterpreterState* g_interpreter = nullptr;
Listener g_listener = nullptr;
Dict g_dicts[kMaxDicts];
int g_dict_count = 0;
Entry g_entries[kSlots];
int g_entry_count = 0;

bool same_text(PyObject* a, PyObject* b) noexcept {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    const int kind = PyUnicode_KIND(a);
    return n == PyUnicode_GET_LENGTH(b) && kind == static_cast<int>(PyUnicode_KIND(b)) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                       static_cast<std::size_t>(n) * static_cast<std::size_t>(kind)) == 0;
}

std::size_t start_of(int d, Py_hash_t hash) noexcept {
    return static_cast<std::size_t>(hash) ^ static_cast<std::size_t>(d);
}

int find(int d, PyObject* key, Py_hash_t hash) noexcept {
    for (std::size_t i = start_of(d, hash);; ++i) {
        const Entry& e = g_entries[i % kSlots];
        if (e.key == nullptr) return kNone;
        if (e.dict == d && (e.key == key || (e.hash == hash && same_text(e.key, key)))) {
            return static_cast<int>(i % kSlots);
        }
    }
}

// Counts the keys that are not exact str (the keys' types only: no host code).
Py_ssize_t other_keys(PyObject* dict) noexcept {
    Py_ssize_t pos = 0, others = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) ++others;
    }
    return others;
}

void tell(Marks marks) noexcept {
    if (marks != 0 && g_listener != nullptr) g_listener(marks);
}

// Runs before the change lands; runs no host code and makes no objects.
int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) noexcept {
    int d = kNone;
    for (int i = 0; i < g_dict_count; ++i) {
        if (g_dicts[i].dict == dict) d = i;
    }
    if (d == kNone) return 0;
    Dict& w = g_dicts[d];
    w.flight.reported(version_of(dict));
    const bool keyed = event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED ||
                       event == PyDict_EVENT_DELETED;
    if (keyed && key != nullptr && PyUnicode_CheckExact(key)) {
        const Py_hash_t hash = PyObject_Hash(key);  // an exact str: runs no host code
        if (hash != -1) {
            const int e = find(d, key, hash);
            if (e != kNone) {
                ++g_entries[e].epoch;
                tell(g_entries[e].marks);
            }
            return 0;
        }
        PyErr_Clear();  // (no memory to hash it): taken as a change of any key
    }
    // Not told by its key: every entry of the dict may change.
    w.recount = true;
    for (Entry& e : g_entries) {
        if (e.key != nullptr && e.dict == d) ++e.epoch;
    }
    tell(w.marks);
    return 0;
}

// Whether a dict's version tag moves as read here, and watching a dict
// leaves its version as it is.
bool version_confirmed() noexcept {
    if (!versions_move()) return false;
    Ref probe = Ref::steal(PyDict_New());
    Ref value = Ref::steal(PyLong_FromLong(7));
    if (!probe || !value) return false;
    const std::uint64_t before = version_of(probe.get());
    if (PyDict_Watch(g_watcher, probe.get()) < 0) return false;
    const std::uint64_t watched = version_of(probe.get());
    const bool moved = PyDict_SetItemString(probe.get(), "probe", value.get()) == 0 &&
                       version_of(probe.get()) != watched;
    PyDict_Unwatch(g_watcher, probe.get());
    return before == watched && moved;
}

bool have_watcher() noexcept {
#ifdef Py_GIL_DISABLED
    return false;
#else
    if (g_watcher != kNone) return PyInterpreterState_Get() == g_interpreter;
    if (g_failed) return false;
    g_failed = true;
    g_interpreter = PyInterpreterState_Get();
    g_watcher = PyDict_AddWatcher(on_change);
    if (g_watcher < 0) {
        PyErr_Clear();  // "no more dict watcher IDs available"
        g_watcher = kNone;
        return false;
    }
    if (!version_confirmed()) {
        PyErr_Clear();
        PyDict_ClearWatcher(g_watcher);
        PyErr_Clear();
        g_watcher = kNone;
        return false;
    }
    g_failed = false;
    return true;
#endif
}

}  // namespace

void set_listener(Listener listener) noexcept { g_listener = listener; }

const std::uint64_t* version_word(PyObject* dict) noexcept {
#ifdef Py_GIL_DISABLED
    (void)dict;
    return nullptr;
#else
    return dict != nullptr && PyDict_Check(dict) && versions_move() ? tag_of(dict) : nullptr;
#endif
}

bool exact_str_keys(PyObject* dict) noexcept { return other_keys(dict) == 0; }

int watch_dict(PyObject* dict) noexcept {
    if (dict == nullptr || !PyDict_Check(dict)) return kNone;
    for (int i = 0; i < g_dict_count; ++i) {
        if (g_dicts[i].dict == dict) return i;
    }
    if (g_dict_count == kMaxDicts || !have_watcher()) return kNone;
    if (PyDict_Watch(g_watcher, dict) < 0) {
        PyErr_Clear();
        return kNone;
    }
    Dict& w = g_dicts[g_dict_count];
    w.dict = Ref::borrow(dict).release();
    w.other_keys = other_keys(dict);
    // Watched by another watcher too (the interpreter's own, 3.13's ids 0
    // and 1, run no host code): host code may be running in a report of a
    // write to it at this moment (the module imported by a host watcher),
    // which lands unheard. It is taken to be in flight until the version
    // moves.
    if (const std::uint64_t* tag = tag_of(dict)) {
        const std::uint64_t own = std::uint64_t{1} << g_watcher;
        const std::uint64_t interpreters = PY_VERSION_HEX >= 0x030D0000 ? 0x3 : 0;
        if ((*tag & 0xFF & ~own & ~interpreters) != 0) w.flight.reported(version_of(dict));
    }
    return g_dict_count++;
}

int watch_key(int d, PyObject* key, Marks marks) noexcept {
    if (d == kNone || key == nullptr || !PyUnicode_CheckExact(key)) return kNone;
    const Py_hash_t hash = PyObject_Hash(key);  // an exact str: cached, or computed
    if (hash == -1) {
        PyErr_Clear();
        return kNone;
    }
    int e = find(d, key, hash);
    if (e == kNone) {
        if (g_entry_count == kSlots / 2) return kNone;
        std::size_t i = start_of(d, hash);
        while (g_entries[i % kSlots].key != nullptr) ++i;
        e = static_cast<int>(i % kSlots);
        g_entries[e] = {Ref::borrow(key).release(), hash, d, 0, 1};
        ++g_entry_count;
    }
    g_entries[e].marks |= marks;
    g_dicts[d].marks |= marks;
    return e;
}

PyObject* dict_at(int d) noexcept { return g_dicts[d].dict; }

const Entry& entry(int e) noexcept { return g_entries[e]; }

bool settled(int d) noexcept {
    Dict& w = g_dicts[d];
    return w.flight.landed(version_of(w.dict));
}

bool plain(int d) noexcept {
    Dict& w = g_dicts[d];
    if (!w.flight.landed(version_of(w.dict))) return false;
    if (w.recount) {
        w.other_keys = other_keys(w.dict);
        w.recount = false;
    }
    return w.other_keys == 0;
}

}  // namespace vadid::watch
