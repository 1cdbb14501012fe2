// The timecode functions as generic Python operations, one Seq operation
// after another, which keeps Python's order (callee first, then the arguments
// left to right; binary operands left to right) and stops at the first
// failure.
//
// Read it beside tests/timecode/reference.py, the same functions as plain
// Python: the comment over each C++ statement is that file's statement, and
// the locals carry its names. The sequence is `py`, so that the names of the
// Python code (`s`, the seconds field, among them) stay free.
#include "timecode/reference.hpp"

#include "core/seq.hpp"
#include "timecode/names.hpp"

namespace vadid::timecode {

Pinned g_round;

namespace reference {

/* ---- Frame-rate model ------------------------------------------------------ */

VADID_HOT Ref nominal_rate(const Function& fn, Borrowed fps) noexcept {
    Seq py(fn);
    // n = _ROUND(float(fps))
    Ref n = py.call({g_round, py.to_float(fps)});
    // if n > 1:
    //     return n
    if (py.truth(py.compare({n, 1_c}, Py_GT)).is_true()) return py.result(std::move(n));
    // return 1
    return py.result(py.value(1_c));
}

VADID_HOT Ref is_drop_capable(const Function& fn, Borrowed fps) noexcept {
    Seq py(fn);
    // n = nominal_rate(fps)
    Ref n = py.call({py.global(kNominalRate), fps});
    // if not (n == 30 or n == 60):
    //     return False
    if (py.truth(py.compare({n, 30_c}, Py_EQ)).is_false() &&
        py.truth(py.compare({n, 60_c}, Py_EQ)).is_false()) {
        return py.result(Borrowed(Py_False));
    }
    // return Fraction(fps).denominator == 1001
    return py.result(
        py.compare({py.attr(py.call({py.global(kFraction), fps}), kDenominator), 1001_c}, Py_EQ));
}

VADID_HOT Ref drop_count(const Function& fn, Borrowed nominal) noexcept {
    Seq py(fn);
    // if nominal == 30:
    //     return 2
    if (py.truth(py.compare({nominal, 30_c}, Py_EQ)).is_true()) return py.result(py.value(2_c));
    // return 4
    return py.result(py.value(4_c));
}

/* ---- Parsing --------------------------------------------------------------- */

VADID_HOT Ref tc_to_frames(const Function& fn, Borrowed tc, Borrowed nominal) noexcept {
    Seq py(fn);
    // stripped = tc.strip()
    Ref stripped = py.call({py.method(tc, kStrip)});
    // pieces = re.split("[:;.,]", stripped)
    Ref pieces = py.call({py.attr(py.global(kRe), kSplit), kSeparators, stripped});
    // parts = []
    // for piece in pieces:
    //     parts.append(int(piece))
    // (the first four kept, the rest only counted)
    Ref parts[4];
    int count = 0;
    py.for_each(pieces, [&](const Ref& piece) {
        Ref value = py.to_int(piece);
        if (count < 4) parts[count] = std::move(value);
        ++count;
    });
    // if len(parts) != 4:
    //     raise ValueError("Bad timecode: " + repr(tc))
    if (count != 4) py.raise(PyExc_ValueError, py.add({kBadTimecode, py.repr(tc)}));
    // h, m, s, f = parts
    const Ref& h = parts[0];
    const Ref& m = parts[1];
    const Ref& s = parts[2];
    const Ref& f = parts[3];
    // frames = (h * 3600 + m * 60 + s) * nominal + f
    Ref frames = py.add(
        {py.mul({py.add({py.add({py.mul({h, 3600_c}), py.mul({m, 60_c})}), s}), nominal}), f});
    // if ";" in tc or "," in tc or "." in tc:
    if (py.truth(py.contains({kSemicolon, tc})).is_true() ||
        py.truth(py.contains({kComma, tc})).is_true() ||
        py.truth(py.contains({kPeriod, tc})).is_true()) {
        // total_min = h * 60 + m
        Ref total_min = py.add({py.mul({h, 60_c}), m});
        // d = _drop_count(nominal)
        Ref d = py.call({py.global(kDropCount), nominal});
        // frames = frames - d * (total_min - total_min // 10)
        frames = py.sub({frames, py.mul({d, py.sub({total_min, py.floordiv({total_min, 10_c})})})});
    }
    // return frames
    return py.result(std::move(frames));
}

/* ---- Formatting ------------------------------------------------------------ */

namespace {

// The body of frames_to_tc from `per_10min = ...` on: `n` as the clamp left
// it and, when drop was true, `d` as _drop_count returned it (else empty).
VADID_HOT Ref frames_to_tc_from(Seq& py, Ref n, Borrowed nominal, Borrowed drop,
                                const Ref& d) noexcept {
    //     (if drop: and d = _drop_count(nominal), in the caller)
    if (d) {
        // per_10min = nominal * 600 - d * 9
        Ref per_10min = py.sub({py.mul({nominal, 600_c}), py.mul({d, 9_c})});
        // per_min = nominal * 60 - d
        Ref per_min = py.sub({py.mul({nominal, 60_c}), d});
        // tens, rem = divmod(n, per_10min)
        Ref tens_rem[2];
        py.unpack(py.divmod({n, per_10min}), tens_rem);
        const Ref& tens = tens_rem[0];
        const Ref& rem = tens_rem[1];
        // n = n + (d * 9) * tens
        n = py.add({n, py.mul({py.mul({d, 9_c}), tens})});
        // if rem > d:
        if (py.truth(py.compare({rem, d}, Py_GT)).is_true()) {
            // n = n + d * ((rem - d) // per_min)
            n = py.add({n, py.mul({d, py.floordiv({py.sub({rem, d}), per_min})})});
        }
    }
    // ff = n % nominal
    Ref ff = py.mod({n, nominal});
    // ss = n // nominal % 60
    Ref ss = py.mod({py.floordiv({n, nominal}), 60_c});
    // mm = n // (nominal * 60) % 60
    Ref mm = py.mod({py.floordiv({n, py.mul({nominal, 60_c})}), 60_c});
    // hh = n // (nominal * 3600) % 24
    Ref hh = py.mod({py.floordiv({n, py.mul({nominal, 3600_c})}), 24_c});
    // sep = ";" if drop else ":"
    const Name& sep = py.truth(drop).is_true() ? kSemicolon : kColon;
    // clang-format off
    // return format(hh, "02d") + ":" + format(mm, "02d") + ":" + format(ss, "02d") + sep + format(ff, "02d")
    // clang-format on
    Sum text(py, py.format({hh, k02d}));
    text.add(kColon);
    text.add(py.format({mm, k02d}));
    text.add(kColon);
    text.add(py.format({ss, k02d}));
    text.add(sep);
    text.add(py.format({ff, k02d}));
    return py.result(text.value());
}

}  // namespace

VADID_HOT Ref frames_to_tc(const Function& fn, Borrowed n_arg, Borrowed nominal,
                           Borrowed drop) noexcept {
    Seq py(fn);
    Ref n = Ref::borrow(n_arg);  // the parameter n, rebound below
    // if not n > 0:
    //     n = 0
    if (py.truth(py.compare({n, 0_c}, Py_GT)).is_false()) n = py.value(0_c);
    // if drop:
    Ref d;
    if (py.truth(drop).is_true()) {
        // d = _drop_count(nominal)
        d = py.call({py.global(kDropCount), nominal});
    }
    return frames_to_tc_from(py, std::move(n), nominal, drop, d);
}

/* ---- The Timecode object --------------------------------------------------- */

VADID_HOT Ref timecode_init(const Function& fn, Borrowed self, Borrowed fps,
                            Borrowed start_tc) noexcept {
    Seq py(fn);
    // self.fps = Fraction(fps)
    py.set_attr(self, kFps, py.call({py.global(kFraction), fps}));
    // self.nominal = nominal_rate(self.fps)
    py.set_attr(self, kNominal, py.call({py.global(kNominalRate), py.attr(self, kFps)}));
    // if start_tc and ";" in start_tc and is_drop_capable(self.fps):
    if (py.truth(start_tc).is_true() && py.truth(py.contains({kSemicolon, start_tc})).is_true() &&
        py.truth(py.call({py.global(kIsDropCapable), py.attr(self, kFps)})).is_true()) {
        // self.drop = True
        py.set_attr(self, kDrop, true);
    } else {
        // self.drop = False
        py.set_attr(self, kDrop, false);
    }
    // self.start_tc = start_tc
    py.set_attr(self, kStartTc, start_tc);
    if (!py.ok()) return {};  // the try block below catches only its own failures
    // try:
    //     if start_tc:
    if (py.truth(start_tc).is_true()) {
        // self.offset = tc_to_frames(start_tc, self.nominal)
        py.set_attr(self, kOffset,
                    py.call({py.global(kTcToFrames), start_tc, py.attr(self, kNominal)}));
    } else {
        // self.offset = 0
        py.set_attr(self, kOffset, 0_c);
    }
    // except ValueError:
    if (const Handler handling = py.except(PyExc_ValueError)) {
        // self.offset = 0
        py.set_attr(self, kOffset, 0_c);
        // self.start_tc = None
        py.set_attr(self, kStartTc, Borrowed(Py_None));
    }
    return py.result(Borrowed(Py_None));
}

VADID_HOT Ref timecode_call(const Function& fn, Borrowed self, Borrowed frame) noexcept {
    Seq py(fn);
    // n = frame + self.offset
    Ref n = py.add({frame, py.attr(self, kOffset)});
    // return frames_to_tc(n, self.nominal, self.drop)
    return py.result(
        py.call({py.global(kFramesToTc), n, py.attr(self, kNominal), py.attr(self, kDrop)}));
}

}  // namespace reference
}  // namespace vadid::timecode
