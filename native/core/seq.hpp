// Python code, one operation after another, in Python's order.
//
// A `Seq` runs the operations of one function body: attribute fetches, name
// lookups, calls, operators, truth tests. Each one runs only while every
// operation before it succeeded; the first failure leaves its exception set
// and turns every later operation into a no-op that yields an empty Ref, so a
// body is written as straight-line code and ends with `return s.result(x)`.
//
// Python evaluates the callee (or the method) first, then the arguments from
// left to right, then makes the call; binary operands are evaluated left to
// right. C++ leaves the order of function arguments unspecified, so every
// operation here that takes more than one operand takes them as one braced
// list, which C++ evaluates from left to right:
//
//   s.call({s.method(pm, kFill), s.member(kQt, kGlobalColor, kTransparent)});
//                                   pm.fill(Qt.GlobalColor.transparent)
//   s.sub({s.mul({nominal, 600}), s.mul({d, 9})});
//                                   nominal * 600 - d * 9
//
// Operands may be Refs (a temporary is owned by the operation, a named one is
// lent), Borrowed, Pinned, Name (its str), bool, int, long, double.
#pragma once

#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <utility>

#include "core/call.hpp"
#include "core/function.hpp"
#include "core/lookup.hpp"
#include "core/ref.hpp"

namespace vadid {

// One operand: lent (no reference taken) or owned (a temporary result, or a
// new object made from a C++ value).
class Operand {
  public:
    Operand(Ref&& owned) noexcept : owned_(std::move(owned)), p_(owned_.get()) {}
    Operand(const Ref& lent) noexcept : p_(lent.get()) {}
    Operand(Borrowed lent) noexcept : p_(lent.get()) {}
    Operand(const Pinned& lent) noexcept : p_(lent.get()) {}
    Operand(const Name& text) noexcept : p_(text.get()) {}
    Operand(bool v) noexcept : p_(v ? Py_True : Py_False) {}
    Operand(int v) noexcept : Operand(static_cast<long>(v)) {}
    Operand(long v) noexcept : owned_(Ref::steal(PyLong_FromLong(v))), p_(owned_.get()) {}
    Operand(double v) noexcept : owned_(Ref::steal(PyFloat_FromDouble(v))), p_(owned_.get()) {}
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    PyObject* get() const noexcept { return p_; }

  private:
    Ref owned_;
    PyObject* p_ = nullptr;
};

using Operands = std::initializer_list<Operand>;

class Seq {
  public:
    // A body starts only with stack left (core/stack.hpp): a chain can also
    // come back through what the calls do not count (an operator's method).
    explicit Seq(const Function& fn) noexcept : fn_(fn), ok_(stack::room() || stack::exhausted()) {}
    Seq(const Seq&) = delete;
    Seq& operator=(const Seq&) = delete;

    // Whether every operation so far succeeded.
    bool ok() const noexcept { return ok_; }

    // `value` when every operation succeeded, else an empty Ref (error set).
    Ref result(Ref value) const noexcept { return ok_ ? std::move(value) : Ref(); }
    Ref result(Borrowed value) const noexcept { return ok_ ? Ref::borrow(value) : Ref(); }

    // One operation: `make()` runs only while no operation has failed; an
    // empty result (the error set) stops the ones after it.
    template <class F>
    Ref step(F&& make) noexcept {
        if (!ok_) return {};
        Ref r = make();
        if (!r) ok_ = false;
        return r;
    }

    // Stops the sequence with the error that is set now.
    void fail() noexcept { ok_ = false; }

    // A module-level name, looked up now: the module namespace, then the builtins.
    Ref global(const Name& name) noexcept {
        return step([&] { return fn_.global(name); });
    }

    // obj.first.second...
    template <class... N>
    Ref attr(const Ref& obj, const Name& first, const N&... rest) noexcept {
        Ref r = step([&] { return Ref::steal(PyObject_GetAttr(obj.get(), first.get())); });
        if constexpr (sizeof...(N) == 0) {
            return r;
        } else {
            return attr(r, rest...);
        }
    }
    template <class... N>
    Ref attr(Borrowed obj, const Name& first, const N&... rest) noexcept {
        return attr(Ref::borrow(obj), first, rest...);
    }

