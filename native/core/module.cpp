// Multi-phase module initialisation with one module object per process.
#include "core/module.hpp"

#include <array>
#include <cstddef>
#include <utility>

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

// The slot functions, one pair per definition: slot function I serves the
// definition at table[I] and no other. A shared object holds one definition
// per module it implements, so a few pairs are plenty.
struct DefinitionSlots {
    using Create = PyObject* (*)(PyObject*, PyModuleDef*) noexcept;
    using Exec = int (*)(PyObject*) noexcept;
    struct Pair {
        Create create;
        Exec exec;
    };
    static constexpr std::size_t kCapacity = 4;

    // Constant-initialised, so definitions may register while other files'
    // statics are being constructed.
    static inline ModuleDefinition* table[kCapacity] = {};
    static inline std::size_t count = 0;

    template <std::size_t I>
    static PyObject* create(PyObject* spec, PyModuleDef*) noexcept {
        return table[I]->create(spec);
    }
    template <std::size_t I>
    static int exec(PyObject* module) noexcept {
        return table[I]->exec(module);
    }
    template <std::size_t... I>
    static constexpr std::array<Pair, kCapacity> make(std::index_sequence<I...>) noexcept {
        return {{{&create<I>, &exec<I>}...}};
    }

    // The index of `definition`'s pair; kCapacity when none is left.
    static std::size_t claim(ModuleDefinition* definition) noexcept {
        if (count == kCapacity) return kCapacity;
        table[count] = definition;
        return count++;
    }
};

constexpr std::array<DefinitionSlots::Pair, DefinitionSlots::kCapacity> kSlotPairs =
    DefinitionSlots::make(std::make_index_sequence<DefinitionSlots::kCapacity>());

ModuleDefinition::ModuleDefinition(const char* name, Body body) noexcept
    : def_{PyModuleDef_HEAD_INIT, name, nullptr, 0, methods_, slots_, nullptr, nullptr, nullptr},
      slots_{{0, nullptr}, {0, nullptr}, {0, nullptr}},
      methods_{{nullptr, nullptr, 0, nullptr}},
      name_(name),
      body_(body),
      index_(DefinitionSlots::claim(this)) {
    if (index_ == DefinitionSlots::kCapacity) return;
    const DefinitionSlots::Pair& own = kSlotPairs[index_];
    slots_[0] = {Py_mod_create, reinterpret_cast<void*>(own.create)};
    slots_[1] = {Py_mod_exec, reinterpret_cast<void*>(own.exec)};
}

PyObject* ModuleDefinition::init() noexcept {
    if (index_ == DefinitionSlots::kCapacity) {
        PyErr_Format(PyExc_SystemError, "module '%s' has no slot functions left", name_);
        return nullptr;
    }
    return PyModuleDef_Init(&def_);
}

PyObject* ModuleDefinition::create(PyObject* spec) noexcept {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return nullptr;
    if (interpreter_ == -1) {
        interpreter_ = current;
    } else if (interpreter_ != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (module_ != nullptr) return Py_NewRef(module_);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    if (!copy_spec_attributes(spec, PyModule_GetDict(module.get()))) return nullptr;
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
    body_ran_ = true;
    if (Name::intern_all() && function_type_ready() && body_(Namespace(module))) return 0;
    body_ran_ = false;
    Py_CLEAR(module_);
    return -1;
}

}  // namespace vadid
