// Python-visible functions implemented in C++.
//
// A function object is made from a static `FunctionSpec` (name, parameters,
// annotation texts and the C++ body) and the namespace of the module that
// defines it. It presents itself like a Python function: `__name__`,
// `__qualname__`, `__module__`, `__defaults__`, `__kwdefaults__`,
// `__annotations__`, `__doc__`, a `__dict__`, `__globals__`, `__builtins__`,
// `__closure__`, `__type_params__` and a `__code__` that describes its
// parameters; it binds as a method when it is stored in a class; it is
// called through vectorcall.
//
// Argument binding happens before the body runs: the body receives exactly one
// borrowed argument per parameter, under the parameter's name, defaults filled
// in, and returns a new reference or an empty Ref with the error set. Module
// code makes its specs with `function_spec<body>(...)`, which checks when it
// compiles that the body takes one Borrowed argument per parameter name, and
// uses a `Function` only through its public member functions: the object's
// fields are private to function.cpp.
//
// Each spec carries a vectorcall function made for its body: a call that
// passes every parameter by position goes straight into the body (inlined
// there); any other call is bound first (`detail::bind`: defaults filled in,
// keywords matched) and then runs the same body.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "core/inline.hpp"
#include "core/lookup.hpp"
#include "core/ref.hpp"

namespace vadid {

class Function;

namespace detail {
// Bound arguments: item i is the value of parameter i. Only the unpacking
// that `function_spec` makes reads them; a body gets its parameters by name.
using Args = PyObject* const*;
}  // namespace detail

struct Annotation {
    const char* key;
    const char* text;
};

struct FunctionSpec {
    const char* name;
    const char* qualname;
    std::span<const char* const> params;
    std::span<const Annotation> annotations;
    vectorcallfunc call;  // binds the arguments and runs the body
};

inline constexpr std::size_t kMaxParams = 8;

// A function object, as the code of its body sees it. The object's fields
// belong to function.cpp; module code reaches them only through these.
class Function {
  public:
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    // Looks `name` up as the function's code sees it at this moment: the
    // module namespace, then the builtins. NameError when it is in neither.
    VADID_ALWAYS_INLINE Ref global(const Name& name) const noexcept;

    // The class that holds the function as a method (the one `super()` starts
    // after); empty before the class is made, and for plain functions.
    Borrowed defining_class() const noexcept;

    // `__defaults__` as it is now: a tuple, or empty for none.
    Borrowed defaults() const noexcept;

    // The parameters' names, interned, in order: a tuple.
    Borrowed parameter_names() const noexcept;

    // The function object made from `spec` if `obj` is one, else nullptr: lets
    // a caller run a known function's body directly.
    static Function* of_spec(PyObject* obj, const FunctionSpec& spec) noexcept;

