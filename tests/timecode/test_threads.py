"""Sixteen threads call every function of the module and Timecode instances,
switching as often as the interpreter allows, while one more thread rebinds
module names and puts them back: every result is one that a single thread
gets with the names bound one way or the other."""

import sys
import threading
import time
from fractions import Fraction

import pytest

from vadid import timecode as m

NTSC = Fraction(30000, 1001)
SHARED = [m.Timecode(NTSC, "01:00:00;00"), m.Timecode(25, "00:00:10:00"), m.Timecode(60)]
CALLS = [
    (m.nominal_rate, (NTSC,)),
    (m.nominal_rate, (29.97,)),
    (m.is_drop_capable, (NTSC,)),
    (m.is_drop_capable, (Fraction(60000, 1001),)),
    (m._drop_count, (30,)),
    (m.tc_to_frames, ("01:00:00;00", 30)),
    (m.tc_to_frames, ("00:10:00,02", 60)),
    (m.tc_to_frames, (" 23:59:59:24 ", 25)),
    (m.frames_to_tc, (1800, 30, True)),
    (m.frames_to_tc, (2**45, 30, True)),
    (m.frames_to_tc, (90000, 25)),
    (lambda *a: vars(m.Timecode(*a)), (NTSC, "01:00:00;00")),
    (lambda *a: vars(m.Timecode(*a)), ("30000/1001", "00:59:59;29")),
] + [(t, (frame,)) for t in SHARED for frame in (0, 1800, 10**6)]

ORIGINAL = {name: getattr(m, name) for name in ("_drop_count", "frames_to_tc")}


def python_drop_count(nominal):
    # The same answers, from a function that is not the module's own.
    return 2 if nominal == 30 else 4


def marked_frames_to_tc(n, nominal, drop=False):
    return ORIGINAL["frames_to_tc"](n, nominal, drop) + "!"


REBOUND = {"_drop_count": python_drop_count, "frames_to_tc": marked_frames_to_tc}


def results():
    return [fn(*args) for fn, args in CALLS]


@pytest.fixture
def allowed(monkeypatch):
    plain = results()
    for name, value in REBOUND.items():
        monkeypatch.setattr(m, name, value)
    rebound = results()
    monkeypatch.undo()
    return [(a, b) for a, b in zip(plain, rebound)]


def test_threads_with_a_rebinding_thread(allowed):
    deadline = time.monotonic() + 2.0
    wrong = []
    stop = threading.Event()

    def worker(offset):
        i = offset
        while time.monotonic() < deadline and not wrong:
            fn, args = CALLS[i % len(CALLS)]
            got = fn(*args)
            if got not in allowed[i % len(CALLS)]:
                wrong.append((fn, args, got))
            i += 1

    def rebinder():
        while not stop.is_set():
            for name, value in REBOUND.items():
                setattr(m, name, value)
            for name, value in ORIGINAL.items():
                setattr(m, name, value)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(16)]
        binder = threading.Thread(target=rebinder)
        binder.start()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        stop.set()
        binder.join()
    finally:
        sys.setswitchinterval(old)
        for name, value in ORIGINAL.items():
            setattr(m, name, value)
    assert not wrong, wrong[:3]
    # The rebinding was seen at all: some calls differ between the bindings.
    assert any(a != b for a, b in allowed)
    assert results() == [a for a, _ in allowed]
