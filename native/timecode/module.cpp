// vadid.timecode: timecode text <-> frame counts, SMPTE drop-frame counting,
// and the Timecode formatter.
//
// The module surface: the function specs, each body giving its shortcut the
// first word and the reference path the last, and the module body.
//
//   kernels.hpp    the arithmetic and the digits, on machine integers
//   reference.cpp  every function as generic Python operations, in order
//   shortcuts/     when and how a call is answered directly (shortcuts.hpp)
#include "core/module.hpp"

#include <Python.h>

#include "core/function.hpp"
#include "core/module_body.hpp"
#include "timecode/names.hpp"
#include "timecode/reference.hpp"
#include "timecode/shortcuts.hpp"

namespace vadid::timecode {
namespace {

/* ---- Bodies ---------------------------------------------------------------- */

VADID_ALWAYS_INLINE Ref nominal_rate(Function& fn, Borrowed fps) noexcept {
    if (auto r = shortcut::nominal_rate(fps)) return std::move(*r);
    return reference::nominal_rate(fn, fps);
}

VADID_ALWAYS_INLINE Ref is_drop_capable(Function& fn, Borrowed fps) noexcept {
    if (auto r = shortcut::is_drop_capable(fps)) return std::move(*r);
    return reference::is_drop_capable(fn, fps);
}

VADID_ALWAYS_INLINE Ref drop_count(Function& fn, Borrowed nominal) noexcept {
    if (auto r = shortcut::drop_count(nominal)) return std::move(*r);
    return reference::drop_count(fn, nominal);
}

VADID_ALWAYS_INLINE Ref tc_to_frames(Function& fn, Borrowed tc, Borrowed nominal) noexcept {
    if (auto r = shortcut::tc_to_frames(tc, nominal)) return std::move(*r);
    return reference::tc_to_frames(fn, tc, nominal);
}

VADID_ALWAYS_INLINE Ref frames_to_tc(Function& fn, Borrowed n, Borrowed nominal,
                                     Borrowed drop) noexcept {
    if (auto r = shortcut::frames_to_tc(n, nominal, drop)) return std::move(*r);
    return reference::frames_to_tc(fn, n, nominal, drop);
}

// Timecode.__init__ called on an instance that exists already (the class's
// own calls answer a fresh one in its call slot): the reference path, whose
// assignments other code watching the instance's dict may see.
VADID_ALWAYS_INLINE Ref timecode_init(Function& fn, Borrowed self, Borrowed fps,
                                      Borrowed start_tc) noexcept {
    return reference::timecode_init(fn, self, fps, start_tc);
}

VADID_ALWAYS_INLINE Ref timecode_call(Function& fn, Borrowed self, Borrowed frame) noexcept {
    if (auto r = shortcut::timecode_call(self, frame)) return std::move(*r);
    return reference::timecode_call(fn, self, frame);
}

/* ---- Specs ----------------------------------------------------------------- */

constexpr const char* kFpsParams[] = {"fps"};
constexpr const char* kNominalParams[] = {"nominal"};
constexpr const char* kTcToFramesParams[] = {"tc", "nominal"};
constexpr const char* kFramesToTcParams[] = {"n", "nominal", "drop"};
constexpr const char* kInitParams[] = {"self", "fps", "start_tc"};
constexpr const char* kCallParams[] = {"self", "frame"};

constexpr Annotation kNominalRateAnnotations[] = {{"fps", "Fraction"}, {"return", "int"}};
constexpr Annotation kIsDropCapableAnnotations[] = {{"fps", "Fraction"}, {"return", "bool"}};
constexpr Annotation kDropCountAnnotations[] = {{"nominal", "int"}, {"return", "int"}};
constexpr Annotation kTcToFramesAnnotations[] = {
    {"tc", "str"}, {"nominal", "int"}, {"return", "int"}};
constexpr Annotation kFramesToTcAnnotations[] = {
    {"n", "int"}, {"nominal", "int"}, {"drop", "bool"}, {"return", "str"}};
constexpr Annotation kInitAnnotations[] = {{"fps", "Fraction"}, {"start_tc", "str | None"}};
constexpr Annotation kCallAnnotations[] = {{"frame", "int"}, {"return", "str"}};

constexpr FunctionSpec kNominalRateSpec = function_spec<nominal_rate>(
    "nominal_rate", "nominal_rate", kFpsParams, kNominalRateAnnotations);
constexpr FunctionSpec kIsDropCapableSpec = function_spec<is_drop_capable>(
    "is_drop_capable", "is_drop_capable", kFpsParams, kIsDropCapableAnnotations);
constexpr FunctionSpec kDropCountSpec =
    function_spec<drop_count>("_drop_count", "_drop_count", kNominalParams, kDropCountAnnotations);
constexpr FunctionSpec kTcToFramesSpec = function_spec<tc_to_frames>(
    "tc_to_frames", "tc_to_frames", kTcToFramesParams, kTcToFramesAnnotations);
constexpr FunctionSpec kFramesToTcSpec = function_spec<frames_to_tc>(
    "frames_to_tc", "frames_to_tc", kFramesToTcParams, kFramesToTcAnnotations);
constexpr FunctionSpec kInitSpec =
    function_spec<timecode_init>("__init__", "Timecode.__init__", kInitParams, kInitAnnotations);
constexpr FunctionSpec kCallSpec =
    function_spec<timecode_call>("__call__", "Timecode.__call__", kCallParams, kCallAnnotations);

/* ---- Module body ----------------------------------------------------------- */

bool module_body(ModuleBody& body) noexcept {
    // Its functions' lookups of module-level names remember their answers
    // (core/lookup.hpp); the splash module's, made once per start, do not.
    remember_lookups(true);
    // The builtin round, bound once, now.
    Ref round = body.global(kRound);
    if (round) g_round.set(std::move(round));
    // import re
    body.import("re", kRe);
    // from fractions import Fraction
    body.import_from("fractions", {&kFraction});
    // def nominal_rate(fps: "Fraction") -> "int": ...
    body.def(kNominalRate, kNominalRateSpec);
    // def is_drop_capable(fps: "Fraction") -> "bool": ...
    body.def(kIsDropCapable, kIsDropCapableSpec);
    // def _drop_count(nominal: "int") -> "int": ...
    body.def(kDropCount, kDropCountSpec);
    // def tc_to_frames(tc: "str", nominal: "int") -> "int": ...
    body.def(kTcToFrames, kTcToFramesSpec);
    // def frames_to_tc(n: "int", nominal: "int", drop: "bool" = False) -> "str": ...
    body.def(kFramesToTc, kFramesToTcSpec, body.tuple({false}));
    // class Timecode:
    //     def __init__(self, fps: "Fraction", start_tc: "str | None" = None): ...
    //     def __call__(self, frame: "int") -> "str": ...
    Ref init = body.function(kInitSpec, body.tuple({Borrowed(Py_None)}));
    Ref call = body.function(kCallSpec);
    body.define_class(kTimecode, {}, {{&kInit, std::move(init)}, {&kCall, std::move(call)}});
    if (!body.ok()) return false;
    shortcut::confirm_internals();
    return shortcut::install(body, kInitSpec, kCallSpec);
}

ModuleDefinition g_definition{"timecode", module_body};

}  // namespace

#if VADID_SHORTCUTS
VADID_USED const char shortcut::kRoute[] = "vadid.timecode route: shortcuts";
#else
VADID_USED const char shortcut::kRoute[] = "vadid.timecode route: reference only";
#endif

}  // namespace vadid::timecode

PyMODINIT_FUNC PyInit_timecode() { return vadid::timecode::g_definition.init(); }