    // The module-level `name`, then its attributes: name.a.b...
    template <class... N>
    Ref member(const Name& name, const N&... names) noexcept {
        Ref obj = global(name);
        if constexpr (sizeof...(N) == 0) {
            return obj;
        } else {
            return attr(obj, names...);
        }
    }

    // obj.name, fetched as the callee of a method call: before the arguments.
    template <class O>
    Ref method(const O& obj, const Name& name) noexcept {
        return attr(obj, name);
    }

    // {callee, arguments...}: callee(arguments...), all positional.
    Ref call(Operands callee_and_args) noexcept { return invoke(callee_and_args, nullptr, 0); }

    // {callee, positional..., keyword values...}: the last keywords.size()
    // operands are passed as keyword arguments under those names.
    Ref call(Operands callee_and_args, std::initializer_list<const Name*> keywords) noexcept {
        return invoke(callee_and_args, keywords.begin(), keywords.size());
    }

    // Python's binary operators on {left, right}.
    Ref add(Operands lr) noexcept { return binary(PyNumber_Add, lr); }
    Ref sub(Operands lr) noexcept { return binary(PyNumber_Subtract, lr); }
    Ref mul(Operands lr) noexcept { return binary(PyNumber_Multiply, lr); }
    Ref floordiv(Operands lr) noexcept { return binary(PyNumber_FloorDivide, lr); }
    Ref mod(Operands lr) noexcept { return binary(PyNumber_Remainder, lr); }
    Ref bit_or(Operands lr) noexcept { return binary(PyNumber_Or, lr); }
    Ref divmod(Operands lr) noexcept { return binary(PyNumber_Divmod, lr); }

    // {left, right} compared with `op` (Py_EQ, Py_GT, ...), the result as Python gives it.
    Ref compare(Operands lr, int op) noexcept {
        const Operand* o = lr.begin();
        return apply(lr,
                     [&] { return Ref::steal(PyObject_RichCompare(o[0].get(), o[1].get(), op)); });
    }

    // {item, container}: `item in container`, as a bool object.
    Ref contains(Operands item_container) noexcept {
        const Operand* o = item_container.begin();
        return apply(item_container, [&] {
            const int found = PySequence_Contains(o[1].get(), o[0].get());
            return found < 0 ? Ref() : Ref::borrow(found ? Py_True : Py_False);
        });
    }

    // Python's truth test; false once an operation has failed.
    bool truth(const Ref& obj) noexcept { return truth(obj.borrowed()); }
    bool truth(Borrowed obj) noexcept {
        if (!ok_) return false;
        const int t = PyObject_IsTrue(obj.get());
        if (t < 0) ok_ = false;
        return t > 0;
    }

    // int(x), float(x), repr(x), format(x, spec).
    Ref to_int(const Operand& x) noexcept { return unary(PyNumber_Long, x); }
    Ref to_float(const Operand& x) noexcept { return unary(PyNumber_Float, x); }
    Ref repr(const Operand& x) noexcept { return unary(PyObject_Repr, x); }
    Ref format(Operands value_spec) noexcept {
        const Operand* o = value_spec.begin();
        return apply(value_spec,
                     [&] { return Ref::steal(PyObject_Format(o[0].get(), o[1].get())); });
    }

    // a, b, ... = value: exactly `N` items, with Python's errors for another count.
    template <std::size_t N>
    void unpack(const Ref& value, Ref (&targets)[N]) noexcept {
        if (ok_ && !vadid::unpack(value, targets, static_cast<Py_ssize_t>(N))) ok_ = false;
    }

    // for item in iterable: each(item), until `each` makes an operation fail.
    template <class F>
    void for_each(const Operand& iterable, F&& each) noexcept {
        Ref it = unary(PyObject_GetIter, iterable);
        while (ok_) {
            Ref item = Ref::steal(PyIter_Next(it.get()));
            if (!item) {
                if (PyErr_Occurred()) ok_ = false;
                return;
            }
            each(item);
        }
    }

    // raise type(value)
    void raise(PyObject* type, const Operand& value) noexcept {
        if (!ok_) return;
        if (value.get() != nullptr) PyErr_SetObject(type, value.get());
        ok_ = false;
    }

