// References to Python objects, as C++ types.
//
// Ownership conventions, stated once for the whole native layer:
//   - `Ref` owns exactly one strong reference, or is empty. It is move-only and
//     releases its reference when destroyed. An empty `Ref` returned from a
//     function that can fail means "failed, a Python exception is set".
//   - A `Ref` is made only through a named constructor: `Ref::steal` takes over
//     a new reference (the result of a C API call that returns one),
//     `Ref::borrow` adds a reference to a pointer that someone else owns.
//   - `Borrowed` is a pointer that owns nothing: arguments handed to a function
//     and items looked up in a container. It is valid as long as its owner is.
//   - Neither type converts implicitly to `PyObject*`; `get()` lends the raw
//     pointer, `release()` hands the reference out (to the interpreter).
//   - `Pinned` holds a reference for the life of the process. It is never
//     released, so it is safe as a static: no destructor runs after the
//     interpreter has finalised.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>

#include "core/inline.hpp"

namespace vadid {

struct Namespace;  // a watched module namespace (core/lookup.hpp)

class Borrowed {
  public:
    constexpr Borrowed() noexcept = default;
    constexpr explicit Borrowed(PyObject* p) noexcept : p_(p) {}
    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(PyObject* other) const noexcept { return p_ == other; }

  private:
    PyObject* p_ = nullptr;
};

class Ref {
  public:
    constexpr Ref() noexcept = default;
    [[nodiscard]] static Ref steal(PyObject* p) noexcept { return Ref(p); }
    [[nodiscard]] static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    [[nodiscard]] static Ref borrow(Borrowed b) noexcept { return borrow(b.get()); }

    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // The new value is stored before the old one is released, so a destructor
    // that runs Python code never sees this reference half-updated.
    Ref& operator=(Ref&& other) noexcept {
        PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
        Py_XDECREF(old);
        return *this;
    }
    // The test stays in line: a Ref known empty (moved from) costs nothing.
    VADID_ALWAYS_INLINE ~Ref() {
        if (p_ != nullptr) Py_DECREF(p_);
    }

    PyObject* get() const noexcept { return p_; }
    Borrowed borrowed() const noexcept { return Borrowed(p_); }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is(PyObject* other) const noexcept { return p_ == other; }

  private:
    constexpr explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

class Pinned {
  public:
    constexpr Pinned() noexcept = default;
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    // Keeps `value`; a value pinned before (by an import that failed halfway)
    // is released after the new one is stored.
    void set(Ref value) noexcept { Ref old = Ref::steal(std::exchange(p_, value.release())); }
    PyObject* get() const noexcept { return p_; }
    Borrowed borrowed() const noexcept { return Borrowed(p_); }

  private:
    PyObject* p_ = nullptr;
};

// An interned str made once, when a module body first runs, and kept for the
// life of the process. Every `Name` registers itself at load time, so one call
// of `intern_all` makes them all.
class Name {
  public:
    explicit Name(const char* text) noexcept : text_(text), next_(head_) { head_ = this; }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    PyObject* get() const noexcept { return obj_; }
    Borrowed borrowed() const noexcept { return Borrowed(obj_); }

    // The last answer of a module-level lookup of this name (core/lookup.hpp).
    struct LookupSlot {
        const Namespace* ns = nullptr;            // the namespace it was found in
        const std::uint64_t* epoch_of = &kNever;  // the name's epoch in that namespace
        std::uint64_t epoch = 0;                  // valid while that epoch is this
        PyObject* value = nullptr;                // strong reference, held until replaced
        static constexpr std::uint64_t kNever = 0;
    };
    LookupSlot& lookup_slot() const noexcept { return slot_; }

    static bool intern_all() noexcept {
        for (Name* n = head_; n != nullptr; n = n->next_) {
            if (n->obj_ == nullptr && (n->obj_ = PyUnicode_InternFromString(n->text_)) == nullptr) {
                return false;
            }
        }
        return true;
    }

  private:
    const char* text_;
    PyObject* obj_ = nullptr;
    mutable LookupSlot slot_;
    Name* next_;
    static inline Name* head_ = nullptr;
};

// A number written in the code (`600`, `0.5`), its object made once, as the
// constants of a code object are: when a module body first runs, with the
// Names, and kept for the life of the process. An operation that uses one
// makes nothing. Written as a literal with the suffix `_c` (core/seq.hpp):
//
//   nominal * 600                          py.mul({nominal, 600_c})
class Constant {
  public:
    // An int.
    explicit Constant(long value) noexcept : value_(value), next_(head_) { head_ = this; }
    // A float, from its literal's text, read as Python reads a float literal.
    explicit Constant(const char* text) noexcept : text_(text), next_(head_) { head_ = this; }
    Constant(const Constant&) = delete;
    Constant& operator=(const Constant&) = delete;

    PyObject* get() const noexcept { return obj_; }

    static bool make_all() noexcept {
        for (Constant* c = head_; c != nullptr; c = c->next_) {
            if (c->obj_ == nullptr && (c->obj_ = c->make()) == nullptr) return false;
        }
        return true;
    }

  private:
    PyObject* make() const noexcept {
        if (text_ == nullptr) return PyLong_FromLong(value_);
        const double v = PyOS_string_to_double(text_, nullptr, PyExc_OverflowError);
        return v == -1.0 && PyErr_Occurred() ? nullptr : PyFloat_FromDouble(v);
    }

    const char* text_ = nullptr;  // a float's literal; nullptr for an int
    long value_ = 0;
    PyObject* obj_ = nullptr;
    Constant* next_;
    static inline Constant* head_ = nullptr;
};

}  // namespace vadid
