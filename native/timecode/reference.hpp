// The timecode functions as generic Python operations, for any objects.
//
// Each function runs its steps in the order they are written down, with the
// host's own arithmetic, comparisons, truth tests, attribute access and
// calls, and looks the module's names up at the moment it uses them. This is
// the behaviour every shortcut must be indistinguishable from. The same
// functions as plain Python, statement for statement: tests/timecode/reference.py.
#pragma once

#include "core/function.hpp"
#include "core/ref.hpp"

namespace vadid::timecode {

// The builtin round, bound once when the module body runs (`_ROUND` of the
// Python reading); nominal_rate calls it.
extern Pinned g_round;

namespace reference {

Ref nominal_rate(const Function& fn, Borrowed fps) noexcept;
Ref is_drop_capable(const Function& fn, Borrowed fps) noexcept;
Ref drop_count(const Function& fn, Borrowed nominal) noexcept;
Ref tc_to_frames(const Function& fn, Borrowed tc, Borrowed nominal) noexcept;
Ref frames_to_tc(const Function& fn, Borrowed n, Borrowed nominal, Borrowed drop) noexcept;
Ref timecode_init(const Function& fn, Borrowed self, Borrowed fps, Borrowed start_tc) noexcept;
Ref timecode_call(const Function& fn, Borrowed self, Borrowed frame) noexcept;

}  // namespace reference
}  // namespace vadid::timecode
