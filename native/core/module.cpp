// Multi-phase module initialisation with one module object per process.
#include "core/module.hpp"

#include <cstddef>

#include "core/call.hpp"

namespace vadid {
namespace {

// Attributes the module takes from its import spec when it is created, so
// that the body already sees __file__ and __package__.
struct SpecAttribute {
    const char* from;
    const char* to;
    bool none_allowed;
};
constexpr SpecAttribute kSpecAttributes[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

bool copy_spec_attributes(PyObject* spec, PyObject* dict) noexcept {
    for (const SpecAttribute& a : kSpecAttributes) {
        Ref value = Ref::steal(PyObject_GetAttrString(spec, a.from));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            continue;
        }
        if (value.is(Py_None) && !a.none_allowed) continue;
        if (PyDict_SetItemString(dict, a.to, value.get()) < 0) return false;
    }
    return true;
}

}  // namespace

ModuleDefinition::ModuleDefinition(const char* name, Body body) noexcept
    : def_{PyModuleDef_HEAD_INIT, name, nullptr, 0, methods_, slots_, nullptr, nullptr, nullptr},
      slots_{{Py_mod_create, reinterpret_cast<void*>(&ModuleDefinition::create)},
             {Py_mod_exec, reinterpret_cast<void*>(&ModuleDefinition::exec)},
             {0, nullptr}},
      methods_{{nullptr, nullptr, 0, nullptr}},
      name_(name),
      body_(body) {}

PyObject* ModuleDefinition::init() noexcept { return PyModuleDef_Init(&def_); }

ModuleDefinition& ModuleDefinition::of(PyModuleDef* def) noexcept {
    static_assert(offsetof(ModuleDefinition, def_) == 0);
    return *reinterpret_cast<ModuleDefinition*>(def);
}

PyObject* ModuleDefinition::create(PyObject* spec, PyModuleDef* def) noexcept {
    ModuleDefinition& self = of(def);
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return nullptr;
    if (self.interpreter_ == -1) {
        self.interpreter_ = current;
    } else if (self.interpreter_ != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (self.module_ != nullptr) return Py_NewRef(self.module_);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    if (!copy_spec_attributes(spec, PyModule_GetDict(module.get()))) return nullptr;
    return module.release();
}

int ModuleDefinition::exec(PyObject* module) noexcept {
    ModuleDefinition& self = of(PyModule_GetDef(module));
    if (self.module_ != nullptr) {
        if (self.module_ == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     self.name_);
        return -1;
    }
    self.module_ = Py_NewRef(module);
    if (Name::intern_all() && function_type_ready() && self.body_(Namespace(module))) return 0;
    Py_CLEAR(self.module_);
    return -1;
}

}  // namespace vadid
