#include "timecode/shortcuts/guards.hpp"

#include <cstring>

namespace vadid::timecode::shortcut {

PyObject* item(PyObject* dict, PyObject* name) noexcept {
    PyObject* v = PyDict_GetItemWithError(dict, name);
    if (v == nullptr) PyErr_Clear();
    return v;
}

Ref type_dict(PyTypeObject* type) noexcept { return Ref::steal(PyType_GetDict(type)); }

/* ---- Facts ------------------------------------------------------------------ */

namespace facts {
namespace {

// `name` in `globals`, else in `builtins`: the object found (borrowed), or
// nullptr for neither.
PyObject* resolve_now(PyObject* globals, PyObject* builtins, PyObject* name) noexcept {
    if (PyObject* v = item(globals, name)) return v;
    return builtins == nullptr ? nullptr : item(builtins, name);
}

struct Resolution {
    Fact fact;
    Pinned globals, builtins, name, value;  // value empty: resolves to nothing
};

struct Check {
    Fact fact;
    bool (*check)() noexcept;
};

// Fixed room: a fact that would need more never holds.
constexpr int kMaxResolutions = 512;
constexpr int kMaxChecks = 8;
Resolution g_resolutions[kMaxResolutions];
int g_resolution_count = 0;
Check g_checks[kMaxChecks];
int g_check_count = 0;
bool g_recorded[kFactCount] = {};
constexpr int kMaxNamespaces = 16;
PyObject* g_namespaces[kMaxNamespaces] = {};  // borrowed: the resolutions hold them
int g_namespace_count = 0;

bool add_namespace(PyObject* dict) noexcept {
    for (int i = 0; i < g_namespace_count; ++i) {
        if (g_namespaces[i] == dict) return true;
    }
    if (g_namespace_count == kMaxNamespaces) return false;
    g_namespaces[g_namespace_count++] = dict;
    return true;
}

// Every key of every namespace a resolution reads is an exact str: looking
// a name up there compares no host object.
bool plain_keys() noexcept {
    for (int i = 0; i < g_namespace_count; ++i) {
        PyObject* dict = g_namespaces[i];
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return false;
        }
    }
    return true;
}

}  // namespace

State g_state;

void begin(Fact fact) noexcept { g_recorded[fact] = true; }
void refuse(Fact fact) noexcept { g_recorded[fact] = false; }

void resolve(Fact fact, PyObject* globals, PyObject* builtins, PyObject* name) noexcept {
    if (globals == nullptr || !PyDict_Check(globals) ||
        (builtins != nullptr && !PyDict_Check(builtins)) || !PyUnicode_CheckExact(name) ||
        g_resolution_count == kMaxResolutions) {
        refuse(fact);
        return;
    }
    Resolution& r = g_resolutions[g_resolution_count++];
    r.fact = fact;
    r.globals.set(Ref::borrow(globals));
    if (builtins != nullptr) r.builtins.set(Ref::borrow(builtins));
    r.name.set(Ref::borrow(name));
    if (PyObject* v = resolve_now(globals, builtins, name)) r.value.set(Ref::borrow(v));
    if (!add_namespace(globals) || (builtins != nullptr && !add_namespace(builtins))) {
        refuse(fact);
        return;
    }
    DictWatch::watch_key(globals, name);
    if (builtins != nullptr) DictWatch::watch_key(builtins, name);
}

void check_with(Fact fact, bool (*check)() noexcept) noexcept {
    if (g_check_count == kMaxChecks) {
        refuse(fact);
        return;
    }
    g_checks[g_check_count++] = {fact, check};
}

VADID_NOINLINE const State& recheck() noexcept {
    g_state.epoch = DictWatch::stamp();
    const bool plain = plain_keys();
    // A fact's one namespace, until a second one shows (kMany).
    PyObject* const kMany = Py_None;
    PyObject* sole[kFactCount] = {};
    const auto rests_on = [&](Fact fact, PyObject* ns) {
        if (sole[fact] == nullptr) sole[fact] = ns;
        if (sole[fact] != ns) sole[fact] = kMany;
    };
    for (int f = 0; f < kFactCount; ++f) {
        g_state.holds[f] = plain && g_recorded[f];
        g_state.sole_namespace[f] = nullptr;
    }
    if (!plain) return g_state;
    for (int i = 0; i < g_resolution_count; ++i) {
        const Resolution& r = g_resolutions[i];
        if (!g_state.holds[r.fact]) continue;
        PyObject* in_globals = item(r.globals.get(), r.name.get());
        PyObject* found = in_globals != nullptr || r.builtins.get() == nullptr
                              ? in_globals
                              : item(r.builtins.get(), r.name.get());
        if (found != r.value.get()) {
            g_state.holds[r.fact] = false;
            continue;
        }
        // A name found in the module's namespace does not depend on the builtins.
        rests_on(r.fact, r.globals.get());
        if (in_globals == nullptr && r.builtins.get() != nullptr)
            rests_on(r.fact, r.builtins.get());
    }
    for (int i = 0; i < g_check_count; ++i) {
        rests_on(g_checks[i].fact, kMany);
        if (g_state.holds[g_checks[i].fact] && !g_checks[i].check()) {
            g_state.holds[g_checks[i].fact] = false;
        }
    }
    for (int f = 0; f < kFactCount; ++f) {
        if (g_state.holds[f] && sole[f] != kMany) g_state.sole_namespace[f] = sole[f];
    }
    // A check that changed a watched dict (none should) leaves the epoch
    // moved: the next call checks again.
    return g_state;
}

}  // namespace facts

