// What a module body does with its namespace: imports, definitions, classes.
#pragma once

#include <initializer_list>

#include "core/function.hpp"
#include "core/ref.hpp"

namespace vadid {

// The namespace a module body fills, in the order it binds the names.
class Namespace {
  public:
    explicit Namespace(PyObject* module) noexcept : dict_(PyModule_GetDict(module)) {}

    PyObject* dict() const noexcept { return dict_; }

    // globals[name] = value; false with the error set.
    bool bind(const Name& name, const Ref& value) const noexcept;

    // Name lookup at this moment, module namespace first, then the builtins.
    Ref lookup(const Name& name) const noexcept;

    // `import name`: binds the top-level module under `as`.
    bool import(const char* name, const Name& as) const noexcept;

    // `from <level dots><module> import names...`: each name taken, in order,
    // from the imported module and bound under the same name.
    bool import_from(const char* module, std::initializer_list<const Name*> names,
                     int level = 0) const noexcept;

    // def name(...): a function object of `spec` in this namespace.
    Ref function(const FunctionSpec& spec, Ref defaults = {}) const noexcept;
    bool define(const Name& name, const FunctionSpec& spec, Ref defaults = {}) const noexcept;

    // class name(*bases): created by the metaclass the bases call for, its
    // namespace holding __module__, __qualname__ and then `members` in order.
    struct Member {
        const Name* name;
        Ref value;
    };
    bool define_class(const Name& name, Ref bases,
                      std::initializer_list<Member> members) const noexcept;

  private:
    PyObject* dict_;
};

// `value` unpacked into exactly `n` targets, with Python's errors for another length.
bool unpack(const Ref& value, Ref* targets, Py_ssize_t n) noexcept;

}  // namespace vadid
