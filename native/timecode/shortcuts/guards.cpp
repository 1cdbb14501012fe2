#include "timecode/shortcuts/guards.hpp"

#include <cstring>
#include <string_view>

namespace vadid::timecode::shortcut {

PyObject* item(PyObject* dict, PyObject* name) noexcept {
    PyObject* v = PyDict_GetItemWithError(dict, name);
    if (v == nullptr) PyErr_Clear();
    return v;
}

Ref type_dict(PyTypeObject* type) noexcept { return Ref::steal(PyType_GetDict(type)); }

/* ---- Watched dicts -------------------------------------------------------------- */

DictWatch::Dict DictWatch::dicts_[DictWatch::kMaxDicts] = {};
DictWatch::Entry DictWatch::entries_[DictWatch::kSlots] = {};

int DictWatch::add_dict(PyObject* dict) noexcept {
    for (int i = 0; i < dict_count_; ++i) {
        if (dicts_[i].dict == dict) return i;
    }
    if (failed_ || dict_count_ == kMaxDicts || !PyDict_Check(dict)) return kNone;
    if (watcher_ == kNone && (watcher_ = PyDict_AddWatcher(on_change)) < 0) {
        PyErr_Clear();  // "no more dict watcher IDs available"
        watcher_ = kNone;
        failed_ = true;
        return kNone;
    }
    if (PyDict_Watch(watcher_, dict) < 0) {
        PyErr_Clear();
        return kNone;
    }
    Dict& d = dicts_[dict_count_];
    d.dict = Ref::borrow(dict).release();
    count_keys(d);
    return dict_count_++;
}

// Counts the keys that are not exact str (no host code: the keys' types only).
void DictWatch::count_keys(Dict& d) noexcept {
    Py_ssize_t pos = 0, others = 0;
    PyObject *key, *value;
    while (PyDict_Next(d.dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) ++others;
    }
    d.other_keys = others;
}

int DictWatch::watch_key(PyObject* dict, PyObject* key, FactSet facts) noexcept {
    if (!PyUnicode_CheckExact(key)) return kNone;
    const int d = add_dict(dict);
    if (d == kNone) return kNone;
    const Py_hash_t hash = PyObject_Hash(key);  // an exact str: cached, or computed
    if (hash == -1) {
        PyErr_Clear();
        return kNone;
    }
    int e = find(d, key, hash);
    if (e == kNone) {
        if (entry_count_ == kSlots / 2) return kNone;
        auto i = static_cast<std::size_t>(hash) ^ static_cast<std::size_t>(d);
        while (entries_[i % kSlots].key != nullptr) ++i;
        e = static_cast<int>(i % kSlots);
        entries_[e] = {Ref::borrow(key).release(), hash, d, 0, false, nullptr};
        ++entry_count_;
    }
    entries_[e].facts |= facts;
    dicts_[d].facts |= facts;
    return e;
}

bool DictWatch::landed(int entry) noexcept {
    Entry& e = entries_[entry];
    if (!e.pending) return true;
    if (item(dicts_[e.dict].dict, e.key) != e.expected) return false;
    e.pending = false;
    return true;
}

bool DictWatch::plain(int index, bool& settled) noexcept {
    Dict& d = dicts_[index];
    if (d.unkeyed == Unkeyed::kNone) return d.other_keys == 0;
    if (d.unkeyed == Unkeyed::kBroken) return false;
    // After a change that could not be told by its key: the keys' types
    // once, and whether that change shows yet (by identity only).
    Py_ssize_t pos = 0, others = 0;
    PyObject *key, *value;
    bool key_seen = false, value_seen = false;
    while (PyDict_Next(d.dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) ++others;
        key_seen = key_seen || key == d.key;
        value_seen = value_seen || value == d.value;
    }
    bool shows = true;  // kCleared: the entries' own reports tell
    if (d.unkeyed == Unkeyed::kAdded) shows = key_seen;
    if (d.unkeyed == Unkeyed::kDeleted) shows = !key_seen;
    if (d.unkeyed == Unkeyed::kModified) shows = value_seen;
    if (shows) {
        d.unkeyed = Unkeyed::kNone;
        d.other_keys = others;
    } else {
        settled = false;
    }
    return others == 0;
}

// Runs before the change lands; runs no host code and makes no objects.
int DictWatch::on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key,
                         PyObject* value) noexcept {
    int index = kNone;
    for (int i = 0; i < dict_count_; ++i) {
        if (dicts_[i].dict == dict) index = i;
    }
    if (index == kNone) return 0;
    Dict& d = dicts_[index];
    const bool keyed = event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED ||
                       event == PyDict_EVENT_DELETED;
    if (keyed && key != nullptr && PyUnicode_CheckExact(key)) {
        const Py_hash_t hash = PyObject_Hash(key);  // exact str: runs no host code
        if (hash != -1) {
            const int e = find(index, key, hash);
            if (e == kNone) return 0;  // no fact looks this key up
            entries_[e].pending = true;
            entries_[e].expected = event == PyDict_EVENT_DELETED ? nullptr : value;
            facts::mark_stale(entries_[e].facts);
            return 0;
        }
        PyErr_Clear();  // (no memory to hash it): taken as a change of any key
    }
    if (d.unkeyed != Unkeyed::kBroken) {
        d.key = key;
        d.value = value;
        switch (event) {
            case PyDict_EVENT_ADDED:
                d.unkeyed = Unkeyed::kAdded;
                break;
            case PyDict_EVENT_DELETED:
                d.unkeyed = Unkeyed::kDeleted;
                break;
            case PyDict_EVENT_MODIFIED:
                d.unkeyed = Unkeyed::kModified;
                break;
            case PyDict_EVENT_CLEARED:
                d.unkeyed = Unkeyed::kCleared;
                for (Entry& e : entries_) {
                    if (e.key != nullptr && e.dict == index) {
                        e.pending = true;
                        e.expected = nullptr;
                    }
                }
                break;
            default:  // cloned, deallocated
                d.unkeyed = Unkeyed::kBroken;
                break;
        }
    }
    facts::mark_stale(d.facts);
    return 0;
}

