// The function type: object layout, attributes, method binding and argument binding.
#include "core/function.hpp"

#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/lookup.hpp"
#include "core/seq.hpp"

namespace vadid {

// The object layout behind `Function`. It is standard-layout, and the empty
// base takes no room, so a FunctionObject*, its Function* and its PyObject*
// all hold the same address.
struct FunctionObject final : Function {
    // detail::FunctionHead's fields first (function.hpp reads them).
    PyObject ob_base;
    vectorcallfunc vectorcall;
    Namespace* ns;       // the watch on `globals`, or nullptr
    PyObject* globals;   // namespace of the defining module
    PyObject* builtins;  // builtins namespace seen by the defining module
    const FunctionSpec* spec;
    PyObject* params;  // tuple of the interned parameter names
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;     // tuple, or nullptr for none
    PyObject* kwdefaults;   // dict, or nullptr for none
    PyObject* annotations;  // dict, or nullptr until first asked for
    PyObject* dict;
    PyObject* klass;        // class that holds the function as a method, once made
    PyObject* code;         // the code object that describes the parameters
    PyObject* type_params;  // tuple, or nullptr for the empty one
    PyObject* weakrefs;
};
static_assert(std::is_standard_layout_v<FunctionObject> && offsetof(FunctionObject, ob_base) == 0,
              "a FunctionObject is used as its PyObject and as its Function");
static_assert(offsetof(FunctionObject, vectorcall) == offsetof(detail::FunctionHead, vectorcall) &&
                  offsetof(FunctionObject, ns) == offsetof(detail::FunctionHead, ns) &&
                  offsetof(FunctionObject, globals) == offsetof(detail::FunctionHead, globals) &&
                  offsetof(FunctionObject, builtins) == offsetof(detail::FunctionHead, builtins),
              "a FunctionObject begins with a FunctionHead");

namespace {

using detail::Args;

PyTypeObject* g_function_type = nullptr;

FunctionObject* as_function(PyObject* self) noexcept {
    return reinterpret_cast<FunctionObject*>(self);
}
const FunctionObject& fields(const Function& fn) noexcept {
    return static_cast<const FunctionObject&>(fn);
}

/* ---- Argument binding ------------------------------------------------------
 * The errors are the ones the host's developers know from compiled Python:
 * counts of positional arguments ("exactly", "at least", "at most"), then
 * keyword problems. A missing required parameter is reported with the index
 * of the first one missing as the number given.
 */

void raise_count_error(const FunctionObject& fn, Py_ssize_t required, Py_ssize_t total,
                       Py_ssize_t given) noexcept {
    Py_ssize_t expected;
    const char* qualifier;
    if (given < required) {
        expected = required;
        qualifier = "at least";
    } else {
        expected = total;
        qualifier = "at most";
    }
    if (required == total) qualifier = "exactly";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 fn.spec->name, qualifier, expected, expected == 1 ? "" : "s", given);
}

// The parameter that the keyword `key` (a str) names, as Python's binding
// finds it: by identity first (keyword names are interned by the compiler, so
// this nearly always decides), then by `key == name`, in the parameters'
// order, so that a str subclass's own __eq__ runs as it would. -1 when no
// parameter matches; -2 with the error set when a comparison fails.
Py_ssize_t keyword_index(PyObject* names, PyObject* key) noexcept {
    const Py_ssize_t n = PyTuple_GET_SIZE(names);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyTuple_GET_ITEM(names, i) == key) return i;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const int equal = PyObject_RichCompareBool(key, PyTuple_GET_ITEM(names, i), Py_EQ);
        if (equal != 0) return equal > 0 ? i : -2;
    }
    return -1;
}

// Raises for a keyword that no parameter took: `index` is the parameter it
// names (one given already), or -1.
void raise_keyword_error(const FunctionObject& fn, PyObject* key, Py_ssize_t index) noexcept {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fn.spec->name);
    } else if (index >= 0) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     fn.spec->name, key);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn.spec->name,
                     key);
    }
}

// How a defaults tuple covers the parameters: the last ones take its last
// items, as for a function defined by Python code.
struct DefaultsCover {
    Py_ssize_t total;     // number of parameters
    Py_ssize_t required;  // parameters 0 .. required-1 have no default
    Py_ssize_t first;     // defaults[first + i] is the default of parameter i >= required

    DefaultsCover(const FunctionObject& fn, PyObject* defaults) noexcept
        : total(PyTuple_GET_SIZE(fn.params)),
          required(total - (defaults == nullptr ? 0 : std::min(PyTuple_GET_SIZE(defaults), total))),
          first(defaults == nullptr ? 0 : PyTuple_GET_SIZE(defaults) - total) {}
};

