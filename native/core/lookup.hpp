// Name lookup, as code of a module sees its module-level names.
#pragma once

#include <Python.h>

#include "core/ref.hpp"

namespace vadid {

// `name` as code of the module with namespace `globals` sees it at this
// moment: that namespace, then `builtins` (which may be null: none). NameError
// "name '...' is not defined" when it is in neither.
Ref lookup_name(PyObject* globals, PyObject* builtins, const Name& name) noexcept;

}  // namespace vadid
