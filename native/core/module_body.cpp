// Module bodies: imports, assignments, function and class definitions.
#include "core/module_body.hpp"

namespace vadid {
namespace {

Name kPrepare{"__prepare__"};
Name kDunderName{"__name__"};
Name kDunderModule{"__module__"};
Name kDunderQualname{"__qualname__"};
Name kDunderImport{"__import__"};

// The submodule `module.name` if the import system has loaded it, as Python's
// own from-import falls back to; else ImportError.
Ref submodule_or_error(PyObject* module, PyObject* name) noexcept {
    Ref pkg = Ref::steal(PyObject_GetAttr(module, kDunderName.get()));
    if (pkg && PyUnicode_Check(pkg.get())) {
        // For module `fractions` and name `Fraction` this looks for `fractions.Fraction` among the
        // loaded modules. PyImport_GetModule imports nothing and gives null without an error when
        // the module is absent, which leads to the ImportError below.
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
Ref metaclass_for(PyObject* bases) noexcept {
    // The winner only moves to a more derived type. With bases whose types are type, M (a subclass
    // of type) and type, it goes from type to M at the second base and stays M at the third. Two
    // unrelated metaclasses pass neither test and end in the TypeError.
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
        return {};
    }
    return Ref::borrow(reinterpret_cast<PyObject*>(winner));
}

// globals[name] = value; an empty Ref with the error set when it fails.
Ref store(PyObject* dict, const Name& name, PyObject* value) noexcept {
    return PyDict_SetItem(dict, name.get(), value) < 0 ? Ref() : Ref::borrow(value);
}

// What the import statement of module code does first: __import__ from the
// builtins (a host's hook, if it replaced it), called with the name, the
// module's namespace as its globals and its locals, the from-list (None for
// a plain import) and the level.
Ref import_name(PyObject* dict, const char* module, PyObject* fromlist, int level) noexcept {
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* found =
        builtins == nullptr ? nullptr : PyDict_GetItemWithError(builtins, kDunderImport.get());
    if (found == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "__import__ not found");
        return {};
    }
    Ref import = Ref::borrow(found);
    Ref name = Ref::steal(PyUnicode_FromString(module));
    Ref number = Ref::steal(PyLong_FromLong(level));
    if (!name || !number) return {};
    PyObject* args[] = {name.get(), dict, dict, fromlist != nullptr ? fromlist : Py_None,
                        number.get()};
    const PythonCall call;
    if (!call.entered()) return {};
    return Ref::steal(PyObject_Vectorcall(import.get(), args, 5, nullptr));
}

}  // namespace

ModuleBody::ModuleBody(PyObject* module) noexcept
    : Seq(PyModule_GetDict(module)), dict_(PyModule_GetDict(module)) {}

void ModuleBody::assign(const Name& name, const Operand& value) noexcept {
    step([&]() -> Ref {
        if (value.get() == nullptr) return {};  // its error is set
        return store(dict_, name, value.get());
    });
}

void ModuleBody::import(const char* module, const Name& as) noexcept {
    step([&]() -> Ref {
        Ref imported = import_name(dict_, module, nullptr, 0);
        return imported ? store(dict_, as, imported.get()) : Ref();
    });
}

void ModuleBody::import_from(const char* module, std::initializer_list<const Name*> names,
                             int level) noexcept {
    step([&]() -> Ref {
        Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
        if (!fromlist) return {};
        Py_ssize_t i = 0;
        for (const Name* n : names) PyTuple_SET_ITEM(fromlist.get(), i++, Py_NewRef(n->get()));
        Ref source = import_name(dict_, module, fromlist.get(), level);
        if (!source) return {};
        for (const Name* n : names) {
            Ref value = Ref::steal(PyObject_GetAttr(source.get(), n->get()));
            if (!value) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
                PyErr_Clear();
                value = submodule_or_error(source.get(), n->get());
                if (!value) return {};
            }
            if (!store(dict_, *n, value.get())) return {};
        }
        return source;
    });
}

Ref ModuleBody::function(const FunctionSpec& spec, Ref defaults) noexcept {
    return step([&] { return make_function(spec, dict_, std::move(defaults)); });
}

void ModuleBody::def(const Name& name, const FunctionSpec& spec, Ref defaults) noexcept {
    assign(name, function(spec, std::move(defaults)));
}

void ModuleBody::define_class(const Name& name, Operands bases,
                              std::initializer_list<Member> members) noexcept {
    Ref base_tuple = tuple(bases);
    Ref meta = step([&] { return metaclass_for(base_tuple.get()); });
    // ns = meta.__prepare__(name, bases)
    Ref ns = call({attr(meta, kPrepare), name, base_tuple});
    // `filled` is a second reference to ns, or empty when the filling fails. Handing it, not ns,
    // to the metaclass call ties that call to a complete namespace.
    Ref filled = step([&]() -> Ref {
        PyObject* modname = PyDict_GetItemWithError(dict_, kDunderName.get());
        if (modname == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "__name__ not in globals");
            return {};
        }
        // PyObject_SetItem is used, not a dict call, because __prepare__ may return another kind
        // of mapping. These two entries go in first, so a member of the same name replaces them.
        if (PyObject_SetItem(ns.get(), kDunderModule.get(), modname) < 0 ||
            PyObject_SetItem(ns.get(), kDunderQualname.get(), name.get()) < 0) {
            return {};
        }
        for (const Member& m : members) {
            if (!m.value || PyObject_SetItem(ns.get(), m.name->get(), m.value.get()) < 0) return {};
        }
        return Ref::borrow(ns.get());
    });
    // name = meta(name, bases, ns)
    Ref cls = call({meta, name, base_tuple, filled});
    // The functions were made before their class existed, so the class can be recorded only now.
    // Code that runs inside the metaclass call, such as __init_subclass__, comes before this
    // point.
    if (cls) {
        for (const Member& m : members) set_function_class(m.value.get(), cls.get());
    }
    assign(name, cls);
}

}  // namespace vadid
