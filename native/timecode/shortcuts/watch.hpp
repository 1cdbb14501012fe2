// Knowing, without a lookup, that what a shortcut rests on has not changed.
//
// A shortcut rests on facts (guards.hpp): names resolving as they did, the
// standard library's classes as imported. Each fact records what it rests
// on: the (dict, key) entries along its lookups and the classes. The
// package's one watch (core/watch.hpp) and its type watcher report every
// change to those before it lands: an event marks stale only the facts that
// rest on what it touched, and a stale fact is checked again alone, on the
// next call that asks for it. A busy process (other modules written, re's
// cache turning over, functions and classes made) touches nothing a fact
// rests on, and so costs a call nothing.
//
// While a reported change is in flight (the watch's in-flight rule), a fact
// is not kept and its gate refuses: the reference path answers. When no
// watch can be had (every watcher id of the interpreter taken, a class out
// of version tags) the fact fails at once, for as long as that holds.
#pragma once

#include <Python.h>

#include <cstdint>

namespace vadid::timecode::shortcut {

// The facts the shortcuts rest on.
enum Fact : int {
    kOwnNominalRate,    // the module's names resolve to its own functions
    kOwnIsDropCapable,  //
    kOwnDropCount,      //
    kOwnTcToFrames,     //
    kOwnFramesToTc,     //
    kStandardRe,        // `re` the standard module, its split the standard function
    kFractionClass,     // the standard Fraction class: float() and the getters
    kFractionNew,       // `Fraction` resolves to it, and Fraction(x) runs the standard code
    kTimecodeClass,     // the Timecode class as the module made it
    kFactCount
};
using FactSet = std::uint32_t;
constexpr FactSet fact_bit(Fact f) noexcept { return FactSet{1} << f; }

namespace facts {

enum class State : std::uint8_t {
    kStale,  // to be checked again before it is used
    kHolds,  // checked, and nothing it rests on has changed since
    kFails,  // checked and found broken, and nothing it rests on has changed since
};
inline State g_state[kFactCount] = {};

inline void mark_stale(FactSet set) noexcept {
    for (int f = 0; set != 0; ++f, set >>= 1) {
        if ((set & 1) != 0) g_state[f] = State::kStale;
    }
}

}  // namespace facts

}  // namespace vadid::timecode::shortcut
