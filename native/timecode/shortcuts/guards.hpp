// Guards: the assumptions a shortcut rests on, each checked by name.
//
//   Fact           what a shortcut rests on, kept as holding or failing until
//                  a report of a change to something it rests on (watch.hpp);
//                  then checked again alone, on the next call that asks for
//                  it. Made of:
//   Resolution     a name as some code looks it up (its namespace, then the
//                  builtins) still resolves to the object recorded, or
//                  still to nothing; a name added anywhere along the way,
//                  rebound or deleted breaks it, and it holds again once the
//                  name resolves as recorded
//   TypeGuard      a class, its metaclass, its bases and their dicts, and
//                  the type slots that decide what calling it, its
//                  attribute access and its conversions do, are as recorded
//
//   FunctionGuard  (no fact: read where it is used) a Python function still
//                  runs the code, defaults and keyword defaults recorded;
//                  recording it adds to a fact the resolution of every name
//                  its code reads
//   AbcCacheGuard  (no fact: read on every call) an abstract class's
//                  positive cache holds a class: an isinstance check of that
//                  class's instances against it answers from the cache, and
//                  changes nothing
//
// Depends on nothing of the module but watch.hpp, internals.hpp and the
// package's watch (core/watch.hpp).
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>

#include "core/inline.hpp"
#include "core/ref.hpp"
#include "core/watch.hpp"
#include "timecode/shortcuts/internals.hpp"
#include "timecode/shortcuts/watch.hpp"

namespace vadid::timecode::shortcut {

// dict[name], borrowed; nullptr when missing (a failed lookup counts as missing).
PyObject* item(PyObject* dict, PyObject* name) noexcept;
inline PyObject* item(PyObject* dict, const Name& name) noexcept { return item(dict, name.get()); }

// A class's own dict (a new reference).
Ref type_dict(PyTypeObject* type) noexcept;

namespace facts {

// Starts recording `fact`: it holds once recorded, while what it rests on does.
void begin(Fact fact) noexcept;
// `fact` never holds, for the process (something it needs was missing, or
// is not the standard library's own).
void refuse(Fact fact) noexcept;

// Adds to `fact`: `name`, as code with these namespaces looks it up, keeps
// resolving as it does now. Watches both namespaces for `name`.
// `rederive`, when given, is asked about another object the name resolves
// to later (a standard module reloaded makes its functions anew): whether
// the steps resting on the name do with it what they did with the one
// recorded; if so, the name is taken to resolve as recorded from then on.
// It runs no host code.
using Rederive = bool (*)(PyObject* now) noexcept;
void resolve(Fact fact, PyObject* globals, PyObject* builtins, PyObject* name,
             Rederive rederive = nullptr) noexcept;

// Checks the stale `fact` again: whether it holds now. The answer is kept
// (facts::g_state) only once every write reported on what it rests on has
// landed.
bool recheck(Fact fact) noexcept;

}  // namespace facts

// Whether `fact` holds now: one load while nothing it rests on has changed.
VADID_ALWAYS_INLINE bool holds(Fact fact) noexcept {
    const facts::State s = facts::g_state[fact];
    if (s == facts::State::kHolds) return true;
    if (s == facts::State::kFails) return false;
    return facts::recheck(fact);
}

// A Python function whose code a shortcut reproduces. No function watcher
// is taken (it would make every function the host makes or drops pay): the
// function's code and defaults are compared where the shortcut uses it.
class FunctionGuard {
  public:
    // Records `f` for `fact` (false if it is not a Python function; the
    // guard is then never asked): its
    // code, defaults and keyword defaults as they are now and, with
    // `names`, the resolution of every name its code (and the code nested in
    // it) reads, in its globals and then its own builtins.
    bool record(PyObject* f, Fact fact, bool names = true) noexcept;
    PyObject* function() const noexcept { return fn_; }
    // Guards `f` from now on, with its code and defaults as they are, for a
    // guard recorded without names. What it guarded before is kept alive
    // (releasing it could run host code in the middle of a check).
    void rebind(PyObject* f) noexcept;

    // Whether the function still runs the code recorded: enough for a call
    // that passes every parameter (it reads no default).
    VADID_ALWAYS_INLINE bool same_code() const noexcept {
        return PyFunction_GET_CODE(fn_) == code_;
    }
    // ... with the positional defaults recorded: enough for code with no
    // keyword-only parameter (whose keyword defaults no call reads).
    VADID_ALWAYS_INLINE bool same_positional() const noexcept {
        return PyFunction_GET_CODE(fn_) == code_ && PyFunction_GET_DEFAULTS(fn_) == defaults_;
    }
    // ... with the defaults and keyword defaults recorded.
    VADID_ALWAYS_INLINE bool same() const noexcept {
        PyObject* f = fn_;
        return PyFunction_GET_CODE(f) == code_ && PyFunction_GET_DEFAULTS(f) == defaults_ &&
               PyFunction_GET_KW_DEFAULTS(f) == kwdefaults_;
    }

  private:
    void take(PyObject* f) noexcept;

