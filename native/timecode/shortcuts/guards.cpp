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

/* ---- Facts ------------------------------------------------------------------ */

namespace facts {
namespace {

struct Resolution {
    Pinned name;
    PyObject* value = nullptr;  // held for the process; nullptr: resolves to nothing
    Rederive rederive = nullptr;
    int globals = watch::kNone, builtins = watch::kNone;  // watched dicts (builtins: maybe none)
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
    TypeGuard* types[kMaxGuards] = {};
    int type_count = 0;
};
Record g_records[kFactCount];

// Adds `key` of `dict` to what `r` reads: the watched dict's place, or kNone
// when it cannot be watched (the fact is then never kept).
int reads(Record& r, Fact fact, PyObject* dict, PyObject* key) noexcept {
    const int d = watch::watch_dict(dict);
    if (d == watch::kNone || watch::watch_key(d, key, fact_bit(fact)) == watch::kNone) {
        r.keepable = false;
        return d;
    }
    for (int i = 0; i < r.dict_count; ++i) {
        if (r.dicts[i] == d) return d;
    }
    if (r.dict_count == kMaxDicts) {
        r.refused = true;
        return d;
    }
    r.dicts[r.dict_count++] = d;
    return d;
}

void on_report(watch::Marks marks) noexcept { mark_stale(static_cast<FactSet>(marks)); }

}  // namespace

void begin(Fact fact) noexcept {
    watch::set_listener(on_report);
    g_records[fact].recorded = true;
    g_state[fact] = State::kStale;
}

void refuse(Fact fact) noexcept {
    g_records[fact].refused = true;
    g_state[fact] = State::kStale;
}

void resolve(Fact fact, PyObject* globals, PyObject* builtins, PyObject* name,
             Rederive rederive) noexcept {
    Record& rec = g_records[fact];
    g_state[fact] = State::kStale;
    if (globals == nullptr || !PyDict_Check(globals) ||
        (builtins != nullptr && !PyDict_Check(builtins)) || !PyUnicode_CheckExact(name) ||
        rec.resolution_count == kMaxResolutions) {
        rec.refused = true;
        return;
    }
    Resolution& r = rec.resolutions[rec.resolution_count++];
    r.name.set(Ref::borrow(name));
    if (PyObject* v = resolve_now(globals, builtins, name)) r.value = Ref::borrow(v).release();
    r.rederive = rederive;
    r.globals = reads(rec, fact, globals, name);
    if (builtins != nullptr) r.builtins = reads(rec, fact, builtins, name);
    if (r.globals == watch::kNone || (builtins != nullptr && r.builtins == watch::kNone)) {
        rec.refused = true;  // what it would read again is not held
    }
}

void add_type(Fact fact, TypeGuard* guard) noexcept {
    Record& rec = g_records[fact];
    if (rec.type_count == kMaxGuards) {
        rec.refused = true;
        return;
    }
    rec.types[rec.type_count++] = guard;
}

// Refuses at once what cannot be kept, and while a report on what the fact
// rests on is in flight; otherwise bounded by the fact's own size: its
// resolutions (two lookups each) and its classes. Runs no host code: every
// lookup is of an exact str in a dict whose keys are all exact str.
VADID_NOINLINE bool recheck(Fact fact) noexcept {
    Record& rec = g_records[fact];
    if (!rec.recorded || rec.refused || !rec.keepable) {
        g_state[fact] = State::kFails;
        return false;
    }
    for (int i = 0; i < rec.dict_count; ++i) {
        if (!watch::settled(rec.dicts[i])) return false;  // stays stale
    }
    bool ok = true, settled = true, keepable = true;
    for (int i = 0; i < rec.type_count; ++i) {
        if (!rec.types[i]->check(settled, keepable)) ok = false;
    }
    if (!keepable) {
        g_state[fact] = State::kFails;  // no later change could be heard
        return false;
    }
    if (!settled) return false;
    // A dict with a key of another type is read only where a lookup reaches
    // it: the builtins, for a name the namespace lacks.
    for (int i = 0; ok && i < rec.resolution_count; ++i) {
        Resolution& r = rec.resolutions[i];
        if (!watch::plain(r.globals)) {
            ok = false;
            break;
        }
        PyObject* v = item(watch::dict_at(r.globals), r.name.get());
        if (v == nullptr && r.builtins != watch::kNone) {
            if (!watch::plain(r.builtins)) {
                ok = false;
                break;
            }
            v = item(watch::dict_at(r.builtins), r.name.get());
        }
        if (v == r.value) continue;
        if (v != nullptr && r.value != nullptr && r.rederive != nullptr && r.rederive(v)) {
            r.value =
                Ref::borrow(v).release();  // the one replaced stays held (no release mid-check)
            continue;
        }
        ok = false;
    }
    g_state[fact] = ok ? State::kHolds : State::kFails;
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

// The recorded classes (held by their guards, which live as long as the
// process), and the type watcher's id.
constexpr int kMaxWatched = 32;
TypeGuard* g_types[kMaxWatched] = {};
int g_type_count = 0;
int g_type_watcher = -1;

Name kBuiltinsAttr{"__builtins__"};

}  // namespace

void FunctionGuard::take(PyObject* f) noexcept {
    fn_ = Ref::borrow(f).release();
    code_ = Ref::borrow(PyFunction_GET_CODE(f)).release();
    defaults_ = Ref::borrow(PyFunction_GET_DEFAULTS(f)).release();
    kwdefaults_ = Ref::borrow(PyFunction_GET_KW_DEFAULTS(f)).release();
}

void FunctionGuard::rebind(PyObject* f) noexcept { take(f); }

bool FunctionGuard::record(PyObject* f, Fact fact, bool names) noexcept {
    if (f == nullptr || !PyFunction_Check(f)) {
        facts::refuse(fact);
        return false;
    }
    take(f);
    if (names) {
        // The builtins the function's code sees: its own (`__builtins__`, as
        // the interpreter took them when the function was made), whatever
        // its globals' `__builtins__` is now.
        Ref builtins = Ref::steal(PyObject_GetAttr(f, kBuiltinsAttr.get()));
        if (!builtins || !PyDict_Check(builtins.get())) {
            PyErr_Clear();
            facts::refuse(fact);
            return true;
        }
        resolve_names(fact, reinterpret_cast<PyCodeObject*>(code_), PyFunction_GET_GLOBALS(f),
                      builtins.get(), 0);
    }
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

// A change to a watched class, or to one of its bases (the interpreter
// reports it for each subclass whose version tag is valid), before its
// version tag is cleared. Runs no host code.
int TypeGuard::on_modified(PyTypeObject* type) noexcept {
    for (int i = 0; i < g_type_count; ++i) {
        TypeGuard* g = g_types[i];
        if (g->type_ != type) continue;
        g->flight_.reported(internals::type_tag(type));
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
    PyTypeObject* type = guard->type_;
    if (PyType_Watch(g_type_watcher, reinterpret_cast<PyObject*>(type)) < 0) {
        PyErr_Clear();
        return false;
    }
    // Watched by another watcher too: host code may be running in a report
    // of a change to it at this moment, which lands unheard (core/watch.hpp).
    if ((type->tp_watched & ~(1u << g_type_watcher)) != 0 && internals::type_tag(type) != 0) {
        guard->flight_.reported(internals::type_tag(type));
    }
    g_types[g_type_count++] = guard;
    return true;
}

namespace {

// What a class dict holds under a name it lacks, in a guard's record.
Pinned g_absent;

}  // namespace

bool TypeGuard::record(PyTypeObject* type, Fact fact, std::span<const Name* const> names) noexcept {
    if (!g_absent.get()) {
        Ref absent =
            Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
        if (!absent) return false;
        g_absent.set(std::move(absent));
    }
    type_ = type;
    metaclass_ = Py_TYPE(type);
    ref_.set(Ref::borrow(reinterpret_cast<PyObject*>(type)));
    mro_.set(Ref::borrow(type->tp_mro));
    names_ = names;
    const Py_ssize_t n = type->tp_mro == nullptr ? 0 : PyTuple_GET_SIZE(type->tp_mro);
    const auto count = static_cast<Py_ssize_t>(names.size());
    Ref seen = Ref::steal(PyTuple_New(n * count));
    if (!seen) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref dict = type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(type->tp_mro, i)));
        if (!dict) return false;
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* v = item(dict.get(), names[static_cast<std::size_t>(k)]->get());
            PyTuple_SET_ITEM(seen.get(), i * count + k,
                             Ref::borrow(v != nullptr ? v : g_absent.get()).release());
        }
    }
    seen_.set(std::move(seen));
    slots_ = TypeSlots::of(type);
    if (facts_ == 0) watched_ = internals::held(internals::kTypeVersionTag) && watch(this);
    facts_ |= fact_bit(fact);
    facts::add_type(fact, this);
    return true;
}