    // f"{x}": x itself when it is exactly a str, else format(x, "").
    Ref text(const Operand& x) noexcept {
        return unary(
            [](PyObject* v) {
                return PyUnicode_CheckExact(v) ? Py_NewRef(v) : PyObject_Format(v, nullptr);
            },
            x);
    }

    // f"...{x}...": the pieces (literal text, and `text` of each value) joined
    // into one str as Python builds an f-string, with no operator of theirs run.
    Ref fstring(Operands pieces) noexcept {
        return apply(pieces, [&]() -> Ref {
            Ref joined = Ref::steal(PyUnicode_New(0, 0));
            for (const Operand& piece : pieces) {
                if (!joined) return {};
                joined = Ref::steal(PyUnicode_Concat(joined.get(), piece.get()));
            }
            return joined;
        });
    }

    // super().name, fetched as the callee of a method call, in a method whose
    // first parameter is `self`: the attribute found after the function's
    // defining class in type(self)'s method resolution order, bound to self.
    Ref super_method(const Operand& self, const Name& name) noexcept {
        if (ok_ && self.get() == nullptr) ok_ = false;  // its error is set
        return step([&]() -> Ref {
            const Borrowed klass = fn_.defining_class();
            if (!klass) {
                PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
                return {};
            }
            PyObject* args[] = {klass.get(), self.get()};
            Ref proxy = Ref::steal(
                PyObject_Vectorcall(reinterpret_cast<PyObject*>(&PySuper_Type), args, 2, nullptr));
            return proxy ? Ref::steal(PyObject_GetAttr(proxy.get(), name.get())) : Ref();
        });
    }

    // obj.name = value
    void set_attr(const Operand& obj, const Name& name, const Operand& value) noexcept {
        if (!ok_) return;
        if (obj.get() == nullptr || value.get() == nullptr ||
            PyObject_SetAttr(obj.get(), name.get(), value.get()) < 0) {
            ok_ = false;
        }
    }

  private:
    // Runs `make()` while no operation has failed and every operand exists
    // (one made from a C++ value can fail to be made: no memory).
    template <class F>
    Ref apply(Operands ops, F&& make) noexcept {
        if (!ok_) return {};
        for (const Operand& o : ops) {
            if (o.get() == nullptr) {
                ok_ = false;
                return {};
            }
        }
        return step(std::forward<F>(make));
    }

    Ref unary(PyObject* (*op)(PyObject*), const Operand& x) noexcept {
        if (ok_ && x.get() == nullptr) ok_ = false;  // its error is set
        return step([&] { return Ref::steal(op(x.get())); });
    }

    Ref binary(PyObject* (*op)(PyObject*, PyObject*), Operands lr) noexcept {
        const Operand* o = lr.begin();
        return apply(lr, [&] { return Ref::steal(op(o[0].get(), o[1].get())); });
    }

    Ref invoke(Operands ops, const Name* const* keywords, std::size_t nkw) noexcept {
        return apply(ops, [&]() -> Ref {
            // As many as a call of the bodies takes (QRectF and four numbers):
            // the array is part of the frame of every body on a chain.
            constexpr std::size_t kMaxOperands = 8;
            const std::size_t n = ops.size();
            if (n == 0 || n > kMaxOperands || nkw >= n) {
                PyErr_SetString(PyExc_SystemError, "bad operand count for a native call");
                return {};
            }
            // stack[0] is the callee; the callee may use that slot while it runs.
            PyObject* stack[kMaxOperands];
            std::size_t i = 0;
            for (const Operand& o : ops) stack[i++] = o.get();
            Ref names;
            if (nkw != 0) {
                names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(nkw)));
                if (!names) return {};
                for (std::size_t k = 0; k < nkw; ++k) {
                    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k),
                                     Ref::borrow(keywords[k]->get()).release());
                }
            }
            const std::size_t npos = n - 1 - nkw;
            const detail::RecursionCount depth;
            if (!depth.entered()) return {};
            return Ref::steal(PyObject_Vectorcall(
                stack[0], stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
        });
    }

    const Function& fn_;
    bool ok_ = true;
};

}  // namespace vadid
