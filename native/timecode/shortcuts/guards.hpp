// Guards: the assumptions a shortcut rests on, each checked by name.
//
//   Resolution     a name as some code looks it up (its namespace, then the
//                  builtins) still resolves to the object recorded, or
//                  still to nothing; a name added anywhere along the way,
//                  rebound or deleted breaks it
//   Fact           a set of resolutions that hold together, checked again
//                  only after a change to a watched namespace that may touch
//                  them (a name some resolution looks up there, a key other
//                  than an exact str: DictWatch), and then for namespaces
//                  whose keys are all exact str (a key of another type could
//                  run code when compared)
//   FunctionGuard  a Python function still runs the code, defaults and
//                  keyword defaults recorded; recording it adds the
//                  resolution of every name its code reads to a Fact
//   TypeGuard      a class, its metaclass, its bases and their dicts, and
//                  the type slots that decide what calling it, its
//                  attribute access and its conversions do, are as recorded
//   AbcCacheGuard  an abstract class's positive cache holds a class: an
//                  isinstance check of that class's instances against it
//                  answers from the cache, and changes nothing
//
// Depends on nothing of the module but watch.hpp.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/inline.hpp"
#include "core/ref.hpp"
#include "timecode/shortcuts/watch.hpp"

namespace vadid::timecode::shortcut {

// dict[name], borrowed; nullptr when missing (a failed lookup counts as missing).
PyObject* item(PyObject* dict, PyObject* name) noexcept;
inline PyObject* item(PyObject* dict, const Name& name) noexcept { return item(dict, name.get()); }

// A class's own dict (a new reference).
Ref type_dict(PyTypeObject* type) noexcept;

// The facts the shortcuts rest on, each a set of resolutions.
enum Fact {
    kOwnNominalRate,    // the module's names resolve to its own functions
    kOwnIsDropCapable,  //
    kOwnDropCount,      //
    kOwnTcToFrames,     //
    kOwnFramesToTc,     //
    kStandardRe,        // `re`, its split and what split's code reads, as imported
    kStandardFraction,  // `Fraction` and what the code it runs reads, as imported
    kFactCount
};

namespace facts {

// Starts recording `fact`: it holds once recorded, while its resolutions do.
void begin(Fact fact) noexcept;
// `fact` never holds (something it needs was missing when recorded).
void refuse(Fact fact) noexcept;

// Adds to `fact`: `name`, as code with these namespaces looks it up, keeps
// resolving as it does now. Watches both namespaces for `name`.
void resolve(Fact fact, PyObject* globals, PyObject* builtins, PyObject* name) noexcept;

// Adds to `fact` a check run with the resolutions (on a recheck, after a
// watched namespace changed): it holds while `check()` is true. `check` may
// not run host code.
void check_with(Fact fact, bool (*check)() noexcept) noexcept;

// The current truth of every fact.
struct State {
    std::uint64_t epoch = 0;
    bool holds[kFactCount] = {};
    // The one namespace a fact that holds rests on, when it is one (every
    // name it resolves is found in the module's namespace, and it has no
    // checks): only that namespace's watch decides whether it still holds.
    PyObject* sole_namespace[kFactCount] = {};
};
const State& recheck() noexcept;
extern State g_state;

}  // namespace facts

// Which facts hold now: no lookup while no watched namespace changed. A gate
// takes this once and reads every fact it needs from it.
VADID_ALWAYS_INLINE const facts::State& facts_now() noexcept {
    return DictWatch::current(facts::g_state.epoch) ? facts::g_state : facts::recheck();
}

// Whether `fact` holds now: as facts_now().holds[fact], checking only the
// watch of the namespace it rests on when that is one.
VADID_ALWAYS_INLINE bool holds(Fact fact) noexcept {
    const facts::State& s = facts::g_state;
    PyObject* sole = s.sole_namespace[fact];
    if (sole != nullptr ? DictWatch::current_for(s.epoch, sole) : DictWatch::current(s.epoch)) {
        return s.holds[fact];
    }
    return facts::recheck().holds[fact];
}

// A Python function whose code a shortcut reproduces.
class FunctionGuard {
  public:
    // Records `f` (false if it is not a Python function) and adds to `fact`
    // the resolution of every name its code (and the code nested in it)
    // reads, in its globals and then its builtins.
    bool record(PyObject* f, Fact fact) noexcept;
    PyObject* function() const noexcept { return fn_.get(); }
    // No recorded function has been changed (see untouched_): every guard
    // recorded for a fact that holds is unchanged.
    VADID_ALWAYS_INLINE static bool none_changed() noexcept { return untouched_; }
    VADID_ALWAYS_INLINE bool unchanged() const noexcept {
        PyObject* f = fn_.get();
        if (f == nullptr) return false;
        if (untouched_) return true;
        return PyFunction_GET_CODE(f) == code_.get() &&
               PyFunction_GET_DEFAULTS(f) == defaults_.get() &&
               PyFunction_GET_KW_DEFAULTS(f) == kwdefaults_.get();
    }

  private:
    Pinned fn_, code_, defaults_, kwdefaults_;
    // No recorded function has had its code, defaults or keyword defaults
    // set since it was recorded: a function watcher (one per process) sees
    // every such change before it lands. False for good after the first
    // one, or when the watcher cannot be had; the guards then compare.
    static bool untouched_;
    static bool watch(PyObject* f) noexcept;
    static int on_event(PyFunction_WatchEvent event, PyFunctionObject* f, PyObject*) noexcept;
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
// outcome. It holds while its metaclass is the one recorded and its version
// tag the one seen last, or, after the tag moved, while its bases, every
// class dict along them (the same objects under the same keys) and its slots
// are as recorded; the tag is then taken again.
class TypeGuard {
  public:
    bool record(PyTypeObject* type) noexcept;
    // Takes the slots again (after the module has set some of its own).
    void record_slots() noexcept { slots_ = TypeSlots::of(type_); }
    PyTypeObject* type() const noexcept { return type_; }

    VADID_ALWAYS_INLINE bool unchanged() noexcept {
        if (type_ == nullptr || Py_TYPE(type_) != metaclass_) return false;
        const unsigned tag = type_->tp_version_tag;
        return (tag != 0 && tag == tag_) || recheck(tag);
    }

  private:
    VADID_NOINLINE bool recheck(unsigned tag) noexcept;
    bool same_as_recorded() const noexcept;

    PyTypeObject* type_ = nullptr;
    PyTypeObject* metaclass_ = nullptr;
    Pinned ref_, mro_, dicts_;
    TypeSlots slots_;
    unsigned tag_ = 0, failed_tag_ = 0;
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
        const auto* s = reinterpret_cast<PySetObject*>(set);
        if (s->table == hint_table_ && hint_ <= s->mask && holds_member(s->table[hint_].key)) {
            return true;
        }
        return find(s);
    }

  private:
    PyObject* cache_set() const noexcept;
    VADID_ALWAYS_INLINE bool holds_member(PyObject* key) const noexcept {
        return key != nullptr && PyWeakref_CheckRef(key) &&
               reinterpret_cast<PyWeakReference*>(key)->wr_object == member_;
    }
    VADID_NOINLINE bool find(const PySetObject* s) noexcept;

    Pinned impl_, member_ref_;
    PyObject* member_ = nullptr;
    // Where `member` was found last: the set's table and the entry's index.
    const setentry* hint_table_ = nullptr;
    Py_ssize_t hint_ = 0;
};

}  // namespace vadid::timecode::shortcut