bool TypeGuard::check(bool& settled, bool& keepable) noexcept {
    if (type_ == nullptr) return false;
    // A report nested in another: when the outer one lands (clearing the
    // tag once more) cannot be told, and a tag given now may be lost.
    if (!watched_ || flight_.depth > 1) {
        keepable = false;
        return false;
    }
    if (!flight_.landed(internals::type_tag(type_))) {
        settled = false;
        return false;
    }
    const bool same = Py_TYPE(type_) == metaclass_ && same_as_recorded();
    // The next change is reported only while the class has a version tag
    // (3.13 gives a class a limited number of them).
    if (internals::type_tag(type_) == 0 && !PyUnstable_Type_AssignVersionTag(type_)) {
        keepable = false;
    }
    return same;
}

// Every name recorded, in every class dict along the MRO (where the
// interpreter's lookups, super()'s among them, find it), as recorded.
bool TypeGuard::same_as_recorded() const noexcept {
    if (type_->tp_mro != mro_.get() || !(TypeSlots::of(type_) == slots_)) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(mro_.get());
    const auto count = static_cast<Py_ssize_t>(names_.size());
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro_.get(), i));
        if (PyType_HasFeature(base, Py_TPFLAGS_IMMUTABLETYPE)) continue;  // cannot change
        Ref dict = type_dict(base);
        if (!dict) return false;
        // A key of another type than exact str would be compared by its own
        // code (only the C API can put one there): such a dict counts as changed.
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict.get(), &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return false;
        }
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* v = item(dict.get(), names_[static_cast<std::size_t>(k)]->get());
            if ((v != nullptr ? v : g_absent.get()) !=
                PyTuple_GET_ITEM(seen_.get(), i * count + k)) {
                return false;
            }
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