/* ---- Python functions ------------------------------------------------------- */

namespace {

// Every name `code` and the code objects among its constants read.
void resolve_names(Fact fact, PyCodeObject* code, PyObject* globals, PyObject* builtins,
                   int depth) noexcept {
    Ref names = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(code), "co_names"));
    Ref consts =
        names ? Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(code), "co_consts"))
              : Ref();
    if (!names || !consts || !PyTuple_Check(names.get()) || !PyTuple_Check(consts.get())) {
        PyErr_Clear();
        facts::refuse(fact);
        return;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.get()); ++i) {
        facts::resolve(fact, globals, builtins, PyTuple_GET_ITEM(names.get(), i));
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts.get()); ++i) {
        PyObject* c = PyTuple_GET_ITEM(consts.get(), i);
        if (PyCode_Check(c)) {
            if (depth > 4) {
                facts::refuse(fact);
                return;
            }
            resolve_names(fact, reinterpret_cast<PyCodeObject*>(c), globals, builtins, depth + 1);
        }
    }
}

}  // namespace

namespace {

// The recorded functions (held by their guards), and the watcher's state.
constexpr int kMaxWatchedFunctions = 32;
PyObject* g_watched_functions[kMaxWatchedFunctions] = {};
int g_watched_function_count = 0;
int g_function_watcher = -1;
bool g_function_watch_failed = false;

}  // namespace

bool FunctionGuard::untouched_ = false;

// Every function event of the interpreter comes here; only a change to what
// a guard compares, on a recorded function, counts. Runs no host code.
int FunctionGuard::on_event(PyFunction_WatchEvent event, PyFunctionObject* f, PyObject*) noexcept {
    if (event != PyFunction_EVENT_MODIFY_CODE && event != PyFunction_EVENT_MODIFY_DEFAULTS &&
        event != PyFunction_EVENT_MODIFY_KWDEFAULTS) {
        return 0;
    }
    for (int i = 0; i < g_watched_function_count; ++i) {
        if (g_watched_functions[i] == reinterpret_cast<PyObject*>(f)) untouched_ = false;
    }
    return 0;
}

// Watches `f` from now on; after a failure nothing is watched any more.
bool FunctionGuard::watch(PyObject* f) noexcept {
    if (g_function_watch_failed) return false;
    if (g_function_watcher < 0) {
        g_function_watcher = PyFunction_AddWatcher(on_event);
        if (g_function_watcher < 0) {
            PyErr_Clear();  // every function-watcher id is taken
        } else {
            untouched_ = true;
        }
    }
    if (g_function_watcher < 0 || g_watched_function_count == kMaxWatchedFunctions) {
        g_function_watch_failed = true;
        untouched_ = false;
        return false;
    }
    g_watched_functions[g_watched_function_count++] = f;
    return true;
}

bool FunctionGuard::record(PyObject* f, Fact fact) noexcept {
    if (f == nullptr || !PyFunction_Check(f)) {
        facts::refuse(fact);
        return false;
    }
    // Watched before its state is taken: no change can fall between.
    watch(f);
    fn_.set(Ref::borrow(f));
    code_.set(Ref::borrow(PyFunction_GET_CODE(f)));
    defaults_.set(Ref::borrow(PyFunction_GET_DEFAULTS(f)));
    kwdefaults_.set(Ref::borrow(PyFunction_GET_KW_DEFAULTS(f)));
    PyObject* builtins = reinterpret_cast<PyFunctionObject*>(f)->func_builtins;
    resolve_names(fact, reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f)),
                  PyFunction_GET_GLOBALS(f), builtins, 0);
    return true;
}

/* ---- Classes ---------------------------------------------------------------- */

TypeSlots TypeSlots::of(PyTypeObject* t) noexcept {
    TypeSlots s;
    s.tp_new = t->tp_new;
    s.tp_init = t->tp_init;
    s.tp_alloc = t->tp_alloc;
    s.tp_call = t->tp_call;
    s.tp_vectorcall = t->tp_vectorcall;
    s.tp_getattro = t->tp_getattro;
    s.tp_setattro = t->tp_setattro;
    s.tp_descr_get = t->tp_descr_get;
    s.tp_richcompare = t->tp_richcompare;
    if (const PyNumberMethods* nb = t->tp_as_number) {
        s.nb_float = nb->nb_float;
        s.nb_int = nb->nb_int;
        s.nb_index = nb->nb_index;
        s.nb_bool = nb->nb_bool;
    }
    return s;
}

