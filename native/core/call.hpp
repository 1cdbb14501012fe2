// Calling Python from C++ with C++ arguments.
//
//   call(callable, 0.5, "text", some_ref)          callable(0.5, "text", some_ref)
//   call_method(obj, kSetPen, color)               obj.setPen(color)
//   call(font, 14, weight, Kw{kItalic, true})      font(14, weight, italic=True)
//   attr(obj, kWeight, kNormal)                    obj.Weight.Normal
//
// Arguments may be Ref, Borrowed, Pinned, bool, int, long, long long, double
// or const char* (made into str). Every helper returns an empty Ref with the
// Python error set when a conversion, the lookup or the call fails.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/ref.hpp"
#include "core/stack.hpp"

namespace vadid {

// A keyword argument: the keyword's interned name and its value.
template <class T>
struct Kw {
    const Name& name;
    T value;
};
template <class T>
Kw(const Name&, T) -> Kw<T>;

namespace detail {

// Each call into Python counts against the recursion limit and needs stack
// left (core/stack.hpp).
using RecursionCount = RecursionGuard;

// One argument made ready for a call: either lent (no reference taken) or
// owned (a new object made from a C++ value).
class Arg {
  public:
    explicit Arg(Ref owned) noexcept : owned_(std::move(owned)), p_(owned_.get()) {}
    explicit Arg(PyObject* lent) noexcept : p_(lent) {}
    PyObject* get() const noexcept { return p_; }

  private:
    Ref owned_;
    PyObject* p_;
};

inline Arg arg(const Ref& r) noexcept { return Arg(r.get()); }
inline Arg arg(Borrowed b) noexcept { return Arg(b.get()); }
inline Arg arg(const Pinned& p) noexcept { return Arg(p.get()); }
inline Arg arg(const Name& n) noexcept { return Arg(n.get()); }
inline Arg arg(bool v) noexcept { return Arg(v ? Py_True : Py_False); }
inline Arg arg(int v) noexcept { return Arg(Ref::steal(PyLong_FromLong(v))); }
inline Arg arg(long v) noexcept { return Arg(Ref::steal(PyLong_FromLong(v))); }
inline Arg arg(long long v) noexcept { return Arg(Ref::steal(PyLong_FromLongLong(v))); }
inline Arg arg(double v) noexcept { return Arg(Ref::steal(PyFloat_FromDouble(v))); }
inline Arg arg(const char* s) noexcept { return Arg(Ref::steal(PyUnicode_FromString(s))); }
template <class T>
inline Arg arg(const Kw<T>& kw) noexcept {
    return arg(kw.value);
}

template <class T>
struct is_kw : std::false_type {};
template <class T>
struct is_kw<Kw<T>> : std::true_type {};

template <class T>
PyObject* kw_name(const T&) noexcept {
    return nullptr;
}
template <class T>
PyObject* kw_name(const Kw<T>& kw) noexcept {
    return kw.name.get();
}

// Calls `callable` (or, with `method`, the method of that name on args[0])
// with the prepared arguments; the last `nkw` of them are keywords.
template <std::size_t N>
Ref vectorcall(PyObject* callable, PyObject* method, const Arg (&args)[N],
               PyObject* const (&kwnames)[N], std::size_t nkw) noexcept {
    PyObject* stack[N + 1];
    stack[0] = nullptr;
    for (std::size_t i = 0; i < N; ++i) {
        if (args[i].get() == nullptr) return {};
        stack[i + 1] = args[i].get();
    }
    Ref names;
    if (nkw != 0) {
        names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(nkw)));
        if (!names) return {};
        for (std::size_t i = 0; i < nkw; ++i) {
            PyObject* name = kwnames[N - nkw + i];
            Py_INCREF(name);
            PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
        }
    }
    const std::size_t npos = N - nkw;
    RecursionCount depth;
    if (!depth.entered()) return {};
    if (method != nullptr) {
        return Ref::steal(PyObject_VectorcallMethod(
            method, stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
    }
    return Ref::steal(PyObject_Vectorcall(callable, stack + 1,
                                          npos | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

template <class... A>
constexpr bool keywords_trail() noexcept {
    constexpr bool flags[] = {is_kw<A>::value...};
    bool seen = false;
    for (bool k : flags) {
        if (seen && !k) return false;
        seen = seen || k;
    }
    return true;
}

template <class... A>
Ref call_impl(PyObject* callable, PyObject* method, const A&... a) noexcept {
    if constexpr (sizeof...(A) == 0) {
        if (method != nullptr) return {};
        RecursionCount depth;
        if (!depth.entered()) return {};
        return Ref::steal(PyObject_CallNoArgs(callable));
    } else {
        constexpr std::size_t nkw = (std::size_t{is_kw<A>::value} + ...);
        static_assert(keywords_trail<A...>(), "keyword arguments must follow the positional ones");
        const Arg args[] = {arg(a)...};
        PyObject* const kwnames[] = {kw_name(a)...};
        return vectorcall(callable, method, args, kwnames, nkw);
    }
}

}  // namespace detail

template <class C, class... A>
Ref call(const C& callable, const A&... a) noexcept {
    return detail::call_impl(callable.get(), nullptr, a...);
}

template <class O, class... A>
Ref call_method(const O& obj, const Name& name, const A&... a) noexcept {
    if constexpr (sizeof...(A) == 0) {
        detail::RecursionCount depth;
        if (!depth.entered()) return {};
        return Ref::steal(PyObject_CallMethodNoArgs(obj.get(), name.get()));
    } else {
        return detail::call_impl(nullptr, name.get(), obj, a...);
    }
}

// obj.first.second...: each step an attribute lookup; fails at the first step that fails.
template <class O, class... N>
Ref attr(const O& obj, const Name& first, const N&... rest) noexcept {
    Ref r = Ref::steal(PyObject_GetAttr(obj.get(), first.get()));
    if constexpr (sizeof...(N) == 0) {
        return r;
    } else {
        if (!r) return {};
        return attr(r, rest...);
    }
}

// setattr(obj, name, value); false with the error set when it fails.
template <class O, class V>
bool set_attr(const O& obj, const Name& name, const V& value) noexcept {
    return PyObject_SetAttr(obj.get(), name.get(), value.get()) == 0;
}

// Python's truth test; -1 with the error set when it fails.
template <class O>
int truth(const O& obj) noexcept {
    return PyObject_IsTrue(obj.get());
}

}  // namespace vadid