  protected:
    // Function objects are made by the interpreter's allocator (make_function).
    Function() = default;
    ~Function() = default;
};

namespace detail {
// The first fields of a function object, which its body's lookups read in
// line; the rest of the layout is function.cpp's.
struct FunctionHead {
    PyObject ob_base;
    vectorcallfunc vectorcall;
    Namespace* ns;
    PyObject* globals;
    PyObject* builtins;
};
}  // namespace detail

Ref Function::global(const Name& name) const noexcept {
    const auto& head = *reinterpret_cast<const detail::FunctionHead*>(this);
    return lookup_global(head.ns, head.globals, head.builtins, name);
}

// A body is defined VADID_ALWAYS_INLINE: it goes into the vectorcall made for
// it, rather than being called from there.

namespace detail {

template <class F>
struct BodyArity;
template <class... P>
struct BodyArity<Ref (*)(Function&, P...) noexcept> {
    static_assert((std::is_same_v<P, Borrowed> && ...), "a body takes its parameters as Borrowed");
    static constexpr std::size_t value = sizeof...(P);
};

template <auto BodyFn, std::size_t... I>
VADID_ALWAYS_INLINE Ref call_body(Function& fn, Args args, std::index_sequence<I...>) noexcept {
    return BodyFn(fn, Borrowed(args[I])...);
}

// The function object called: a Function shares its address with its object.
inline Function& function_at(PyObject* callable) noexcept {
    return *reinterpret_cast<Function*>(callable);
}

// Binds a call (keywords matched, defaults filled in) into `slots`, in the
// parameters' order, with `hold` keeping the defaults alive for the call;
// nullptr with the TypeError set when the call does not bind.
Args bind(Function& fn, Args args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
          Ref& hold) noexcept;

// The body, on arguments in parameter order: its one place.
template <auto BodyFn, std::size_t N>
VADID_NOINLINE PyObject* run(PyObject* callable, Args args) noexcept {
    return call_body<BodyFn>(function_at(callable), args, std::make_index_sequence<N>{}).release();
}

// Whether `kwnames` are the names of the parameters from `nargs` on, in
// order and as the same (interned) objects: the arguments are then in place.
inline bool keywords_in_place(const Function& fn, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    PyObject* names = fn.parameter_names().get();
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
        if (PyTuple_GET_ITEM(kwnames, k) != PyTuple_GET_ITEM(names, nargs + k)) return false;
    }
    return true;
}

// A call whose arguments are not in place: bound into slots, then run.
// Arguments by position with the rest from `__defaults__` (as it is now),
// the usual case, are bound here.
template <auto BodyFn, std::size_t N>
VADID_NOINLINE PyObject* call_bound(PyObject* callable, Args args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept {
    constexpr auto total = static_cast<Py_ssize_t>(N);
    Function& fn = function_at(callable);
    PyObject* slots[N];
    Ref hold;
    PyObject* defaults = fn.defaults().get();
    // defaults[first + i] is the default of parameter i, if it has one.
    const Py_ssize_t first = defaults == nullptr ? -total : PyTuple_GET_SIZE(defaults) - total;
    Args bound = slots;
    if (kwnames == nullptr && nargs < total && first + nargs >= 0) {
        hold = Ref::borrow(defaults);
        // One pass of known length: unrolled.
        for (Py_ssize_t i = 0; i < total; ++i) {
            slots[i] = i < nargs ? args[i] : PyTuple_GET_ITEM(defaults, first + i);
        }
    } else if ((bound = bind(fn, args, nargs, kwnames, slots, hold)) == nullptr) {
        return nullptr;
    }
    return run<BodyFn, N>(callable, bound);
}

// The function's vectorcall: arguments already in parameter order (all by
// position, or the last ones by keyword in order) go straight to the body.
template <auto BodyFn, std::size_t N>
PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                     PyObject* kwnames) noexcept {
    constexpr auto total = static_cast<Py_ssize_t>(N);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames == nullptr ? nargs == total
                           : nargs + PyTuple_GET_SIZE(kwnames) == total &&
                                 keywords_in_place(function_at(callable), nargs, kwnames)) {
        return run<BodyFn, N>(callable, args);
    }
    return call_bound<BodyFn, N>(callable, args, nargs, kwnames);
}

}  // namespace detail

// The FunctionSpec of a function whose body is `Ref body(Function&, Borrowed p1, ...)`,
// one Borrowed per name in `params`, in order.
template <auto BodyFn, std::size_t N>
constexpr FunctionSpec function_spec(const char* name, const char* qualname,
                                     const char* const (&params)[N],
                                     std::span<const Annotation> annotations = {}) noexcept {
    static_assert(detail::BodyArity<decltype(BodyFn)>::value == N,
                  "the body must take one argument per parameter name");
    static_assert(N >= 1 && N <= kMaxParams, "from 1 to kMaxParams parameters");
    return FunctionSpec{name, qualname, params, annotations, &detail::vectorcall<BodyFn, N>};
}

// Makes the function type, once per process (the first module body to run
// does); must run before `make_function`.
bool function_type_ready() noexcept;

// A new function object for `spec`, defined in the module whose namespace is
// `globals`, with `defaults` (a tuple, or an empty Ref for none).
Ref make_function(const FunctionSpec& spec, PyObject* globals, Ref defaults) noexcept;

// Records the class of a method, the one that `super()` starts after.
void set_function_class(PyObject* fn, PyObject* klass) noexcept;

}  // namespace vadid