    // Held for the process (strong references, never released).
    PyObject* fn_ = nullptr;
    PyObject* code_ = nullptr;
    PyObject* defaults_ = nullptr;
    PyObject* kwdefaults_ = nullptr;
};

// The type slots of a class that decide what calling it, reading and setting
// its instances' attributes and converting them do. Assigning a special
// method sets them; deleting it, or rebinding it back, need not restore them.
struct TypeSlots {
    newfunc tp_new = nullptr;
    initproc tp_init = nullptr;
    allocfunc tp_alloc = nullptr;
    ternaryfunc tp_call = nullptr;
    vectorcallfunc tp_vectorcall = nullptr;
    getattrofunc tp_getattro = nullptr;
    setattrofunc tp_setattro = nullptr;
    descrgetfunc tp_descr_get = nullptr;
    richcmpfunc tp_richcompare = nullptr;
    unaryfunc nb_float = nullptr, nb_int = nullptr, nb_index = nullptr;
    inquiry nb_bool = nullptr;

    static TypeSlots of(PyTypeObject* type) noexcept;
    bool operator==(const TypeSlots&) const = default;
};

// A class whose attributes (its own and its bases') and slots decide an
// outcome: its metaclass, its bases, the names the steps read in every class
// dict along them (the same objects, or none) and its slots as recorded. A
// class gaining or losing another attribute still holds. The package's type
// watcher reports a change to it or to any base (the interpreter reports a
// class's change to its subclasses too) while it has a version tag; the
// change lands when the tag is cleared, after the report. A check made once
// every report has landed gives the class a tag again. Reports nested in
// one another (a host's type watcher changing the class while told of a
// change) cannot be told to have landed: the guard then never holds again.
class TypeGuard {
  public:
    // `names`: the attributes the steps resting on it read, on the class or
    // its instances (data descriptors decide what setting one does), the
    // special methods behind the slots among them.
    bool record(PyTypeObject* type, Fact fact, std::span<const Name* const> names) noexcept;
    // Takes the slots again (after the module has set some of its own).
    void record_slots() noexcept { slots_ = TypeSlots::of(type_); }
    PyTypeObject* type() const noexcept { return type_; }
    PyTypeObject* metaclass() const noexcept { return metaclass_; }

    // Whether the class is as recorded. `settled` turns false while a
    // reported change is in flight, `keepable` when no later change could be
    // reported (no watcher, no version tag to be had, nested reports).
    bool check(bool& settled, bool& keepable) noexcept;

  private:
    bool same_as_recorded() const noexcept;

    PyTypeObject* type_ = nullptr;
    PyTypeObject* metaclass_ = nullptr;
    Pinned ref_, mro_, seen_;  // seen_: what each class dict held under each name
    std::span<const Name* const> names_;
    TypeSlots slots_;
    FactSet facts_ = 0;
    bool watched_ = false;
    watch::InFlight flight_;

    static bool watch(TypeGuard* guard) noexcept;
    static int on_modified(PyTypeObject* type) noexcept;
};

// isinstance(x, abc) for an x of exact type `member`, where abc is an
// abstract class (abc.ABCMeta's C implementation, _abc): ABCMeta's
// __instancecheck__ asks _abc_instancecheck, which answers True from the
// class's positive cache when `member` is in it, running no host code and
// changing nothing. Otherwise it goes on to __subclasscheck__, whose side
// effects last: `member` added to the positive cache, the negative cache
// cleared when stale. Skipping that check leaves the process as the check
// would only while `member` is cached.
//
// The cache is read from the class's _abc_impl (an _abc._abc_data) as
// recorded; that _abc_impl stays bound, and isinstance reaches the cache,
// under the guards of the class and metaclass whose code the caller
// reproduces (TypeGuard, FunctionGuard).
class AbcCacheGuard {
  public:
    // False (with no error) when `abc` keeps no _abc._abc_data of the layout
    // read here: the guard then never holds.
    bool record(PyTypeObject* abc, PyTypeObject* member) noexcept;

    VADID_ALWAYS_INLINE bool cached() noexcept {
        PyObject* set = cache_set();
        if (set == nullptr) return false;
        Py_ssize_t mask = 0;
        const setentry* table = internals::set_table(set, mask);
        if (table == hint_table_ && hint_ <= mask && holds_member(table[hint_].key)) return true;
        return find(table, mask);
    }

  private:
    // The cache set, while the layouts read are confirmed (record() checked
    // abc_data; set_table and weakref_object here).
    PyObject* cache_set() const noexcept;
    VADID_ALWAYS_INLINE bool holds_member(PyObject* key) const noexcept {
        return key != nullptr && PyWeakref_CheckRef(key) &&
               internals::weakref_object(key) == member_;
    }
    VADID_NOINLINE bool find(const setentry* table, Py_ssize_t mask) noexcept;

    Pinned impl_, member_ref_;
    PyObject* member_ = nullptr;
    // Where `member` was found last: the set's table and the entry's index.
    const setentry* hint_table_ = nullptr;
    Py_ssize_t hint_ = 0;
};

// Whether `f` is the standard library's own function: its code comes from
// the source file of the standard module `module` (a file of the
// interpreter's standard library directory, as the module's globals name
// it) under the qualified name `qualname`, and the module binds it there:
// `Class.attr` is looked up in the class's own dict (directly, as a
// staticmethod's function or as a property's getter), a plain name in the
// module's namespace. Reads attributes of code objects, modules and sys
// only; runs no host code on the standard objects it expects.
bool standard_function(PyObject* f, const char* module, const char* qualname) noexcept;

}  // namespace vadid::timecode::shortcut
