/* LIMIT PROBE: benchmark scaffolding, not part of vadid.
 *
 * bench/probe/build.py compiles this file on the fly (with the compiler and the
 * Python headers of the build) so that bench/instructions.py can count, on
 * every run, what the interpreter's call path costs around the least native
 * code that does the drop-frame work of frames_to_tc(1800, 30, True). The
 * counts of vadid.timecode are printed beside these as "the limit".
 *
 * The body handles only what the benchmark passes (exact ints in the compact
 * range, nominal rates 1 to 99, exact bools) and raises TypeError on anything
 * else: it is a measuring device, not an implementation. Three call shapes:
 *
 *   frames_to_tc(n, nominal, drop=False)   METH_FASTCALL builtin
 *   function_frames_to_tc(...)             the same body behind a function
 *                                          type of the probe's own (vectorcall,
 *                                          __defaults__, __annotations__,
 *                                          __dict__)
 *   install_call(cls)                      sets a C call slot on a plain Python
 *                                          class: instance(frame) reads offset,
 *                                          nominal and drop straight from the
 *                                          split instance dict (their places,
 *                                          checked against its shared keys)
 *                                          and formats frame + offset
 *
 * Written in the common subset of C and C++ so that it builds with either
 * kind of compiler.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>
#include <structmember.h>

static PyObject* s_offset;
static PyObject* s_nominal;
static PyObject* s_drop;
static PyTypeObject* g_function_type;

static PyObject* outside(void) {
    PyErr_SetString(PyExc_TypeError, "limit probe: input outside what it handles");
    return NULL;
}

static int small_int(PyObject* o, long long* out) {
    if (!PyLong_CheckExact(o) || !PyUnstable_Long_IsCompact((PyLongObject*)o)) return 0;
    *out = (long long)PyUnstable_Long_CompactValue((PyLongObject*)o);
    return 1;
}

static const char k_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* The drop-frame work: clamp, drop-frame adjustment, four fields, a new
 * 11-character str. Unsigned machine arithmetic, each division made once. */
static PyObject* format_tc(long long n_in, long long nominal, int drop) {
    if (nominal < 1 || nominal > 99) return outside();
    unsigned long long n = n_in > 0 ? (unsigned long long)n_in : 0;
    unsigned long long r = (unsigned long long)nominal;
    if (drop) {
        unsigned long long d = r == 30 ? 2 : 4;
        unsigned long long per_10min = r * 600 - d * 9;
        unsigned long long per_min = r * 60 - d;
        unsigned long long tens = n / per_10min, rem = n % per_10min;
        n += d * 9 * tens;
        if (rem > d) n += d * ((rem - d) / per_min);
    }
    /* The string first, so that fewer values live across the call. */
    PyObject* s = PyUnicode_New(11, 127);
    if (s == NULL) return NULL;
    unsigned long long secs = n / r, ff = n % r;
    unsigned long long mins = secs / 60, ss = secs % 60;
    unsigned long long mm = mins % 60, hh = mins / 60 % 24;
    char* p = (char*)(((PyASCIIObject*)s) + 1); /* a compact ASCII string's data */
    memcpy(p, k_pairs + 2 * hh, 2);
    p[2] = ':';
    memcpy(p + 3, k_pairs + 2 * mm, 2);
    p[5] = ':';
    memcpy(p + 6, k_pairs + 2 * ss, 2);
    p[8] = drop ? ';' : ':';
    memcpy(p + 9, k_pairs + 2 * ff, 2);
    return s;
}

static PyObject* body(PyObject* n, PyObject* nominal, PyObject* drop) {
    long long nv, rv;
    if (!small_int(n, &nv) || !small_int(nominal, &rv)) return outside();
    if (drop != Py_True && drop != Py_False) return outside();
    return format_tc(nv, rv, drop == Py_True);
}

/* ---- (a) METH_FASTCALL builtin ------------------------------------------------ */

static PyObject* fast_frames_to_tc(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
    (void)module;
    if (nargs == 3) return body(args[0], args[1], args[2]);
    if (nargs == 2) return body(args[0], args[1], Py_False);
    return outside();
}

/* ---- (b) a function type of the probe's own ------------------------------------ */

typedef struct {
    PyObject ob_base; /* PyObject_HEAD */
    vectorcallfunc vectorcall;
    PyObject* defaults;    /* tuple */
    PyObject* annotations; /* dict */
    PyObject* dict;
} ProbeFunction;

static PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames) {
    ProbeFunction* f = (ProbeFunction*)self;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames != NULL && PyTuple_GET_SIZE(kwnames) != 0) return outside();
    if (nargs == 3) return body(args[0], args[1], args[2]);
    if (nargs == 2 && PyTuple_GET_SIZE(f->defaults) == 1) {
        return body(args[0], args[1], PyTuple_GET_ITEM(f->defaults, 0));
    }
    return outside();
}

static int function_traverse(PyObject* self, visitproc visit, void* arg) {
    ProbeFunction* f = (ProbeFunction*)self;
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->defaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    return 0;
}

static int function_clear(PyObject* self) {
    ProbeFunction* f = (ProbeFunction*)self;
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    return 0;
}

static void function_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    function_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

static PyMemberDef function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(ProbeFunction, vectorcall), READONLY, NULL},
    {"__dictoffset__", T_PYSSIZET, offsetof(ProbeFunction, dict), READONLY, NULL},
    {"__defaults__", T_OBJECT, offsetof(ProbeFunction, defaults), 0, NULL},
    {"__annotations__", T_OBJECT, offsetof(ProbeFunction, annotations), 0, NULL},
    {NULL, 0, 0, 0, NULL},
};

