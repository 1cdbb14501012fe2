// The timecode functions as generic Python operations: each step as the
// module's description lists it, one operation after another through Seq,
// which keeps Python's order (callee first, then the arguments left to right;
// binary operands left to right) and stops at the first failure.
#include "timecode/reference.hpp"

#include "core/seq.hpp"
#include "timecode/names.hpp"

namespace vadid::timecode::reference {
namespace {

// A small int, as a Python constant.
Ref number(long v) noexcept { return Ref::steal(PyLong_FromLong(v)); }

}  // namespace

/* ---- Frame-rate model ------------------------------------------------------ */

// nominal_rate(fps): float(fps), rounded half to even, at least 1.
Ref nominal_rate(const Function& fn, Borrowed fps) noexcept {
    Seq s(fn);
    Ref n = s.call({g_round, s.to_float(fps)});
    if (s.truth(s.compare({n, 1}, Py_GT))) return s.result(std::move(n));
    return s.result(number(1));
}

// is_drop_capable(fps): nominal rate 30 or 60, and Fraction(fps) over 1001.
Ref is_drop_capable(const Function& fn, Borrowed fps) noexcept {
    Seq s(fn);
    Ref n = s.call({s.global(kNominalRate), fps});
    const bool candidate = s.truth(s.compare({n, 30}, Py_EQ)) || s.truth(s.compare({n, 60}, Py_EQ));
    if (!candidate) return s.result(Borrowed(Py_False));
    Ref exact = s.call({s.global(kFraction), fps});
    return s.result(s.compare({s.attr(exact, kDenominator), 1001}, Py_EQ));
}

// _drop_count(nominal): 2 when nominal == 30, else 4.
Ref drop_count(const Function& fn, Borrowed nominal) noexcept {
    Seq s(fn);
    const bool is30 = s.truth(s.compare({nominal, 30}, Py_EQ));
    return s.result(number(is30 ? 2 : 4));
}

/* ---- Parsing --------------------------------------------------------------- */

Ref tc_to_frames(const Function& fn, Borrowed tc, Borrowed nominal) noexcept {
    Seq s(fn);
    // 1-2: strip, then split at every separator.
    Ref stripped = s.call({s.method(tc, kStrip)});
    Ref pieces = s.call({s.attr(s.global(kRe), kSplit), kSeparators, stripped});

    // 3: every piece converted, first to last, before their number is tested.
    Ref parts[4];
    int count = 0;
    s.for_each(pieces, [&](const Ref& piece) {
        Ref value = s.to_int(piece);
        if (count < 4) parts[count] = std::move(value);
        ++count;
    });

    // 4: four fields, or "Bad timecode: " and the text as passed.
    if (s.ok() && count != 4) s.raise(PyExc_ValueError, s.add({kBadTimecode, s.repr(tc)}));
    if (!s.ok()) return {};

    // 5-6: frames = (h * 3600 + m * 60 + s) * nominal + f
    const Ref& h = parts[0];
    const Ref& m = parts[1];
    const Ref& sec = parts[2];
    const Ref& f = parts[3];
    Ref seconds = s.add({s.add({s.mul({h, 3600}), s.mul({m, 60})}), sec});
    Ref frames = s.add({s.mul({seconds, nominal}), f});

    // 7: drop-frame text: ";" tested first, then ",", then ".".
    const bool marked = s.truth(s.contains({kSemicolon, tc})) ||
                        s.truth(s.contains({kComma, tc})) || s.truth(s.contains({kPeriod, tc}));
    if (marked) {
        Ref total_min = s.add({s.mul({h, 60}), m});
        Ref d = s.call({s.global(kDropCount), nominal});
        // frames - d * (total_min - total_min // 10)
        frames = s.sub({frames, s.mul({d, s.sub({total_min, s.floordiv({total_min, 10})})})});
    }
    return s.result(std::move(frames));
}

/* ---- Formatting ------------------------------------------------------------ */

Ref frames_to_tc(const Function& fn, Borrowed n_arg, Borrowed nominal, Borrowed drop) noexcept {
    Seq s(fn);
    Ref n = Ref::borrow(n_arg);  // rebound at each adjustment

    // 1: clamp.
    if (!s.truth(s.compare({n, 0}, Py_GT))) n = number(0);

    // 2: drop-frame labelling.
    if (s.truth(drop)) {
        Ref d = s.call({s.global(kDropCount), nominal});
        Ref per_10min = s.sub({s.mul({nominal, 600}), s.mul({d, 9})});
        Ref per_min = s.sub({s.mul({nominal, 60}), d});
        Ref tens_rem[2];
        s.unpack(s.divmod({n, per_10min}), tens_rem);
        const Ref& tens = tens_rem[0];
        const Ref& rem = tens_rem[1];
        // n + (d * 9) * tens: d * 9 is computed again, as the step writes it.
        n = s.add({n, s.mul({s.mul({d, 9}), tens})});
        if (s.truth(s.compare({rem, d}, Py_GT))) {
            n = s.add({n, s.mul({d, s.floordiv({s.sub({rem, d}), per_min})})});
        }
    }

    // 3: the fields. nominal * 60 is computed again for the minutes, as the
    // step writes it.
    Ref ff = s.mod({n, nominal});
    Ref ss = s.mod({s.floordiv({n, nominal}), 60});
    Ref mm = s.mod({s.floordiv({n, s.mul({nominal, 60})}), 60});
    Ref hh = s.mod({s.floordiv({n, s.mul({nominal, 3600})}), 24});

    // 4: the truth of drop is taken a second time, for the separator.
    const Name& sep = s.truth(drop) ? kSemicolon : kColon;

    // 5: format(hh, "02d") + ":" + format(mm, "02d") + ":" + format(ss, "02d") + sep + format(ff,
    // "02d")
    Ref text = s.format({hh, k02d});
    text = s.add({text, kColon});
    text = s.add({text, s.format({mm, k02d})});
    text = s.add({text, kColon});
    text = s.add({text, s.format({ss, k02d})});
    text = s.add({text, sep});
    text = s.add({text, s.format({ff, k02d})});
    return s.result(std::move(text));
}

/* ---- The Timecode object --------------------------------------------------- */

Ref timecode_init(const Function& fn, Borrowed self, Borrowed fps, Borrowed start_tc) noexcept {
    Seq s(fn);
    // 1: self.fps = Fraction(fps)
    s.set_attr(self, kFps, s.call({s.global(kFraction), fps}));

    // 2: self.nominal = nominal_rate(self.fps): the function is fetched before self.fps.
    s.set_attr(self, kNominal, s.call({s.global(kNominalRate), s.attr(self, kFps)}));

    // 3: drop when start_tc is truthy, holds ";" and the rate is drop-capable;
    // self.fps is read again for the last test.
    const bool drop = s.truth(start_tc) && s.truth(s.contains({kSemicolon, start_tc})) &&
                      s.truth(s.call({s.global(kIsDropCapable), s.attr(self, kFps)}));
    s.set_attr(self, kDrop, drop);

    // 4: start_tc as passed.
    s.set_attr(self, kStartTc, start_tc);
    if (!s.ok()) return {};

    // 5: the offset of the start timecode; the truth of start_tc is taken again.
    Seq attempt(fn);
    if (attempt.truth(start_tc)) {
        attempt.set_attr(
            self, kOffset,
            attempt.call({attempt.global(kTcToFrames), start_tc, attempt.attr(self, kNominal)}));
    } else {
        attempt.set_attr(self, kOffset, 0);
    }
    if (attempt.ok()) return attempt.result(Borrowed(Py_None));

    // 6: a ValueError there means no start timecode.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return {};
    PyErr_Clear();
    Seq recovery(fn);
    recovery.set_attr(self, kOffset, 0);
    recovery.set_attr(self, kStartTc, Borrowed(Py_None));
    return recovery.result(Borrowed(Py_None));
}

// Timecode.__call__: frame + self.offset first, then frames_to_tc is looked up.
Ref timecode_call(const Function& fn, Borrowed self, Borrowed frame) noexcept {
    Seq s(fn);
    Ref n = s.add({frame, s.attr(self, kOffset)});
    return s.result(
        s.call({s.global(kFramesToTc), n, s.attr(self, kNominal), s.attr(self, kDrop)}));
}

}  // namespace vadid::timecode::reference