/* ---- Facts ------------------------------------------------------------------ */

namespace facts {
namespace {

struct Resolution {
    int in_globals = DictWatch::kNone, in_builtins = DictWatch::kNone;  // watched entries
    Pinned globals, builtins, name, value;  // value empty: resolves to nothing
};

// `name` in `globals`, else in `builtins` (when given): the object found
// (borrowed), or nullptr for neither.
PyObject* resolve_now(PyObject* globals, PyObject* builtins, PyObject* name) noexcept {
    if (PyObject* v = item(globals, name)) return v;
    return builtins == nullptr ? nullptr : item(builtins, name);
}

// Fixed room per fact: a fact that would need more never holds.
constexpr int kMaxResolutions = 256;
constexpr int kMaxGuards = 8;
constexpr int kMaxDicts = 8;

struct Record {
    bool recorded = false;
    bool refused = false;
    bool keepable = true;  // every watch it needs could be had
    Resolution resolutions[kMaxResolutions];
    int resolution_count = 0;
    int dicts[kMaxDicts] = {};  // the watched dicts its resolutions read
    int dict_count = 0;
    FunctionGuard* functions[kMaxGuards] = {};
    int function_count = 0;
    TypeGuard* types[kMaxGuards] = {};
    int type_count = 0;
};
Record g_records[kFactCount];

void reads_dict(Record& r, int entry) noexcept {
    if (entry == DictWatch::kNone) {
        r.keepable = false;
        return;
    }
    const int d = DictWatch::dict_of_entry(entry);
    for (int i = 0; i < r.dict_count; ++i) {
        if (r.dicts[i] == d) return;
    }
    if (r.dict_count == kMaxDicts) {
        r.refused = true;
        return;
    }
    r.dicts[r.dict_count++] = d;
}

}  // namespace

void begin(Fact fact) noexcept {
    g_records[fact].recorded = true;
    g_state[fact] = State::kStale;
}

void refuse(Fact fact) noexcept {
    g_records[fact].refused = true;
    g_state[fact] = State::kStale;
}

void resolve(Fact fact, PyObject* globals, PyObject* builtins, PyObject* name) noexcept {
    Record& rec = g_records[fact];
    g_state[fact] = State::kStale;
    if (globals == nullptr || !PyDict_Check(globals) ||
        (builtins != nullptr && !PyDict_Check(builtins)) || !PyUnicode_CheckExact(name) ||
        rec.resolution_count == kMaxResolutions) {
        rec.refused = true;
        return;
    }
    Resolution& r = rec.resolutions[rec.resolution_count++];
    r.globals.set(Ref::borrow(globals));
    if (builtins != nullptr) r.builtins.set(Ref::borrow(builtins));
    r.name.set(Ref::borrow(name));
    if (PyObject* v = resolve_now(globals, builtins, name)) r.value.set(Ref::borrow(v));
    r.in_globals = DictWatch::watch_key(globals, name, fact_bit(fact));
    reads_dict(rec, r.in_globals);
    if (builtins != nullptr) {
        r.in_builtins = DictWatch::watch_key(builtins, name, fact_bit(fact));
        reads_dict(rec, r.in_builtins);
    }
}

namespace {

// Adds `guard` to one of a record's lists; a record out of room is refused.
template <class Guard>
void add_guard(Record& rec, Guard* (&list)[kMaxGuards], int& count, Guard* guard) noexcept {
    if (count == kMaxGuards) {
        rec.refused = true;
        return;
    }
    list[count++] = guard;
}

}  // namespace

void add_function(Fact fact, FunctionGuard* guard) noexcept {
    Record& rec = g_records[fact];
    add_guard(rec, rec.functions, rec.function_count, guard);
}

void add_type(Fact fact, TypeGuard* guard) noexcept {
    Record& rec = g_records[fact];
    add_guard(rec, rec.types, rec.type_count, guard);
}

void not_keepable(Fact fact) noexcept { g_records[fact].keepable = false; }

// Bounded by the fact's own size: its resolutions (two lookups each), its
// dicts' key checks and its guards. Runs no host code: every lookup
// is of an exact str in a dict whose keys are all exact str.
VADID_NOINLINE bool recheck(Fact fact) noexcept {
    Record& rec = g_records[fact];
    if (!rec.recorded || rec.refused) {
        g_state[fact] = State::kFails;
        return false;
    }
    bool settled = rec.keepable;
    bool ok = true;
    for (int i = 0; i < rec.dict_count; ++i) {
        if (!DictWatch::plain(rec.dicts[i], settled)) ok = false;
    }
    if (ok) {
        for (int i = 0; i < rec.resolution_count; ++i) {
            const Resolution& r = rec.resolutions[i];
            if ((r.in_globals != DictWatch::kNone && !DictWatch::landed(r.in_globals)) ||
                (r.in_builtins != DictWatch::kNone && !DictWatch::landed(r.in_builtins))) {
                settled = false;
            }
            if (resolve_now(r.globals.get(), r.builtins.get(), r.name.get()) != r.value.get()) {
                ok = false;
            }
        }
    }
    for (int i = 0; i < rec.function_count; ++i) {
        if (!rec.functions[i]->check(settled)) ok = false;
    }
    for (int i = 0; i < rec.type_count; ++i) {
        if (!rec.types[i]->check(settled)) ok = false;
    }
    if (settled) g_state[fact] = ok ? State::kHolds : State::kFails;
    return ok;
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

// The recorded functions and classes (held by their guards, which live as
// long as the process), and the watchers' ids.
constexpr int kMaxWatched = 32;
FunctionGuard* g_functions[kMaxWatched] = {};
int g_function_count = 0;
int g_function_watcher = -1;
TypeGuard* g_types[kMaxWatched] = {};
int g_type_count = 0;
int g_type_watcher = -1;

Name kBuiltinsKey{"__builtins__"};

}  // namespace

// Every function event of the interpreter comes here; only a change to what
// a guard compares, on a recorded function, counts. Runs no host code.
int FunctionGuard::on_event(PyFunction_WatchEvent event, PyFunctionObject* f,
                            PyObject* new_value) noexcept {
    if (event != PyFunction_EVENT_MODIFY_CODE && event != PyFunction_EVENT_MODIFY_DEFAULTS &&
        event != PyFunction_EVENT_MODIFY_KWDEFAULTS) {
        return 0;
    }
    for (int i = 0; i < g_function_count; ++i) {
        FunctionGuard* g = g_functions[i];
        if (g->fn_.get() != reinterpret_cast<PyObject*>(f)) continue;
        g->pending_ = true;
        g->pending_event_ = event;
        g->expected_ = new_value;
        facts::mark_stale(g->facts_);
    }
    return 0;
}

bool FunctionGuard::watch(FunctionGuard* guard) noexcept {
    if (g_function_watcher < 0) {
        g_function_watcher = PyFunction_AddWatcher(on_event);
        if (g_function_watcher < 0) {
            PyErr_Clear();  // every function-watcher id is taken
            g_function_watcher = -2;
        }
    }
    if (g_function_watcher < 0 || g_function_count == kMaxWatched) return false;
    g_functions[g_function_count++] = guard;
    return true;
}

bool FunctionGuard::record(PyObject* f, Fact fact, bool names) noexcept {
    if (f == nullptr || !PyFunction_Check(f)) {
        facts::refuse(fact);
        return false;
    }
    // Watched before its state is taken: no change can fall between.
    if (facts_ == 0 && !watch(this)) facts::not_keepable(fact);
    facts_ |= fact_bit(fact);
    facts::add_function(fact, this);
    fn_.set(Ref::borrow(f));
    code_.set(Ref::borrow(PyFunction_GET_CODE(f)));
    defaults_.set(Ref::borrow(PyFunction_GET_DEFAULTS(f)));
    kwdefaults_.set(Ref::borrow(PyFunction_GET_KW_DEFAULTS(f)));
    if (names) {
        // The builtins the function's code sees: its globals' __builtins__,
        // as the interpreter took them when the function was made.
        PyObject* globals = PyFunction_GET_GLOBALS(f);
        // Rebinding __builtins__ there would leave the function with the
        // builtins it was made with: the fact then no longer holds.
        facts::resolve(fact, globals, nullptr, kBuiltinsKey.get());
        PyObject* builtins = item(globals, kBuiltinsKey);
        if (builtins != nullptr && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
        if (builtins == nullptr || !PyDict_Check(builtins)) builtins = PyEval_GetBuiltins();
        resolve_names(fact, reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f)), globals,
                      builtins, 0);
    }
    return true;
}

