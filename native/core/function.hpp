// Python-visible functions implemented in C++.
//
// A function object is made from a static `FunctionSpec` (name, parameters,
// annotation texts and the C++ body) and the namespace of the module that
// defines it. It presents itself like a Python function: `__name__`,
// `__qualname__`, `__module__`, `__defaults__`, `__kwdefaults__`,
// `__annotations__`, `__doc__` and a `__dict__`; it binds as a method when it
// is stored in a class; it is called through vectorcall.
//
// Argument binding happens before the body runs: the body receives exactly one
// borrowed argument per parameter, defaults filled in, and returns a new
// reference or an empty Ref with the error set.
#pragma once

#include <cstddef>
#include <span>

#include "core/ref.hpp"

namespace vadid {

struct Function;

// Bound arguments: args[i] is the value of parameter i.
using Args = PyObject* const*;
using Body = Ref (*)(Function& fn, Args args) noexcept;

struct Annotation {
    const char* key;
    const char* text;
};

struct FunctionSpec {
    const char* name;
    const char* qualname;
    std::span<const char* const> params;
    std::span<const Annotation> annotations;
    Body body;
};

inline constexpr std::size_t kMaxParams = 8;

struct Function {
    PyObject_HEAD vectorcallfunc vectorcall;
    const FunctionSpec* spec;
    PyObject* params;  // tuple of the interned parameter names
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;     // tuple, or nullptr for none
    PyObject* kwdefaults;   // dict, or nullptr for none
    PyObject* annotations;  // dict, or nullptr until first asked for
    PyObject* dict;
    PyObject* globals;   // namespace of the defining module
    PyObject* builtins;  // builtins namespace seen by the defining module
    PyObject* klass;     // class that holds the function as a method, once made
    PyObject* weakrefs;

    // Looks `name` up as the function's code sees it at this moment: the
    // module namespace, then the builtins. NameError when it is in neither.
    Ref global(const Name& name) const noexcept;

    // The function object of `spec` if `obj` is one, else nullptr: lets a caller
    // run a known function's body directly while the module still binds it.
    static Function* of_spec(PyObject* obj, const FunctionSpec& spec) noexcept;
};

// `name` as code of the module with namespace `globals` sees it: that
// namespace, then `builtins`. NameError when it is in neither.
Ref lookup_name(PyObject* globals, PyObject* builtins, const Name& name) noexcept;

// Makes the type once per module object; must run before `make_function`.
bool function_type_ready() noexcept;

// A new function object for `spec`, defined in the module whose namespace is
// `globals`, with `defaults` (a tuple, or an empty Ref for none).
Ref make_function(const FunctionSpec& spec, PyObject* globals, Ref defaults) noexcept;

// Records the class of a method, the one that `super()` starts after.
void set_function_class(PyObject* fn, PyObject* klass) noexcept;

}  // namespace vadid