static PyGetSetDef function_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyType_Slot function_slots[] = {
    {Py_tp_dealloc, (void*)function_dealloc},
    {Py_tp_traverse, (void*)function_traverse},
    {Py_tp_clear, (void*)function_clear},
    {Py_tp_call, (void*)PyVectorcall_Call},
    {Py_tp_members, function_members},
    {Py_tp_getset, function_getset},
    {0, NULL},
};

static PyType_Spec function_spec = {
    "limit_probe.function",
    sizeof(ProbeFunction),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL,
    function_slots,
};

static PyObject* make_function(void) {
    ProbeFunction* f = PyObject_GC_New(ProbeFunction, g_function_type);
    if (f == NULL) return NULL;
    f->vectorcall = function_vectorcall;
    f->defaults = Py_BuildValue("(O)", Py_False);
    f->annotations = Py_BuildValue("{s:s,s:s,s:s,s:s}", "n", "int", "nominal", "int", "drop",
                                   "bool", "return", "str");
    f->dict = PyDict_New();
    PyObject_GC_Track((PyObject*)f);
    if (f->defaults == NULL || f->annotations == NULL || f->dict == NULL) {
        Py_DECREF(f);
        return NULL;
    }
    return (PyObject*)f;
}

/* ---- (c) a C call slot on a plain Python class --------------------------------- */

/* The split dict's values, at the places of the shared keys recorded on the
 * first call (3.12 keeps the values array at the start of PyDictValues, 3.13
 * after a word of sizes and flags). */
static PyDictKeysObject* g_keys;
static Py_ssize_t g_at_offset, g_at_nominal, g_at_drop;

static PyObject** split_values(PyDictObject* d) {
    if (d->ma_values == NULL) return NULL;
#if PY_VERSION_HEX >= 0x030D0000
    return (PyObject**)((char*)d->ma_values + sizeof(void*));
#else
    return (PyObject**)d->ma_values;
#endif
}

static Py_ssize_t place_of(PyDictObject* d, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError((PyObject*)d, name);
    PyObject** values = split_values(d);
    Py_ssize_t found = -1;
    if (value == NULL || values == NULL) return -1;
    for (Py_ssize_t i = 0; i < d->ma_used; ++i) {
        if (values[i] == value) {
            if (found >= 0) return -1; /* not unique: cannot tell the place */
            found = i;
        }
    }
    return found;
}

static int record_places(PyDictObject* d) {
    g_at_offset = place_of(d, s_offset);
    g_at_nominal = place_of(d, s_nominal);
    g_at_drop = place_of(d, s_drop);
    if (g_at_offset < 0 || g_at_nominal < 0 || g_at_drop < 0) return 0;
    g_keys = d->ma_keys;
    return 1;
}

static PyObject* instance_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (kwargs != NULL && PyDict_GET_SIZE(kwargs) != 0) return outside();
    if (PyTuple_GET_SIZE(args) != 1) return outside();
    PyObject** dictptr = _PyObject_GetDictPtr(self);
    if (dictptr == NULL || *dictptr == NULL) return outside();
    PyDictObject* d = (PyDictObject*)*dictptr;
    if (d->ma_keys != g_keys || d->ma_values == NULL) {
        if (!record_places(d)) return PyErr_Occurred() ? NULL : outside();
    }
    PyObject** values = split_values(d);
    PyObject* offset = values[g_at_offset];
    PyObject* nominal = values[g_at_nominal];
    PyObject* drop = values[g_at_drop];
    long long frame, off, rate;
    if (offset == NULL || nominal == NULL || drop == NULL) return outside();
    if (!small_int(PyTuple_GET_ITEM(args, 0), &frame) || !small_int(offset, &off) ||
        !small_int(nominal, &rate) || (drop != Py_True && drop != Py_False)) {
        return outside();
    }
    return format_tc(frame + off, rate, drop == Py_True);
}

static PyObject* install_call(PyObject* module, PyObject* cls) {
    (void)module;
    if (!PyType_Check(cls) || !PyType_HasFeature((PyTypeObject*)cls, Py_TPFLAGS_HEAPTYPE)) {
        return outside();
    }
    ((PyTypeObject*)cls)->tp_call = instance_call;
    PyType_Modified((PyTypeObject*)cls);
    Py_RETURN_NONE;
}

/* ---- module ------------------------------------------------------------------- */

static PyMethodDef probe_methods[] = {
    {"frames_to_tc", (PyCFunction)(void (*)(void))fast_frames_to_tc, METH_FASTCALL, NULL},
    {"install_call", install_call, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

static PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "limit_probe", NULL, -1, probe_methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_limit_probe(void) {
    s_offset = PyUnicode_InternFromString("offset");
    s_nominal = PyUnicode_InternFromString("nominal");
    s_drop = PyUnicode_InternFromString("drop");
    if (s_offset == NULL || s_nominal == NULL || s_drop == NULL) {
        return NULL;
    }
    g_function_type = (PyTypeObject*)PyType_FromSpec(&function_spec);
    if (g_function_type == NULL) return NULL;
    PyObject* m = PyModule_Create(&probe_module);
    if (m == NULL) return NULL;
    PyObject* f = make_function();
    if (f == NULL || PyModule_AddObject(m, "function_frames_to_tc", f) < 0) {
        Py_XDECREF(f);
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