bool FunctionGuard::check(bool& settled) noexcept {
    PyObject* f = fn_.get();
    if (f == nullptr) return false;
    if (pending_) {
        PyObject* now = pending_event_ == PyFunction_EVENT_MODIFY_CODE ? PyFunction_GET_CODE(f)
                        : pending_event_ == PyFunction_EVENT_MODIFY_DEFAULTS
                            ? PyFunction_GET_DEFAULTS(f)
                            : PyFunction_GET_KW_DEFAULTS(f);
        if (now == expected_) {
            pending_ = false;
        } else {
            settled = false;
        }
    }
    return PyFunction_GET_CODE(f) == code_.get() && PyFunction_GET_DEFAULTS(f) == defaults_.get() &&
           PyFunction_GET_KW_DEFAULTS(f) == kwdefaults_.get();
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

// A change to a watched class, or to one of its bases (the interpreter
// reports it for each subclass whose version tag is valid), before its
// version tag is cleared. Runs no host code.
int TypeGuard::on_modified(PyTypeObject* type) noexcept {
    for (int i = 0; i < g_type_count; ++i) {
        TypeGuard* g = g_types[i];
        if (g->type_ != type) continue;
        g->pending_ = true;
        facts::mark_stale(g->facts_);
    }
    return 0;
}

bool TypeGuard::watch(TypeGuard* guard) noexcept {
    if (g_type_watcher == -1) {
        g_type_watcher = PyType_AddWatcher(on_modified);
        if (g_type_watcher < 0) {
            PyErr_Clear();
            g_type_watcher = -2;
        }
    }
    if (g_type_watcher < 0 || g_type_count == kMaxWatched) return false;
    if (PyType_Watch(g_type_watcher, reinterpret_cast<PyObject*>(guard->type_)) < 0) {
        PyErr_Clear();
        return false;
    }
    g_types[g_type_count++] = guard;
    return true;
}

bool TypeGuard::record(PyTypeObject* type, Fact fact) noexcept {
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
    if (facts_ == 0 && !watch(this)) facts::not_keepable(fact);
    facts_ |= fact_bit(fact);
    facts::add_type(fact, this);
    return true;
}

bool TypeGuard::check(bool& settled) noexcept {
    if (type_ == nullptr) return false;
    // The interpreter clears a class's version tag after telling its
    // watchers (3.12: the valid-version flag; 3.13: the tag itself): while it
    // is still there, the change reported is in flight.
    if (pending_) {
#if PY_VERSION_HEX >= 0x030D0000
        // Without the tag's layout confirmed, the change is never known to
        // have landed: the fact is checked on every call.
        const bool in_flight =
            !internals::held(internals::kTypeVersionTag) || internals::type_tag(type_) != 0;
#else
        const bool in_flight = (PyType_GetFlags(type_) & Py_TPFLAGS_VALID_VERSION_TAG) != 0;
#endif
        if (in_flight) {
            settled = false;
        } else {
            pending_ = false;
        }
    }
    const bool same = Py_TYPE(type_) == metaclass_ && same_as_recorded();
    // The next change is reported only while the class has a version tag.
    if (!pending_ && !PyUnstable_Type_AssignVersionTag(type_)) settled = false;
    return same;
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

/* ---- The standard library's own functions --------------------------------------- */

namespace {

Name kNameKey{"__name__"};
Name kFileKey{"__file__"};
Name kFuncKey{"__func__"};
Name kFgetKey{"fget"};

// The text of an exact str, or empty (for anything else, or on failure).
std::string_view text_of(PyObject* s) noexcept {
    if (s == nullptr || !PyUnicode_CheckExact(s)) return {};
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(s, &n);
    if (text == nullptr) {
        PyErr_Clear();
        return {};
    }
    return {text, static_cast<std::size_t>(n)};
}

// attr(code, name), or empty (the error cleared).
Ref code_attribute(PyObject* code, const char* name) noexcept {
    Ref v = Ref::steal(PyObject_GetAttrString(code, name));
    if (!v) PyErr_Clear();
    return v;
}

// Whether `text` begins with `prefix` (string_view's own starts_with goes
// through substr, which links the library's exceptions in).
bool begins(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && std::string_view(text.data(), prefix.size()) == prefix;
}

// Whether `file` lies in the interpreter's standard library directory.
bool in_standard_library(std::string_view file) noexcept {
    PyObject* dir = PySys_GetObject("_stdlib_dir");  // borrowed; no error set
    const std::string_view d = text_of(dir);
    return !d.empty() && file.size() > d.size() + 1 && begins(file, d) &&
           (file[d.size()] == '/' || file[d.size()] == '\\');
}

// Whether `bound`, found in a class dict, binds `f`: itself, a staticmethod
// of it, or a property whose getter it is.
bool binds(PyObject* bound, PyObject* f) noexcept {
    if (bound == f) return true;
    const Name* inner = Py_IS_TYPE(bound, &PyStaticMethod_Type) ? &kFuncKey
                        : Py_IS_TYPE(bound, &PyProperty_Type)   ? &kFgetKey
                                                                : nullptr;
    if (inner == nullptr) return false;
    Ref v = Ref::steal(PyObject_GetAttr(bound, inner->get()));
    if (!v) PyErr_Clear();
    return v.get() == f;
}

}  // namespace

bool standard_function(PyObject* f, const char* module, const char* qualname) noexcept {
    if (f == nullptr || !PyFunction_Check(f)) return false;
    PyObject* code = PyFunction_GET_CODE(f);
    PyObject* globals = PyFunction_GET_GLOBALS(f);
    if (text_of(item(globals, kNameKey)) != module) return false;
    const std::string_view file = text_of(item(globals, kFileKey));
    Ref co_filename = code_attribute(code, "co_filename");
    Ref co_qualname = code_attribute(code, "co_qualname");
    // A module of the standard library is compiled from its file, or frozen
    // into the interpreter from it (abc, os): its code then names it so.
    const std::string_view code_file = text_of(co_filename.get());
    const std::string_view frozen_prefix = "<frozen ";
    const std::string_view name(module);
    const bool frozen =
        code_file.size() == frozen_prefix.size() + name.size() + 1 &&
        begins(code_file, frozen_prefix) && code_file.back() == '>' &&
        std::string_view(code_file.data() + frozen_prefix.size(), name.size()) == name;
    if (file.empty() || (code_file != file && !frozen) || !in_standard_library(file) ||
        text_of(co_qualname.get()) != qualname) {
        return false;
    }
    // Bound where its qualified name says.
    const std::string_view q(qualname);
    const std::size_t dot = q.find('.');
    if (dot == std::string_view::npos) return item(globals, co_qualname.get()) == f;
    if (q.find('.', dot + 1) != std::string_view::npos) return false;
    Ref class_name =
        Ref::steal(PyUnicode_FromStringAndSize(qualname, static_cast<Py_ssize_t>(dot)));
    Ref attr = Ref::steal(PyUnicode_FromString(qualname + dot + 1));
    if (!class_name || !attr) {
        PyErr_Clear();
        return false;
    }
    PyObject* cls = item(globals, class_name.get());
    if (cls == nullptr || !PyType_Check(cls)) return false;
    Ref dict = type_dict(reinterpret_cast<PyTypeObject*>(cls));
    PyObject* bound = dict ? item(dict.get(), attr.get()) : nullptr;
    return bound != nullptr && binds(bound, f);
}

/* ---- Abstract classes' caches -------------------------------------------------- */

namespace {

Name kAbcImpl{"_abc_impl"};

}  // namespace

bool AbcCacheGuard::record(PyTypeObject* abc, PyTypeObject* member) noexcept {
    Ref dict = type_dict(abc);
    PyObject* impl = dict ? item(dict.get(), kAbcImpl) : nullptr;
    if (impl == nullptr || !internals::held(internals::kAbcData) || !internals::is_abc_data(impl)) {
        return false;
    }
    impl_.set(Ref::borrow(impl));
    member_ref_.set(Ref::borrow(reinterpret_cast<PyObject*>(member)));
    member_ = reinterpret_cast<PyObject*>(member);
    return true;
}

PyObject* AbcCacheGuard::cache_set() const noexcept {
    PyObject* impl = impl_.get();
    if (impl == nullptr) return nullptr;
    if (!internals::held(internals::kSetTable) || !internals::held(internals::kWeakrefObject)) {
        return nullptr;
    }
    PyObject* set = internals::abc_cache(impl);
    return set != nullptr && PySet_CheckExact(set) ? set : nullptr;
}

// Every live entry of the table: a weak reference to `member` among them
// (dummies and empty entries are no weak references).
VADID_NOINLINE bool AbcCacheGuard::find(const setentry* table, Py_ssize_t mask) noexcept {
    for (Py_ssize_t i = 0; i <= mask; ++i) {
        if (holds_member(table[i].key)) {
            hint_table_ = table;
            hint_ = i;
            return true;
        }
    }
    return false;
}

}  // namespace vadid::timecode::shortcut
