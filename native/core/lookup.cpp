// Module bodies: name binding and lookup, imports, function and class definitions.
#include "core/lookup.hpp"

#include "core/call.hpp"

namespace vadid {
namespace {

Name kPrepare{"__prepare__"};
Name kDunderName{"__name__"};
Name kDunderModule{"__module__"};
Name kDunderQualname{"__qualname__"};

// The submodule `module.name` if the import system has loaded it, as Python's
// own from-import falls back to; else ImportError.
Ref submodule_or_error(PyObject* module, PyObject* name) noexcept {
    Ref pkg = Ref::steal(PyObject_GetAttr(module, kDunderName.get()));
    if (pkg && PyUnicode_Check(pkg.get())) {
        Ref full = Ref::steal(PyUnicode_FromFormat("%U.%U", pkg.get(), name));
        if (!full) return {};
        Ref sub = Ref::steal(PyImport_GetModule(full.get()));
        if (sub || PyErr_Occurred()) return sub;
    } else {
        PyErr_Clear();
    }
    PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    return {};
}

// The metaclass that `class X(*bases)` uses: the most derived of the bases'
// types, type itself when there are no bases.
PyObject* metaclass_for(PyObject* bases) noexcept {
    PyTypeObject* winner = &PyType_Type;
    const Py_ssize_t n = PyTuple_GET_SIZE(bases);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyTypeObject* t = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, t)) continue;
        if (PyType_IsSubtype(t, winner)) {
            winner = t;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(winner);
}

}  // namespace

bool Namespace::bind(const Name& name, const Ref& value) const noexcept {
    return PyDict_SetItem(dict_, name.get(), value.get()) == 0;
}

Ref Namespace::lookup(const Name& name) const noexcept {
    return lookup_name(dict_, PyEval_GetBuiltins(), name);
}

bool Namespace::import(const char* name, const Name& as) const noexcept {
    Ref module = Ref::steal(PyImport_ImportModuleLevel(name, dict_, nullptr, nullptr, 0));
    return module && bind(as, module);
}

bool Namespace::import_from(const char* module, std::initializer_list<const Name*> names,
                            int level) const noexcept {
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!fromlist) return false;
    Py_ssize_t i = 0;
    for (const Name* n : names) PyTuple_SET_ITEM(fromlist.get(), i++, Py_NewRef(n->get()));
    Ref modname = Ref::steal(PyUnicode_FromString(module));
    if (!modname) return false;
    Ref source = Ref::steal(
        PyImport_ImportModuleLevelObject(modname.get(), dict_, nullptr, fromlist.get(), level));
    if (!source) return false;
    for (const Name* n : names) {
        Ref value = Ref::steal(PyObject_GetAttr(source.get(), n->get()));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            value = submodule_or_error(source.get(), n->get());
            if (!value) return false;
        }
        if (!bind(*n, value)) return false;
    }
    return true;
}

Ref Namespace::function(const FunctionSpec& spec, Ref defaults) const noexcept {
    return make_function(spec, dict_, std::move(defaults));
}

bool Namespace::define(const Name& name, const FunctionSpec& spec, Ref defaults) const noexcept {
    Ref fn = function(spec, std::move(defaults));
    return fn && bind(name, fn);
}

bool Namespace::define_class(const Name& name, Ref bases,
                             std::initializer_list<Member> members) const noexcept {
    if (!bases) return false;
    Borrowed meta(metaclass_for(bases.get()));
    if (!meta) return false;
    Ref prepare = attr(meta, kPrepare);
    if (!prepare) return false;
    Ref ns = call(prepare, name, bases);
    if (!ns) return false;
    PyObject* modname = PyDict_GetItemWithError(dict_, kDunderName.get());
    if (modname == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "__name__ not in globals");
        return false;
    }
    if (PyObject_SetItem(ns.get(), kDunderModule.get(), modname) < 0 ||
        PyObject_SetItem(ns.get(), kDunderQualname.get(), name.get()) < 0) {
        return false;
    }
    for (const Member& m : members) {
        if (!m.value || PyObject_SetItem(ns.get(), m.name->get(), m.value.get()) < 0) return false;
    }
    Ref cls = call(meta, name, bases, ns);
    if (!cls) return false;
    for (const Member& m : members) set_function_class(m.value.get(), cls.get());
    return bind(name, cls);
}

bool unpack(const Ref& value, Ref* targets, Py_ssize_t n) noexcept {
    PyObject* v = value.get();
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && PySequence_Fast_GET_SIZE(v) == n) {
        for (Py_ssize_t i = 0; i < n; ++i) targets[i] = Ref::borrow(PySequence_Fast_GET_ITEM(v, i));
        return true;
    }
    Ref it = Ref::steal(PyObject_GetIter(v));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr &&
            !PySequence_Check(v)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(v)->tp_name);
        }
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        targets[i] = Ref::steal(PyIter_Next(it.get()));
        if (!targets[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zd, got %zd)", n, i);
            }
            return false;
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return false;
    }
    return !PyErr_Occurred();
}

}  // namespace vadid
