// placeholder, replaced by the splash module
#include <Python.h>
PyMODINIT_FUNC PyInit_splash() { PyErr_SetString(PyExc_ImportError, "splash not built yet"); return nullptr; }
