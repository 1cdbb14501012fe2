// Module definition and initialisation.
//
// Each extension module defines one `ModuleDefinition` with its name and its
// body, and returns `definition.init()` from its PyInit function. The module
// is initialised in the multi-phase way, with these rules:
//   - the first import records the interpreter; an import in another
//     interpreter of the same process raises ImportError;
//   - the module object is made once per process: a later creation request
//     gets the same object back, and the body does not run again;
//   - running the body for another module object raises RuntimeError;
//   - a body that fails releases the module object, so that a later import
//     starts afresh.
#pragma once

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
    static PyObject* create(PyObject* spec, PyModuleDef* def) noexcept;
    static int exec(PyObject* module) noexcept;
    static ModuleDefinition& of(PyModuleDef* def) noexcept;

    // Must stay the first member: the interpreter hands back &def_.
    PyModuleDef def_;
    PyModuleDef_Slot slots_[3];
    PyMethodDef methods_[1];
    const char* name_;
    Body body_;
    PyObject* module_ = nullptr;  // the one module object, once its body has run
    std::int64_t interpreter_ = -1;
};

}  // namespace vadid