// Fills `slots` with one value per parameter; false with the error set. The
// keywords go, in order, into the parameters they name; the first that none
// takes (not a str, no such parameter, or one given already) is reported
// once the counts of positional arguments are known to be right.
bool bind_slots(const FunctionObject& fn, PyObject* defaults, Args args, Py_ssize_t nargs,
                PyObject* kwnames, PyObject** slots) noexcept {
    const DefaultsCover cover(fn, defaults);
    const Py_ssize_t total = cover.total;
    const Py_ssize_t required = cover.required;

    if (nargs > total) {
        raise_count_error(fn, required, total, nargs);
        return false;
    }
    std::copy(args, args + nargs, slots);
    std::fill(slots + nargs, slots + total, nullptr);
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    PyObject* stray = nullptr;
    Py_ssize_t stray_index = -1;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const Py_ssize_t i = PyUnicode_Check(key) ? keyword_index(fn.params, key) : -1;
        if (i == -2) return false;
        if (i >= 0 && slots[i] == nullptr) {
            slots[i] = args[nargs + k];
        } else if (stray == nullptr) {
            stray = key;
            stray_index = i;
        }
    }
    for (Py_ssize_t i = nargs; i < total; ++i) {
        if (slots[i] != nullptr) continue;
        if (i < required) {
            raise_count_error(fn, required, total, i);
            return false;
        }
        slots[i] = PyTuple_GET_ITEM(defaults, cover.first + i);
    }
    if (stray != nullptr) {
        raise_keyword_error(fn, stray, stray_index);
        return false;
    }
    return true;
}

}  // namespace

Args detail::bind(Function& f, Args args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                  Ref& hold) noexcept {
    FunctionObject& fn = static_cast<FunctionObject&>(f);
    // The body may rebind __defaults__; the tuple must outlive the call.
    hold = Ref::borrow(fn.defaults);
    return bind_slots(fn, hold.get(), args, nargs, kwnames, slots) ? slots : nullptr;
}

