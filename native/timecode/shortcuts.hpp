// Shortcuts: answers computed directly for the arguments and module states
// where the generic operations can run no host code and their outcome is
// known in advance (exact ints, exact ASCII str, the standard Fraction, the
// module's own functions still bound to their names).
//
// There is one gate per entry point. A gate either answers (a result, or an
// empty Ref with the error set) or returns nullopt, having done nothing a
// host could observe, and the caller runs the reference path:
//
//   if (auto r = shortcut::frames_to_tc(n, nominal, drop)) return std::move(*r);
//   return reference::frames_to_tc(fn, n, nominal, drop);
//
// This room is the only code of the module that knows interpreter internals.
// Its parts, each depending only on those above it:
//
//   shortcuts/internals.*         every private layout read, checked at import
//   shortcuts/watch.hpp           facts' states, made stale by the reports
//                                 of the package's watch (core/watch.hpp)
//   shortcuts/guards.*            named guards: resolutions of names, facts,
//                                 Python functions' state, classes and slots
//   shortcuts/exact.*             exact ints and str read and written, the
//                                 kernels' text and counts
//   shortcuts/library.*           the standard re.split and Fraction as
//                                 relied on, and rates read through them
//   shortcuts/timecode_class.*    the Timecode class as made, its instances'
//                                 fields
//   shortcuts/gates.cpp           the gates, each opening with the steps it
//                                 skips and their guards; the class's slots
//
// Compiled only when VADID_SHORTCUTS is set (CMake: 3.12 and 3.13, not
// free-threaded); without it every gate refuses and calls take the
// reference path.
#pragma once

#include <Python.h>

#include <optional>

#include "core/function.hpp"
#include "core/module_body.hpp"
#include "core/ref.hpp"

#ifndef VADID_SHORTCUTS
#define VADID_SHORTCUTS 1
#endif
// A free-threaded interpreter has other layouts and no GIL to read them
// under: reference only, whatever the build asked for (CMake decides so too).
#if defined(Py_GIL_DISABLED)
#undef VADID_SHORTCUTS
#define VADID_SHORTCUTS 0
#endif

namespace vadid::timecode::shortcut {

using Answer = std::optional<Ref>;

// Which route the build answers calls by, as a text the module file carries
// (the tests read it off the file): "vadid.timecode route: shortcuts" or
// "vadid.timecode route: reference only".
extern const char kRoute[];

#if VADID_SHORTCUTS

Answer nominal_rate(Borrowed fps) noexcept;
Answer is_drop_capable(Borrowed fps) noexcept;
Answer drop_count(Borrowed nominal) noexcept;
Answer tc_to_frames(Borrowed tc, Borrowed nominal) noexcept;
Answer frames_to_tc(Borrowed n, Borrowed nominal, Borrowed drop) noexcept;
Answer timecode_call(Borrowed self, Borrowed frame) noexcept;

// Confirms the interpreter internals the shortcuts read (shortcuts/
// internals.hpp); those that fail are off for the process. Runs once, before
// install.
void confirm_internals() noexcept;

// Records what the module body bound (the builtin round, re, Fraction, the
// module's functions and class, whose __init__ and __call__ are made from
// these specs), gives the class its call slots and starts watching the
// namespaces the shortcuts depend on. Runs last in the body.
bool install(const ModuleBody& ns, const FunctionSpec& init_spec,
             const FunctionSpec& call_spec) noexcept;

#else  // reference only: every gate refuses, and nothing is installed.

inline Answer nominal_rate(Borrowed) noexcept { return std::nullopt; }
inline Answer is_drop_capable(Borrowed) noexcept { return std::nullopt; }
inline Answer drop_count(Borrowed) noexcept { return std::nullopt; }
inline Answer tc_to_frames(Borrowed, Borrowed) noexcept { return std::nullopt; }
inline Answer frames_to_tc(Borrowed, Borrowed, Borrowed) noexcept { return std::nullopt; }
inline Answer timecode_call(Borrowed, Borrowed) noexcept { return std::nullopt; }
inline void confirm_internals() noexcept {}
inline bool install(const ModuleBody&, const FunctionSpec&, const FunctionSpec&) noexcept {
    return true;
}

#endif

}  // namespace vadid::timecode::shortcut
