// Python code, one operation after another, in Python's order.
//
// A `Seq` runs the operations of one body (a function's, or a module's):
// attribute fetches, name lookups, calls, operators, truth tests. It is the
// one way native code here runs Python operations.
//
// The contract after a failure: each operation runs only while every
// operation before it succeeded. The first failure leaves its exception set;
// every later operation is a no-op that yields an empty Ref (or a truth test
// that is not taken, see `Truth`), and `result()` gives an empty Ref. So a
// body is written as straight-line code and ends with `return py.result(x)`.
// A truth test gives a `Truth`, which has no conversion to bool: after a
// failure neither `is_true()` nor `is_false()` holds, so a test cannot flip
// by negation. `if x:` is written `if (py.truth(x).is_true())` and `if not
// x:` is written `if (py.truth(x).is_false())`; an `else` reached after a
// failure holds only operations, which are no-ops then.
//
// Python evaluates the callee (or the method) first, then the arguments from
// left to right, then makes the call; binary operands are evaluated left to
// right. C++ leaves the order of function arguments unspecified, so every
// operation here that takes more than one operand takes them as one braced
// list, which C++ evaluates from left to right:
//
//   pm.fill(Qt.GlobalColor.transparent)
//   py.call({py.method(pm, kFill), py.member(kQt, kGlobalColor, kTransparent)});
//   nominal * 600 - d * 9
//   py.sub({py.mul({nominal, 600_c}), py.mul({d, 9_c})});
//
// Operands may be Refs (a temporary is owned by the operation, a named one is
// lent), Borrowed, Pinned, Name (its str), bool, and constants: 30_c, 0.5_c.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/function.hpp"
#include "core/lookup.hpp"
#include "core/ref.hpp"
#include "core/stack.hpp"

namespace vadid {

/* ---- Calls into Python ------------------------------------------------------
 * Every call that native code makes into Python goes through `PythonCall`
 * (core/stack.hpp), which counts it against the interpreter's recursion limit
 * and checks the stack left (for a body's call, where the body started):
 * names rebound into a cycle (nominal_rate = is_drop_capable) end in
 * RecursionError, as Python code in the same cycle does, on any thread.
 */
using PythonCall = RecursionGuard;

/* ---- Constants ------------------------------------------------------------ */

// `30_c`, `600_c`, `0.5_c`: the number as a constant of the code (Constant,
// core/ref.hpp), one object per literal for the whole process. An int
// literal's value is known when the code compiles, so an operation that
// answers from the values (see Operand::small_int) does not read the object.
template <long V>
struct IntConstant {
    static inline Constant object{V};
    static Borrowed borrowed() noexcept { return Borrowed(object.get()); }
};
template <char... C>
struct FloatConstant {
    static constexpr char text[] = {C..., '\0'};
    static inline Constant object{text};
    static Borrowed borrowed() noexcept { return Borrowed(object.get()); }
};

namespace detail {
// The value of an int literal of decimal digits; -1 for one with a point.
template <char... C>
consteval long literal_value() noexcept {
    constexpr char text[] = {C...};
    long v = 0;
    for (const char c : text) {
        if (c == '.') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}
template <char... C>
consteval bool plain_literal() noexcept {
    int points = 0;
    for (const char c : {C...}) {
        if (c == '.') {
            ++points;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return points <= 1 && sizeof...(C) <= 9;
}
}  // namespace detail

// Decimal digits, with at most one point: an int of up to nine digits, or a float.
template <char... C>
constexpr auto operator""_c() noexcept {
    static_assert(detail::plain_literal<C...>(),
                  "a constant is up to nine decimal digits and a point");
    if constexpr (detail::literal_value<C...>() >= 0) {
        return IntConstant<detail::literal_value<C...>()>{};
    } else {
        return FloatConstant<C...>{};
    }
}

/* ---- Operands ------------------------------------------------------------ */

// One operand: lent (no reference taken) or owned (a temporary result). Empty
// when the operation that made it failed.
class Operand {
  public:
    Operand(Ref&& owned) noexcept : owned_(std::move(owned)), p_(owned_.get()) {}
    Operand(const Ref& lent) noexcept : p_(lent.get()) {}
    Operand(Borrowed lent) noexcept : p_(lent.get()) {}
    Operand(const Pinned& lent) noexcept : p_(lent.get()) {}
    Operand(const Name& text) noexcept : p_(text.get()) {}
    Operand(bool v) noexcept : p_(v ? Py_True : Py_False) {}
    template <long V>
    Operand(IntConstant<V>) noexcept
        : p_(IntConstant<V>::object.get()), value_(V), is_constant_int_(true) {}
    template <char... C>
    Operand(FloatConstant<C...>) noexcept : p_(FloatConstant<C...>::object.get()) {}
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    PyObject* get() const noexcept { return p_; }
    // The reference this operand owns, handed over: empty when it is lent.
    Ref take() const noexcept {
        if (!owned_) return {};
        p_ = nullptr;
        return std::move(owned_);
    }

    // The value, when the operand is an exact int (or an int constant) of at
    // most 31 bits: every sum, difference and product of two such fits 64 bits.
    VADID_ALWAYS_INLINE bool small_int(long long& v) const noexcept {
        constexpr long long kBound = 0x7FFFFFFF;
        if (is_constant_int_) {
            v = value_;
        } else if (p_ != nullptr && PyLong_CheckExact(p_) &&
                   PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(p_))) {
            v = static_cast<long long>(
                PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(p_)));
        } else {
            return false;
        }
        return v <= kBound && v >= -kBound;
    }

  private:
    // Mutable so that an operation may take over a temporary it was given.
    mutable Ref owned_;
    mutable PyObject* p_ = nullptr;
    long value_ = 0;
    bool is_constant_int_ = false;
};

using Operands = std::initializer_list<Operand>;

// The outcome of a truth test: true, false, or not taken because an
// operation failed (this test or one before it). There is deliberately no
// conversion to bool: a negation could flip after a failure.
class Truth {
  public:
    bool is_true() const noexcept { return value_ == kTrue; }
    bool is_false() const noexcept { return value_ == kFalse; }

