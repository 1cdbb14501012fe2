// Name lookup: the module namespace, then the builtins.
#include "core/lookup.hpp"

namespace vadid {

Ref lookup_name(PyObject* globals, PyObject* builtins, const Name& name) noexcept {
    PyObject* key = name.get();
    PyObject* value = PyDict_GetItemWithError(globals, key);
    // A null from PyDict_GetItemWithError means either absent or failed, so the builtins are tried
    // only when no error is pending; a failed lookup keeps its own error.
    if (value == nullptr && !PyErr_Occurred() && builtins != nullptr) {
        value = PyDict_GetItemWithError(builtins, key);
    }
    if (value != nullptr) return Ref::borrow(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key);
    return {};
}

}  // namespace vadid
