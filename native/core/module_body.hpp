// A module body: the statements that fill the module's namespace (imports,
// assignments, definitions, classes), run as a Seq, in the order written.
//
//   import re                               body.import("re", kRe);
//   from fractions import Fraction          body.import_from("fractions", {&kFraction});
//   WIDTH = 560                             body.assign(kWidth, 560);
//   def _font(size, weight=..., italic=...) body.def(kFont, kFontSpec, defaults);
//   class Timecode: ...                     body.define_class(kTimecode, {}, {...});
//
// Every statement is an operation of the sequence: it runs only while every
// operation before it succeeded, and the body ends with `return body.ok()`.
// Module-level names are looked up in the namespace being filled, then in the
// builtins.
#pragma once

#include <initializer_list>

#include "core/function.hpp"
#include "core/ref.hpp"
#include "core/seq.hpp"

namespace vadid {

class ModuleBody : public Seq {
  public:
    explicit ModuleBody(PyObject* module) noexcept;

    // The namespace being filled.
    PyObject* dict() const noexcept { return dict_; }

    // name = value
    void assign(const Name& name, const Operand& value) noexcept;

    // import module: the builtins' __import__ called as the import statement
    // calls it (the name, this namespace as globals and locals, None, 0), so
    // a host's import hook sees it; what it returns, the top-level module, is
    // bound under `as`.
    void import(const char* module, const Name& as) noexcept;

    // from <level dots><module> import names...: __import__ likewise, with
    // the names as the from-list; then each name taken, in order, from the
    // module it returned and bound under the same name.
    void import_from(const char* module, std::initializer_list<const Name*> names,
                     int level = 0) noexcept;

    // A function object of `spec` defined in this namespace, with `defaults`
    // (a tuple, or an empty Ref for none): what `def` makes, not yet bound.
    Ref function(const FunctionSpec& spec, Ref defaults = {}) noexcept;

    // def name(...): the function object of `spec`, bound under `name`.
    void def(const Name& name, const FunctionSpec& spec, Ref defaults = {}) noexcept;

    // class name(*bases): created by the metaclass the bases call for, its
    // namespace holding __module__, __qualname__ and then `members` in order.
    struct Member {
        const Name* name;
        Ref value;
    };
    void define_class(const Name& name, Operands bases,
                      std::initializer_list<Member> members) noexcept;

  private:
    PyObject* dict_;
};

}  // namespace vadid