  private:
    friend class Seq;
    enum Value { kNotTaken, kFalse, kTrue };
    constexpr explicit Truth(Value v) noexcept : value_(v) {}
    Value value_;
};

/* ---- An except block -------------------------------------------------------- */

// The exception an except block handles, from the block's start to its end
// (Seq::except). The thread's slot for the exception being handled is the
// one the interpreter's own except block uses: the caller's frame's (its
// generator's, inside one). What the slot held before is read as the
// interpreter answers for it, which looks through an empty slot to the one
// around it; a second reading with the slot emptied tells which it was.
class Handler {
  public:
    Handler() noexcept = default;
    explicit Handler(Ref caught) noexcept : caught_(std::move(caught)) {
        before_ = Ref::steal(PyErr_GetHandledException());
        if (before_) {
            PyErr_SetHandledException(nullptr);
            Ref around = Ref::steal(PyErr_GetHandledException());
            if (around.is(before_.get())) before_ = Ref();  // the slot was empty
        }
        PyErr_SetHandledException(caught_.get());
    }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    ~Handler() {
        if (caught_) PyErr_SetHandledException(before_.get());
    }
    explicit operator bool() const noexcept { return static_cast<bool>(caught_); }

  private:
    Ref caught_;
    Ref before_;  // the slot's exception before the block, or empty
};

/* ---- The sequence ---------------------------------------------------------- */

class Seq {
  public:
    // Operations that use no module-level name.
    Seq() noexcept = default;
    // The body of `fn`: module-level names as the function sees them. A body
    // starts only with stack left (core/stack.hpp): a chain can also come back
    // through what the calls do not count (an operator's method).
    explicit Seq(const Function& fn) noexcept
        : fn_(&fn), thread_(stack::with_room()), ok_(thread_ != nullptr || stack::exhausted()) {}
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

    // A module-level name, looked up now: the module namespace, then the builtins.
    VADID_ALWAYS_INLINE Ref global(const Name& name) noexcept {
        if (!ok_) return {};
        Ref r = fn_ != nullptr ? fn_->global(name) : body_global(name);
        if (!r) [[unlikely]]
            ok_ = false;
        return r;
    }

    // The object of a constant: 0, 2.0, True.
    Ref value(const Operand& x) noexcept {
        return unary([](PyObject* v) { return Py_NewRef(v); }, x);
    }

