// Module definition and initialisation.
//
// Each extension module defines one `ModuleDefinition` with its name and its
// body, and returns `definition.init()` from its PyInit function. The module
// is initialised in the multi-phase way, with these rules:
//   - the first import records the interpreter; an import in another
//     interpreter of the same process raises ImportError;
//   - the module object is made once per process: a later creation request
//     gets the same object back, whether or not its body has run yet, and the
//     body runs only once;
//   - running the body for any other module object raises RuntimeError;
//   - a body that fails releases the module object, so that a later import
//     starts afresh.
//
// The create and exec slots never read the definition from the objects the
// interpreter hands them (a module object made elsewhere carries none): each
// definition gets slot functions of its own, which know it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/lookup.hpp"

namespace vadid {

class ModuleDefinition {
  public:
    using Body = bool (*)(const Namespace& ns) noexcept;

    ModuleDefinition(const char* name, Body body) noexcept;
    ModuleDefinition(const ModuleDefinition&) = delete;
    ModuleDefinition& operator=(const ModuleDefinition&) = delete;

    // The value PyInit returns.
    PyObject* init() noexcept;

  private:
    friend struct DefinitionSlots;

    PyObject* create(PyObject* spec) noexcept;
    int exec(PyObject* module) noexcept;

    PyModuleDef def_;
    PyModuleDef_Slot slots_[3];
    PyMethodDef methods_[1];
    const char* name_;
    Body body_;
    std::size_t index_;           // which slot functions are this definition's
    PyObject* module_ = nullptr;  // the one module object, from its creation on
    bool body_ran_ = false;       // whether the body has run (or is running) for it
    std::int64_t interpreter_ = -1;
};

}  // namespace vadid
