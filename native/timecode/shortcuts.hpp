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
#pragma once

#include <optional>

#include "core/module_body.hpp"
#include "core/ref.hpp"

namespace vadid::timecode::shortcut {

using Answer = std::optional<Ref>;

Answer nominal_rate(Borrowed fps) noexcept;
Answer is_drop_capable(Borrowed fps) noexcept;
Answer drop_count(Borrowed nominal) noexcept;
Answer tc_to_frames(Borrowed tc, Borrowed nominal) noexcept;
Answer frames_to_tc(Borrowed n, Borrowed nominal, Borrowed drop) noexcept;
Answer timecode_init(Borrowed self, Borrowed fps, Borrowed start_tc) noexcept;
Answer timecode_call(Borrowed self, Borrowed frame) noexcept;

// Records what the module body bound (the builtin round, re, Fraction, the
// module's functions and class), gives the class its call slot and starts
// watching the namespaces the shortcuts depend on. Runs last in the body.
bool install(const ModuleBody& ns) noexcept;

}  // namespace vadid::timecode::shortcut
