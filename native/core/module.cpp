// Multi-phase module initialisation with one module object per process.
#include "core/module.hpp"

#include <cassert>

namespace vadid {
namespace {

// Attributes the module takes from its import spec when it is created, so
// that the body already sees __file__ and __package__.
struct SpecAttribute {
    const char* from;
    const char* to;
    // Whether a None value is copied too; if false, None counts as absent.
    bool none_allowed;
};
// `__path__` refuses None because its mere presence marks a module as a package: a plain module's
// spec has None there, and copying it would make the module look like one.
constexpr SpecAttribute kSpecAttributes[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

// Returns false with the error set; an attribute the spec lacks is skipped.
bool copy_spec_attributes(PyObject* spec, PyObject* dict) noexcept {
    for (const SpecAttribute& a : kSpecAttributes) {
        Ref value = Ref::steal(PyObject_GetAttrString(spec, a.from));
        if (!value) {
            // Only AttributeError means "absent"; it is cleared so that the next call starts with
            // no error set.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            continue;
        }
        if (value.is(Py_None) && !a.none_allowed) continue;
        if (PyDict_SetItemString(dict, a.to, value.get()) < 0) return false;
    }
    return true;
}

// The shared object's one definition, which its slot functions serve.
ModuleDefinition* g_definition = nullptr;

}  // namespace

// `def_` keeps pointers into this object's own `methods_` and `slots_`, so the object must stay at
// its address while Python uses the definition.
ModuleDefinition::ModuleDefinition(const char* name, Body body) noexcept
    : def_{PyModuleDef_HEAD_INIT, name, nullptr, 0, methods_, slots_, nullptr, nullptr, nullptr},
      slots_{{Py_mod_create, reinterpret_cast<void*>(create_slot)},
             {Py_mod_exec, reinterpret_cast<void*>(exec_slot)},
             {0, nullptr}},
      methods_{{nullptr, nullptr, 0, nullptr}},
      name_(name),
      body_(body) {
    assert(g_definition == nullptr && "one module definition per shared object");
    g_definition = this;
}

// Hands back the definition, not a module: the import system then runs the create slot and after
// it the exec slot.
PyObject* ModuleDefinition::init() noexcept { return PyModuleDef_Init(&def_); }

PyObject* ModuleDefinition::create_slot(PyObject* spec, PyModuleDef*) noexcept {
    return g_definition->create(spec);
}

int ModuleDefinition::exec_slot(PyObject* module) noexcept { return g_definition->exec(module); }

PyObject* ModuleDefinition::create(PyObject* spec) noexcept {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return nullptr;
    // -1 means no interpreter has claimed the module yet; the first to create it keeps the claim,
    // even if that creation fails later on.
    if (interpreter_ == -1) {
        interpreter_ = current;
    } else if (interpreter_ != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    // A repeated import gets the same object, with the attributes from its first spec.
    if (module_ != nullptr) return Py_NewRef(module_);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    if (!copy_spec_attributes(spec, PyModule_GetDict(module.get()))) return nullptr;
    // Stored only once every step has succeeded, as a second strong reference beside the one
    // returned.
    module_ = Py_NewRef(module.get());
    return module.release();
}

int ModuleDefinition::exec(PyObject* module) noexcept {
    if (module != module_) {
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     name_);
        return -1;
    }
    if (body_ran_) return 0;
    // Set before the body runs, so that an exec re-entered from the body returns 0 above instead
    // of running it twice.
    body_ran_ = true;
    // The order matters: the body may use names and constants and make functions, which needs the
    // function type.
    if (Name::intern_all() && Constant::make_all() && function_type_ready()) {
        ModuleBody body(module);
        if (body_(body)) return 0;
    }
    // Undoes both marks, so that the next import creates a fresh module and runs the body again.
    body_ran_ = false;
    Py_CLEAR(module_);
    return -1;
}

}  // namespace vadid
