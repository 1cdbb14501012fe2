// How deep a native call chain may go: levels and bytes of stack.
//
// Module functions call one another by name and run each other's bodies
// directly, so names rebound into a cycle (nominal_rate = Timecode) recurse
// in C. Python code in the same cycle ends in RecursionError; so must ours,
// on any thread, whatever its stack size.
//
// Two bounds, either of which ends the chain in RecursionError:
//   - levels: each call into Python counts against the recursion limit of
//     Python code, per thread (the interpreter's own count of C calls is
//     kept by the callees, as for Python code's calls);
//   - bytes: a body starts, and a call from outside a body starts, only
//     while the stack left below the current frame holds the reserve (a
//     body's calls run on what its start found). A count bounds levels, not
//     what they take, and a level of ours (a class call, the function's
//     vectorcall, its body, the steps of the body) takes several times what
//     one of Python's takes, and more again under the sanitizers.
//
//   RecursionGuard depth;                  around each call into Python
//   if (!depth.entered()) return {};       RecursionError is set
//
//   stack::with_room() || stack::exhausted()
//                                          where a body starts (Seq): a chain
//                                          can also come back through what no
//                                          call of ours counts (an operator)
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "core/inline.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#elif defined(__APPLE__) || defined(__linux__)
#include <pthread.h>
#endif

namespace vadid {
namespace stack {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VADID_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VADID_STACK_SANITIZED 1
#endif
#endif

// The stack that must be left when a call starts: room for one more level of
// a chain, the host code that level runs, and raising and unwinding the
// error. It is the reserve CPython keeps where it bounds the stack itself
// (twice its margin of 2048 pointers; twice 4096 under the sanitizers, whose
// frames are larger). A thread whose whole stack is small keeps a quarter of
// it instead, so that a shallow call there still runs.
#ifdef VADID_STACK_SANITIZED
inline constexpr std::size_t kReserve = 2 * 4096 * sizeof(void*);
#else
inline constexpr std::size_t kReserve = 2 * 2048 * sizeof(void*);
#endif

// This thread's stack and its count of calls: a call may start while the
// current frame lies at least `reserve` bytes above `low`. A frame outside
// [low, high) is on some other stack (a coroutine library's, a signal's),
// where only the level count applies; so it is when the bounds cannot be
// known (high 0).
struct Thread {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    std::uintptr_t reserve = 0;
    bool known = false;
    int depth = 0;  // calls into Python of this module's code, nested
};

// The address of the calling frame.
#if defined(__GNUC__) || defined(__clang__)
#define VADID_STACK_HERE() reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))
#elif defined(_MSC_VER)
#define VADID_STACK_HERE() reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress())
#else
#define VADID_STACK_HERE() 0
#endif

namespace detail {

inline thread_local Thread t_thread;

// Asks the system for this thread's bounds, once; out of line, so that the
// frames of the callers keep no room for it.
VADID_COLD inline void find_bounds(Thread& t) noexcept {
    t.known = true;
    std::uintptr_t low = 0, size = 0;
#if defined(_WIN32)
    ULONG_PTR lo = 0, hi = 0;
    GetCurrentThreadStackLimits(&lo, &hi);
    low = lo;
    size = hi - lo;
#elif defined(__APPLE__)
    pthread_t self = pthread_self();
    const auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(self));
    size = pthread_get_stacksize_np(self);
    low = top - size;
#elif defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t bytes = 0;
    const int failed = pthread_attr_getstack(&attr, &addr, &bytes);
    pthread_attr_destroy(&attr);
    if (failed != 0) return;
    low = reinterpret_cast<std::uintptr_t>(addr);
    size = bytes;
#endif
    if (size == 0 || VADID_STACK_HERE() == 0) return;
    t.low = low;
    t.high = low + size;
    t.reserve = size / 4 < kReserve ? size / 4 : kReserve;
}

// Whether the stack left below `here` holds the reserve.
inline bool room(Thread& t, std::uintptr_t here) noexcept {
    if (!t.known) find_bounds(t);
    // Unsigned: a frame below `low` wraps to a large distance.
    return here - t.low >= t.reserve || here >= t.high;
}

}  // namespace detail

// This thread's record. A body finds it once (Seq) and hands it to the
// guards of its calls: in a shared object an access to a thread-local
// variable can be a call into the dynamic loader.
inline Thread& this_thread() noexcept { return detail::t_thread; }

// This thread's record when the stack left below the caller's frame holds
// the reserve, else nullptr: where a body starts, one reading of the
// thread-local record for both. Out of line, as is the count below: the work
// is done before what it guards starts, so it takes no room in the frames of
// a chain, and the callers that inline the rest stay small.
VADID_HOT VADID_NOINLINE inline Thread* with_room() noexcept {
    Thread& t = detail::t_thread;
    return detail::room(t, VADID_STACK_HERE()) ? &t : nullptr;
}

// Sets RecursionError, Python's own for a chain too deep; returns nullptr.
VADID_COLD inline PyObject* exhausted() noexcept {
    PyErr_SetString(PyExc_RecursionError,
                    "maximum recursion depth exceeded while calling a Python object");
    return nullptr;
}

}  // namespace stack

// Around one call into Python: counts it against the recursion limit (this
// thread's calls of ours) and checks the stack left. `entered()` is false,
// with RecursionError set, when either bound is reached; the call must then
// not be made. Given this thread's record (stack::this_thread()) when the
// caller holds it already.
//
// The interpreter's own count of C calls is left to the callee, as it is for
// a call that Python code makes: CPython's callables (built-in functions, a
// type's call, the entry into Python code) count themselves, and the body of
// a native function counts here, as a level of Python code does.
class RecursionGuard {
  public:
    RecursionGuard() noexcept : RecursionGuard(stack::this_thread()) {}
    explicit RecursionGuard(stack::Thread& t) noexcept : thread_(t), entered_(enter(t)) {}
    // A call made by a body that started with the reserve left
    // (stack::with_room): only the level is counted. The body's frame is
    // already on the stack, so the callee finds the reserve, less only the
    // frame of the call itself.
    struct InBody {};
    RecursionGuard(stack::Thread& t, InBody) noexcept : thread_(t), entered_(count(t)) {}
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    ~RecursionGuard() {
        if (entered_) --thread_.depth;
    }
    bool entered() const noexcept { return entered_; }

  private:
    static bool count(stack::Thread& t) noexcept {
        if (t.depth >= Py_GetRecursionLimit()) [[unlikely]] {
            stack::exhausted();
            return false;
        }
        ++t.depth;
        return true;
    }

    VADID_NOINLINE static bool enter(stack::Thread& t) noexcept {
        if (!stack::detail::room(t, VADID_STACK_HERE())) {
            stack::exhausted();
            return false;
        }
        return count(t);
    }

    stack::Thread& thread_;
    bool entered_;
};

}  // namespace vadid
