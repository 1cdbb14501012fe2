// How the compiler is asked to lay code out, one family for all native code:
//
//   VADID_ALWAYS_INLINE   always inlined into its callers (a body into its
//                         vectorcall, a helper of a hot path); implies `inline`
//   VADID_NOINLINE        never inlined: its frame is gone before its caller
//                         goes on, or its callers stay small
//   VADID_COLD            never inlined and laid out away from the hot code
//                         (errors, first-time set-up)
//   VADID_HOT             laid out beside the other hot code (the bodies, the
//                         calls they make), so that a call touches few lines
//   VADID_USED            kept in the object file although nothing refers to it
//
// MSVC gets its noinline and plain `inline` (its __forceinline warns at /W4
// where it cannot inline); other compilers plain `inline` and nothing else.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VADID_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VADID_NOINLINE [[gnu::noinline]]
#define VADID_COLD [[gnu::noinline, gnu::cold]]
#define VADID_USED [[gnu::used]]
#define VADID_HOT [[gnu::hot]]
#elif defined(_MSC_VER)
#define VADID_ALWAYS_INLINE inline
#define VADID_NOINLINE __declspec(noinline)
#define VADID_COLD __declspec(noinline)
#define VADID_USED
#define VADID_HOT
#else
#define VADID_ALWAYS_INLINE inline
#define VADID_NOINLINE
#define VADID_COLD
#define VADID_USED
#define VADID_HOT
#endif