namespace {

/* ---- Attributes ------------------------------------------------------------ */

PyObject* get_name(PyObject* self, void*) noexcept { return Py_NewRef(as_function(self)->name); }

int set_str(PyObject** slot, PyObject* value, const char* what) noexcept {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}

int set_name(PyObject* self, PyObject* value, void*) noexcept {
    return set_str(&as_function(self)->name, value, "__name__");
}

PyObject* get_qualname(PyObject* self, void*) noexcept {
    return Py_NewRef(as_function(self)->qualname);
}

int set_qualname(PyObject* self, PyObject* value, void*) noexcept {
    return set_str(&as_function(self)->qualname, value, "__qualname__");
}

// An attribute that holds an object of one kind or nothing (None when read).
PyObject* get_optional(PyObject* held) noexcept {
    return Py_NewRef(held != nullptr ? held : Py_None);
}

// Stores `value` (None or deletion stores nothing) if it is of the kind `check` accepts.
int set_optional(PyObject** slot, PyObject* value, int (*check)(PyObject*),
                 const char* message) noexcept {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_XSETREF(*slot, Py_XNewRef(value));
    return 0;
}

int is_tuple(PyObject* o) noexcept { return PyTuple_Check(o); }
int is_dict(PyObject* o) noexcept { return PyDict_Check(o); }

PyObject* get_defaults(PyObject* self, void*) noexcept {
    return get_optional(as_function(self)->defaults);
}

int set_defaults(PyObject* self, PyObject* value, void*) noexcept {
    return set_optional(&as_function(self)->defaults, value, is_tuple,
                        "__defaults__ must be set to a tuple object");
}

PyObject* get_kwdefaults(PyObject* self, void*) noexcept {
    return get_optional(as_function(self)->kwdefaults);
}

int set_kwdefaults(PyObject* self, PyObject* value, void*) noexcept {
    return set_optional(&as_function(self)->kwdefaults, value, is_dict,
                        "__kwdefaults__ must be set to a dict object");
}

PyObject* get_annotations(PyObject* self, void*) noexcept {
    FunctionObject* fn = as_function(self);
    if (fn->annotations == nullptr && (fn->annotations = PyDict_New()) == nullptr) return nullptr;
    return Py_NewRef(fn->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    return set_optional(&as_function(self)->annotations, value, is_dict,
                        "__annotations__ must be set to a dict object");
}

// A native function closes over nothing.
PyObject* get_closure(PyObject*, void*) noexcept { return Py_NewRef(Py_None); }

PyObject* get_type_params(PyObject* self, void*) noexcept {
    PyObject* held = as_function(self)->type_params;
    return held != nullptr ? Py_NewRef(held) : PyTuple_New(0);
}

// As for a Python function: a tuple, and no deletion.
int set_type_params(PyObject* self, PyObject* value, void*) noexcept {
    if (value == nullptr || !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    Py_XSETREF(as_function(self)->type_params, Py_NewRef(value));
    return 0;
}

/* ---- Introspection ---------------------------------------------------------
 * `__signature__` is what inspect.signature, pydoc and the typing tools read.
 * It is made when asked for, from what the function holds at that moment: the
 * parameter names, the current `__defaults__` and `__annotations__`; only then
 * is `inspect` imported, so importing a module of ours loads nothing for it.
 * As for a Python function, the type has no such attribute: a value assigned
 * to `__signature__` lives in the function's `__dict__` and is found first.
 */

Name kSignatureAttr{"__signature__"};
Name kParameter{"Parameter"};
Name kSignature{"Signature"};
Name kPositionalOrKeyword{"POSITIONAL_OR_KEYWORD"};
Name kEmpty{"empty"};
Name kDefault{"default"};
Name kAnnotation{"annotation"};
Name kReturnAnnotation{"return_annotation"};
Name kReturn{"return"};
Name kDunderName{"__name__"};

bool is_name(PyObject* attr_name, const Name& n) noexcept {
    return attr_name == n.get() ||
           (PyUnicode_Check(attr_name) && PyUnicode_Compare(attr_name, n.get()) == 0);
}

// annotations[key], or `empty` when there is none.
Ref annotation_of(PyObject* annotations, PyObject* key, const Ref& empty) noexcept {
    PyObject* value = annotations == nullptr ? nullptr : PyDict_GetItemWithError(annotations, key);
    if (value == nullptr && PyErr_Occurred()) return {};
    return Ref::borrow(value != nullptr ? value : empty.get());
}

// inspect.Signature of positional-or-keyword parameters, as inspect would
// build it for a Python function with the same names, defaults and annotations.
Ref make_signature(const FunctionObject& fn) noexcept {
    Seq py;
    // import inspect
    Ref inspect = py.step([] { return Ref::steal(PyImport_ImportModule("inspect")); });
    // kind = inspect.Parameter.POSITIONAL_OR_KEYWORD; empty = inspect.Parameter.empty
    Ref parameter = py.attr(inspect, kParameter);
    Ref kind = py.attr(parameter, kPositionalOrKeyword);
    Ref empty = py.attr(parameter, kEmpty);
    // Held for the loop: making a parameter runs Python code, which may rebind them.
    Ref defaults = Ref::borrow(fn.defaults);
    Ref annotations = Ref::borrow(fn.annotations);
    const DefaultsCover cover(fn, defaults.get());

    Ref params = py.step([&] { return Ref::steal(PyList_New(cover.total)); });
    for (Py_ssize_t i = 0; i < cover.total && py.ok(); ++i) {
        Borrowed name(PyTuple_GET_ITEM(fn.params, i));
        Borrowed value(i < cover.required ? empty.get()
                                          : PyTuple_GET_ITEM(defaults.get(), cover.first + i));
        Ref annotation =
            py.step([&] { return annotation_of(annotations.get(), name.get(), empty); });
        // params[i] = inspect.Parameter(name, kind, default=value, annotation=annotation)
        Ref p = py.call({parameter, name, kind, value, annotation}, {&kDefault, &kAnnotation});
        if (p) PyList_SET_ITEM(params.get(), i, p.release());
    }
    Ref returns = py.step([&] { return annotation_of(annotations.get(), kReturn.get(), empty); });
    // inspect.Signature(params, return_annotation=returns)
    return py.result(
        py.call({py.attr(inspect, kSignature), params, returns}, {&kReturnAnnotation}));
}

/* ---- The code object --------------------------------------------------------
 * Tools that take a Python function apart read its `__code__`: PySide counts
 * a bound method's parameters from it to pass a slot only as many arguments
 * as it takes, and it does not check that there is one. Each function
 * carries a code object made once, with the function, that describes it as
 * its Python definition would: the parameters as the first local names, all
 * positional-or-keyword, no `*args` or `**kwargs`, the defining module's file.
 * It starts as the interpreter's empty code object (running it raises
 * AssertionError) and takes the rest through `code.replace`, so that nothing
 * here depends on the interpreter's bytecode.
 */

Name kReplace{"replace"};
Name kCoArgcount{"co_argcount"};
Name kCoNlocals{"co_nlocals"};
Name kCoVarnames{"co_varnames"};
Name kCoName{"co_name"};
Name kCoQualname{"co_qualname"};
Name kCoFlags{"co_flags"};
Name kCoFilename{"co_filename"};
Name kDunderFile{"__file__"};

Ref make_code(const Ref& params, const Ref& name, const Ref& qualname, PyObject* globals) noexcept {
    Seq py;
    // The defining module's __file__ when it is a str, as a code object's file name must be.
    Ref filename = py.step([&] {
        PyObject* file = PyDict_GetItemWithError(globals, kDunderFile.get());
        if (file == nullptr && PyErr_Occurred()) return Ref();
        return file != nullptr && PyUnicode_Check(file)
                   ? Ref::borrow(file)
                   : Ref::steal(PyUnicode_FromString("<unknown>"));
    });
    Ref empty =
        py.step([] { return Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("", "", 1))); });
    Ref count =
        py.step([&] { return Ref::steal(PyLong_FromSsize_t(PyTuple_GET_SIZE(params.get()))); });
    Ref flags = py.step([] { return Ref::steal(PyLong_FromLong(CO_OPTIMIZED | CO_NEWLOCALS)); });
    // empty.replace(co_argcount=count, co_nlocals=count, co_varnames=params, co_name=name,
    //               co_qualname=qualname, co_flags=flags, co_filename=filename)
    return py.result(
        py.call({py.method(empty, kReplace), count, count, params, name, qualname, flags, filename},
                {&kCoArgcount, &kCoNlocals, &kCoVarnames, &kCoName, &kCoQualname, &kCoFlags,
                 &kCoFilename}));
}

// Attribute lookup as for any object; only a `__signature__` that is not
// there is made.
PyObject* function_getattro(PyObject* self, PyObject* name) noexcept {
    PyObject* found = PyObject_GenericGetAttr(self, name);
    if (found != nullptr || !is_name(name, kSignatureAttr) ||
        !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return found;
    }
    PyErr_Clear();
    return make_signature(*as_function(self)).release();
}

// Pickled by reference, as a Python function is: the unpickler imports
// `__module__` and follows `__qualname__` from there to this same object.
// copy.copy and copy.deepcopy give the object itself for the same reason.
PyObject* function_reduce(PyObject* self, PyObject*) noexcept {
    return Py_NewRef(as_function(self)->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__closure__", get_closure, nullptr, nullptr, nullptr},
    {"__type_params__", get_type_params, set_type_params, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Besides the attributes, three special members that PyType_FromSpec reads
// to fill the type's slots and then leaves readable: where the vectorcall
// function pointer sits (tp_vectorcall_offset, so calls skip tp_call), where
// the instance dict sits (tp_dictoffset, for __dict__ and attributes set on a
// function) and where the weak-reference list sits (tp_weaklistoffset).
PyMemberDef function_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {"__globals__", T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {"__builtins__", T_OBJECT, offsetof(FunctionObject, builtins), READONLY, nullptr},
    // Read-only: the body is C++, so a code object put in its place could not run.
    {"__code__", T_OBJECT, offsetof(FunctionObject, code), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

/* ---- Object protocol ------------------------------------------------------- */

// Stored in a class, the function binds to instances and stays itself on the class.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) noexcept {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// The references a function object owns, for the collector and for clearing.
constexpr PyObject* FunctionObject::* kOwned[] = {
    &FunctionObject::params,     &FunctionObject::name,        &FunctionObject::qualname,
    &FunctionObject::module,     &FunctionObject::doc,         &FunctionObject::defaults,
    &FunctionObject::kwdefaults, &FunctionObject::annotations, &FunctionObject::dict,
    &FunctionObject::globals,    &FunctionObject::builtins,    &FunctionObject::klass,
    &FunctionObject::code,       &FunctionObject::type_params,
};

int function_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    for (PyObject* FunctionObject::* field : kOwned) Py_VISIT(as_function(self)->*field);
    return 0;
}

int function_clear(PyObject* self) noexcept {
    for (PyObject* FunctionObject::* field : kOwned) Py_CLEAR(as_function(self)->*field);
    return 0;
}

void function_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    function_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot function_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_getattro, reinterpret_cast<void*>(function_getattro)},
    {Py_tp_methods, function_methods},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {0, nullptr},
};

PyType_Spec function_type_spec = {
    "vadid.native_function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    function_slots,
};

/* ---- The type's own module ------------------------------------------------
 * Each function reports the member `__module__` above, as a Python function
 * does. A heap type reports as its own `__module__` whatever its dict holds
 * under that name, here the member; so the type is made by a metaclass whose
 * `__module__` answers first: the package part of the type's name, as for a
 * type built into Python.
 */
PyObject* get_type_module(PyObject* type, void*) noexcept {
    const char* name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return PyUnicode_FromString("builtins");
    return PyUnicode_FromStringAndSize(name, dot - name);
}

PyGetSetDef metaclass_getset[] = {
    {"__module__", get_type_module, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot metaclass_slots[] = {
    {Py_tp_getset, metaclass_getset},
    {0, nullptr},
};

PyType_Spec metaclass_spec = {
    "vadid.native_function_type",
    0,
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    metaclass_slots,
};

Ref annotations_dict(const FunctionSpec& spec) noexcept {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    for (const Annotation& a : spec.annotations) {
        Ref text = Ref::steal(PyUnicode_FromString(a.text));
        if (!text || PyDict_SetItemString(dict.get(), a.key, text.get()) < 0) return {};
    }
    return dict;
}

Ref param_names(const FunctionSpec& spec) noexcept {
    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(spec.params.size())));
    if (!names) return {};
    Py_ssize_t i = 0;
    for (const char* p : spec.params) {
        PyObject* name = PyUnicode_InternFromString(p);
        if (name == nullptr) return {};
        PyTuple_SET_ITEM(names.get(), i++, name);
    }
    return names;
}

}  // namespace

/* ---- Public entry points --------------------------------------------------- */

Borrowed Function::defining_class() const noexcept { return Borrowed(fields(*this).klass); }

Borrowed Function::defaults() const noexcept { return Borrowed(fields(*this).defaults); }

Borrowed Function::parameter_names() const noexcept { return Borrowed(fields(*this).params); }

Function* Function::of_spec(PyObject* obj, const FunctionSpec& spec) noexcept {
    if (obj == nullptr || Py_TYPE(obj) != g_function_type) return nullptr;
    FunctionObject* fn = as_function(obj);
    return fn->spec == &spec ? fn : nullptr;
}

bool function_type_ready() noexcept {
    if (g_function_type != nullptr) return true;
    Ref meta = Ref::steal(
        PyType_FromSpecWithBases(&metaclass_spec, reinterpret_cast<PyObject*>(&PyType_Type)));
    if (!meta) return false;
    g_function_type = reinterpret_cast<PyTypeObject*>(PyType_FromMetaclass(
        reinterpret_cast<PyTypeObject*>(meta.get()), nullptr, &function_type_spec, nullptr));
    return g_function_type != nullptr;
}

Ref make_function(const FunctionSpec& spec, PyObject* globals, Ref defaults) noexcept {
    if (spec.params.size() > kMaxParams) {
        PyErr_SetString(PyExc_SystemError, "too many parameters for a native function");
        return {};
    }
    Ref params = param_names(spec);
    Ref name = Ref::steal(PyUnicode_FromString(spec.name));
    Ref qualname = Ref::steal(PyUnicode_FromString(spec.qualname));
    Ref annotations = annotations_dict(spec);
    if (!params || !name || !qualname || !annotations) return {};
    Ref code = make_code(params, name, qualname, globals);
    if (!code) return {};
    // Like a function defined by Python code: __module__ is the defining module's
    // __name__ (None when it has none); an error of the lookup fails the definition.
    PyObject* module = PyDict_GetItemWithError(globals, kDunderName.get());
    if (module == nullptr && PyErr_Occurred()) return {};
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins == nullptr) return {};

    FunctionObject* fn = PyObject_GC_New(FunctionObject, g_function_type);
    if (fn == nullptr) return {};
    fn->vectorcall = spec.call;
    fn->spec = &spec;
    fn->params = params.release();
    fn->name = name.release();
    fn->qualname = qualname.release();
    fn->module = Py_NewRef(module != nullptr ? module : Py_None);
    fn->doc = Py_NewRef(Py_None);
    fn->defaults = defaults.release();
    fn->kwdefaults = nullptr;
    fn->annotations = annotations.release();
    fn->dict = nullptr;
    fn->globals = Py_NewRef(globals);
    fn->builtins = Py_NewRef(builtins);
    fn->ns = watch_namespace(globals);
    fn->klass = nullptr;
    fn->code = code.release();
    fn->type_params = nullptr;
    fn->weakrefs = nullptr;
    PyObject_GC_Track(fn);
    return Ref::steal(reinterpret_cast<PyObject*>(fn));
}

void set_function_class(PyObject* obj, PyObject* klass) noexcept {
    if (obj == nullptr || Py_TYPE(obj) != g_function_type) return;
    Py_XSETREF(as_function(obj)->klass, Py_NewRef(klass));
}

}  // namespace vadid
