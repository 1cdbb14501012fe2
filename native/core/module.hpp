// Module definition and initialisation.
//
// Each shared object implements one extension module: it defines one
// `ModuleDefinition` with the module's name and body, and returns
// `definition.init()` from its PyInit function. The module is initialised in
// the multi-phase way, with these rules:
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
// interpreter hands them (a module object made elsewhere carries none): they
// serve the one definition of their shared object.
#pragma once

#include <cstdint>

#include "core/module_body.hpp"

namespace vadid {

class ModuleDefinition {
  public:
    using Body = bool (*)(ModuleBody& body) noexcept;

    // The shared object's one definition (a second one is a build mistake).
    ModuleDefinition(const char* name, Body body) noexcept;
    ModuleDefinition(const ModuleDefinition&) = delete;
    ModuleDefinition& operator=(const ModuleDefinition&) = delete;

    // The value PyInit returns.
    PyObject* init() noexcept;

  private:
    static PyObject* create_slot(PyObject* spec, PyModuleDef*) noexcept;
    static int exec_slot(PyObject* module) noexcept;
    PyObject* create(PyObject* spec) noexcept;
    int exec(PyObject* module) noexcept;

    PyModuleDef def_;
    PyModuleDef_Slot slots_[3];
    PyMethodDef methods_[1];
    const char* name_;
    Body body_;
    PyObject* module_ = nullptr;  // the one module object, from its creation on
    bool body_ran_ = false;       // whether the body has run (or is running) for it
    std::int64_t interpreter_ = -1;
};

}  // namespace vadid