bool TypeGuard::record(PyTypeObject* type) noexcept {
    type_ = type;
    metaclass_ = Py_TYPE(type);
    ref_.set(Ref::borrow(reinterpret_cast<PyObject*>(type)));
    mro_.set(Ref::borrow(type->tp_mro));
    const Py_ssize_t n = type->tp_mro == nullptr ? 0 : PyTuple_GET_SIZE(type->tp_mro);
    Ref dicts = Ref::steal(PyTuple_New(n));
    if (!dicts) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(type->tp_mro, i));
        Ref snapshot;
        if (PyType_HasFeature(base, Py_TPFLAGS_IMMUTABLETYPE)) {
            snapshot = Ref::borrow(Py_None);  // cannot change
        } else {
            Ref dict = type_dict(base);
            snapshot = dict ? Ref::steal(PyDict_Copy(dict.get())) : Ref();
            if (!snapshot) return false;
        }
        PyTuple_SET_ITEM(dicts.get(), i, snapshot.release());
    }
    dicts_.set(std::move(dicts));
    slots_ = TypeSlots::of(type);
    tag_ = PyUnstable_Type_AssignVersionTag(type) ? type->tp_version_tag : 0;
    return true;
}

VADID_NOINLINE bool TypeGuard::recheck(unsigned tag) noexcept {
    if (tag != 0 && tag == failed_tag_) return false;
    const unsigned now = PyUnstable_Type_AssignVersionTag(type_) ? type_->tp_version_tag : 0;
    if (same_as_recorded()) {
        tag_ = now;
        return true;
    }
    failed_tag_ = now;
    return false;
}

bool TypeGuard::same_as_recorded() const noexcept {
    if (type_->tp_mro != mro_.get() || !(TypeSlots::of(type_) == slots_)) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(mro_.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* snapshot = PyTuple_GET_ITEM(dicts_.get(), i);
        if (snapshot == Py_None) continue;
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro_.get(), i));
        Ref dict = type_dict(base);
        if (!dict || PyDict_GET_SIZE(dict.get()) != PyDict_GET_SIZE(snapshot)) return false;
        // Keys of another type than exact str would be compared by their
        // own code; such a dict counts as changed.
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict.get(), &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return false;
        }
        pos = 0;
        while (PyDict_Next(snapshot, &pos, &key, &value)) {
            if (item(dict.get(), key) != value) return false;
        }
    }
    return true;
}

/* ---- Abstract classes' caches -------------------------------------------------- */

namespace {

// _abc._abc_data as Modules/_abc.c lays it out (3.12, 3.13): the registry
// and the two caches, sets of weak references, each made when first needed.
struct AbcData {
    PyObject ob_base;
    PyObject* registry;
    PyObject* cache;
    PyObject* negative_cache;
    unsigned long long negative_cache_version;
};

bool is_abc_data(PyObject* impl) noexcept {
    const PyTypeObject* t = Py_TYPE(impl);
    return std::strcmp(t->tp_name, "_abc._abc_data") == 0 &&
           t->tp_basicsize == static_cast<Py_ssize_t>(sizeof(AbcData)) && t->tp_itemsize == 0;
}

Name kAbcImpl{"_abc_impl"};

}  // namespace

bool AbcCacheGuard::record(PyTypeObject* abc, PyTypeObject* member) noexcept {
    Ref dict = type_dict(abc);
    PyObject* impl = dict ? item(dict.get(), kAbcImpl) : nullptr;
    if (impl == nullptr || !is_abc_data(impl)) return false;
    impl_.set(Ref::borrow(impl));
    member_ref_.set(Ref::borrow(reinterpret_cast<PyObject*>(member)));
    member_ = reinterpret_cast<PyObject*>(member);
    return true;
}

PyObject* AbcCacheGuard::cache_set() const noexcept {
    PyObject* impl = impl_.get();
    if (impl == nullptr) return nullptr;
    PyObject* set = reinterpret_cast<AbcData*>(impl)->cache;
    return set != nullptr && PySet_CheckExact(set) ? set : nullptr;
}

// Every live entry of the table: a weak reference to `member` among them
// (dummies and empty entries are no weak references).
VADID_NOINLINE bool AbcCacheGuard::find(const PySetObject* s) noexcept {
    for (Py_ssize_t i = 0; i <= s->mask; ++i) {
        if (holds_member(s->table[i].key)) {
            hint_table_ = s->table;
            hint_ = i;
            return true;
        }
    }
    return false;
}

}  // namespace vadid::timecode::shortcut