    // obj.first.second...
    template <class... N>
    Ref attr(const Operand& obj, const Name& first, const N&... rest) noexcept {
        Ref r = unary([&](PyObject* o) { return PyObject_GetAttr(o, first.get()); }, obj);
        if constexpr (sizeof...(N) == 0) {
            return r;
        } else {
            return attr(r, rest...);
        }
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
    Ref method(const Operand& obj, const Name& name) noexcept { return attr(obj, name); }

    // {callee, arguments...}: callee(arguments...), all positional.
    Ref call(Operands callee_and_args) noexcept { return invoke(callee_and_args, nullptr, 0); }

    // {callee, positional..., keyword values...}: the last keywords.size()
    // operands are passed as keyword arguments under those names.
    Ref call(Operands callee_and_args, std::initializer_list<const Name*> keywords) noexcept {
        return invoke(callee_and_args, keywords.begin(), keywords.size());
    }

    // Python's binary operators on {left, right}. On two small exact ints
    // (Operand::small_int) +, -, *, //, % and divmod() are answered from the
    // values, as int's own methods would answer: an int's arithmetic runs no
    // host code, so nothing can tell the two apart but the time taken.
    Ref add(Operands lr) noexcept { return arith<Arith::kAdd>(PyNumber_Add, lr); }
    Ref sub(Operands lr) noexcept { return arith<Arith::kSub>(PyNumber_Subtract, lr); }
    Ref mul(Operands lr) noexcept { return arith<Arith::kMul>(PyNumber_Multiply, lr); }
    Ref floordiv(Operands lr) noexcept { return arith<Arith::kFloorDiv>(PyNumber_FloorDivide, lr); }
    Ref mod(Operands lr) noexcept { return arith<Arith::kMod>(PyNumber_Remainder, lr); }
    Ref bit_or(Operands lr) noexcept { return binary(PyNumber_Or, lr); }
    Ref divmod(Operands lr) noexcept { return arith<Arith::kDivmod>(PyNumber_Divmod, lr); }

    // {left, right} compared with `op` (Py_EQ, Py_GT, ...), the result as
    // Python gives it; on two small exact ints, answered from the values.
    VADID_ALWAYS_INLINE Ref compare(Operands lr, int op) noexcept {
        const Operand* o = lr.begin();
        long long a = 0, b = 0;
        if (ok_ && o[0].small_int(a) && o[1].small_int(b)) {
            return Ref::borrow(compare_values(a, b, op) ? Py_True : Py_False);
        }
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

    // Python's truth test; not taken once an operation has failed.
    Truth truth(const Operand& obj) noexcept {
        if (ok_ && obj.get() == nullptr) ok_ = false;  // its error is set
        if (!ok_) return Truth(Truth::kNotTaken);
        // PyObject_IsTrue's own first answers, without the call.
        PyObject* o = obj.get();
        if (o == Py_True) return Truth(Truth::kTrue);
        if (o == Py_False || o == Py_None) return Truth(Truth::kFalse);
        const int t = PyObject_IsTrue(o);
        if (t < 0) {
            ok_ = false;
            return Truth(Truth::kNotTaken);
        }
        return Truth(t ? Truth::kTrue : Truth::kFalse);
    }

    // int(x), float(x), repr(x), format(x, spec).
    Ref to_int(const Operand& x) noexcept { return unary(PyNumber_Long, x); }
    Ref to_float(const Operand& x) noexcept { return unary(PyNumber_Float, x); }
    Ref repr(const Operand& x) noexcept { return unary(PyObject_Repr, x); }
    Ref format(Operands value_spec) noexcept {
        const Operand* o = value_spec.begin();
        return apply(value_spec, [&] { return Ref::steal(format_value(o[0].get(), o[1].get())); });
    }

    // (items...): a new tuple.
    Ref tuple(Operands items) noexcept {
        return apply(items, [&]() -> Ref {
            Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
            if (!t) return {};
            Py_ssize_t i = 0;
            for (const Operand& item : items) PyTuple_SET_ITEM(t.get(), i++, Py_NewRef(item.get()));
            return t;
        });
    }

    // a, b, ... = value: exactly `N` items, with Python's errors for another count.
    template <std::size_t N>
    void unpack(const Operand& value, Ref (&targets)[N]) noexcept {
        if (ok_ && value.get() == nullptr) ok_ = false;  // its error is set
        if (ok_ && !unpack_items(value.get(), targets, static_cast<Py_ssize_t>(N))) ok_ = false;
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

    // except type: after a failure whose exception is a `type`, the sequence
    // goes on, and the handler it returns is true. While the handler lives,
    // the exception is the one being handled, as in Python's except block:
    // host code sees it as sys.exception(), and an error raised meanwhile has
    // it as its __context__; when the handler ends, the exception handled
    // before comes back and this one is released. Written
    //
    //   if (const Handler handling = py.except(PyExc_ValueError)) { ...the block... }
    //
    // Only for a failure in the try block: the body returns on any failure
    // before that block.
    Handler except(PyObject* type) noexcept {
        if (ok_ || !PyErr_ExceptionMatches(type)) return Handler();
        ok_ = true;
        return Handler(Ref::steal(PyErr_GetRaisedException()));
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
        return unary(
            [&](PyObject* s) -> PyObject* {
                const Borrowed klass = fn_ != nullptr ? fn_->defining_class() : Borrowed();
                if (!klass) {
                    PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
                    return nullptr;
                }
                PyObject* args[] = {klass.get(), s};
                Ref proxy = Ref::steal(PyObject_Vectorcall(
                    reinterpret_cast<PyObject*>(&PySuper_Type), args, 2, nullptr));
                return proxy ? PyObject_GetAttr(proxy.get(), name.get()) : nullptr;
            },
            self);
    }

    // obj.name = value: the type's own attribute setting, as PyObject_SetAttr
    // calls it for a name already interned (every Name is).
    void set_attr(const Operand& obj, const Name& name, const Operand& value) noexcept {
        if (!ok_) return;
        PyObject* o = obj.get();
        PyObject* v = value.get();
        if (o == nullptr || v == nullptr) {
            ok_ = false;
            return;
        }
        const setattrofunc set = Py_TYPE(o)->tp_setattro;
        if ((set != nullptr ? set(o, name.get(), v) : PyObject_SetAttr(o, name.get(), v)) < 0) {
            ok_ = false;
        }
    }

  protected:
    friend class Sum;

    // A module body: module-level names from `module_dict`, then the builtins.
    explicit Seq(PyObject* module_dict) noexcept : module_dict_(module_dict) {}

  private:
    // Runs `make()` while no operation has failed and every operand exists
    // (one made outside the sequence may be empty, with its error set).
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

    template <class Op>
    Ref unary(Op&& op, const Operand& x) noexcept {
        if (ok_ && x.get() == nullptr) ok_ = false;  // its error is set
        return step([&] { return Ref::steal(op(x.get())); });
    }

    Ref binary(PyObject* (*op)(PyObject*, PyObject*), Operands lr) noexcept {
        const Operand* o = lr.begin();
        return apply(lr, [&] { return Ref::steal(op(o[0].get(), o[1].get())); });
    }

    enum class Arith { kAdd, kSub, kMul, kFloorDiv, kMod, kDivmod };

    template <Arith K>
    VADID_ALWAYS_INLINE Ref arith(PyObject* (*op)(PyObject*, PyObject*), Operands lr) noexcept {
        const Operand* o = lr.begin();
        long long a = 0, b = 0;
        if (ok_ && o[0].small_int(a) && o[1].small_int(b) &&
            (b != 0 || K == Arith::kAdd || K == Arith::kSub || K == Arith::kMul)) {
            PyObject* r;
            if constexpr (K == Arith::kAdd) {
                r = PyLong_FromLongLong(a + b);
            } else if constexpr (K == Arith::kSub) {
                r = PyLong_FromLongLong(a - b);
            } else if constexpr (K == Arith::kMul) {
                r = PyLong_FromLongLong(a * b);
            } else {
                r = int_division(K, a, b);
            }
            if (r == nullptr) ok_ = false;
            return Ref::steal(r);
        }
        return binary(op, lr);
    }

    static bool compare_values(long long a, long long b, int op) noexcept {
        switch (op) {
            case Py_LT:
                return a < b;
            case Py_LE:
                return a <= b;
            case Py_EQ:
                return a == b;
            case Py_NE:
                return a != b;
            case Py_GT:
                return a > b;
            default:
                return a >= b;
        }
    }

    // a // b, a % b or divmod(a, b) on two small ints, b not 0: Python's
    // floor division and modulo.
    static PyObject* int_division(Arith k, long long a, long long b) noexcept;

    // The callee's vectorcall function, or nullptr: PyVectorcall_Function's reading.
    static vectorcallfunc vectorcall_of(PyObject* callable) noexcept {
        PyTypeObject* type = Py_TYPE(callable);
        if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL)) return nullptr;
        vectorcallfunc f;
        std::memcpy(&f, reinterpret_cast<char*>(callable) + type->tp_vectorcall_offset, sizeof f);
        return f;
    }

    // The call helper: {callee, arguments...}, the last `nkw` of them keywords.
    // The operands are gathered here, in line, into `stack`; the call is made
    // out of line, by the one copy that serves every call of every body.
    VADID_ALWAYS_INLINE Ref invoke(Operands ops, const Name* const* keywords,
                                   std::size_t nkw) noexcept {
        if (!ok_) return {};
        // As many as a call of the bodies takes (QRectF and four numbers): the
        // array is part of the frame of every body on a chain.
        constexpr std::size_t kMaxOperands = 8;
        // stack[0] is the callee; the callee may use that slot while it runs.
        PyObject* stack[kMaxOperands];
        std::size_t n = 0;
        for (const Operand& o : ops) {
            PyObject* p = o.get();
            if (p == nullptr) return fail();  // its error is set
            if (n < kMaxOperands) stack[n] = p;
            ++n;
        }
        if (n == 0 || n > kMaxOperands || nkw >= n) [[unlikely]] {
            bad_operand_count();
            return fail();
        }
        PyObject* r = call_gathered(stack, n - 1 - nkw, keywords, nkw);
        if (r == nullptr) ok_ = false;
        return Ref::steal(r);
    }
    // The call of stack[0] on the `npos` positional arguments after it and
    // the `nkw` keyword arguments after those; nullptr with the error set.
    VADID_HOT VADID_NOINLINE PyObject* call_gathered(PyObject* const* stack, std::size_t npos,
                                                     const Name* const* keywords,
                                                     std::size_t nkw) noexcept;

    // Ends the sequence after a failure whose error is set: an empty Ref.
    Ref fail() noexcept {
        ok_ = false;
        return {};
    }
    // The errors of invoke, out of line.
    VADID_COLD static void bad_operand_count() noexcept;
    VADID_COLD static void null_without_error(PyObject* callee) noexcept;
    static Ref keyword_names(const Name* const* keywords, std::size_t nkw) noexcept;

    // A module body's lookup (no function: its namespace is module_dict_).
    VADID_NOINLINE Ref body_global(const Name& name) const noexcept {
        return lookup_name(module_dict_, PyEval_GetBuiltins(), name);
    }

    static PyObject* format_value(PyObject* value, PyObject* spec) noexcept;
    static bool unpack_items(PyObject* value, Ref* targets, Py_ssize_t n) noexcept;

    const Function* fn_ = nullptr;
    PyObject* module_dict_ = nullptr;
    stack::Thread* thread_ = nullptr;  // this thread's record, once found
    bool ok_ = true;
};

/* ---- A run of additions ---------------------------------------------------- */

// `x = a + b + c ...`, from left to right, written
//
//   Sum x(py, a);
//   x.add(b);
//   x.add(c);
//   ... py.result(x.value())
//
// Each term is evaluated before the next one, as Python evaluates them. While
// the sum so far and the new term are exact str, their addition (which runs
// no host code) waits, and the waiting terms are joined in one piece when the
// sum is wanted; a term of any other type is added when it comes, the waiting
// terms joined first, as Python adds it.
//
// Like the answers from small exact ints (Seq::arith, Seq::compare) and
// format() of an exact int (Seq::format), this is a step of the general path
// itself, in every build: the routes fuzzer cannot see it, so the tests check
// it against plain Python (tests/timecode/test_exact_steps.py, test_order.py).
class Sum {
  public:
    Sum(Seq& py, const Operand& first) noexcept : py_(py) { add(first); }
    Sum(const Sum&) = delete;
    Sum& operator=(const Sum&) = delete;

    void add(const Operand& term) noexcept;
    // The sum; an empty Ref after a failure.
    Ref value() noexcept;

  private:
    static constexpr int kWaiting = 8;
    // The waiting terms made into one str, in terms_[0].
    bool join() noexcept;

    Seq& py_;
    Ref terms_[kWaiting];  // the sum so far: terms_[0] + ... + terms_[count_ - 1]
    int count_ = 0;        // all exact str when above 1
};

}  // namespace vadid
