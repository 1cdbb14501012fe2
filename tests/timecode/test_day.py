"""Drop-frame labels over a whole day at 29.97 and 59.94.

Every frame of the day must format and parse back to itself, and every label
must equal the one FFmpeg's libavutil writes for that frame
(av_timecode_make_string with drop-frame and 24-hour wrap).
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from itertools import repeat

import pytest

from vadid.timecode import frames_to_tc, tc_to_frames

# nominal rate -> numerator of the exact rate over 1001, labels dropped per minute
RATES = {30: (30000, 2), 60: (60000, 4)}
AVUTIL_SONAMES = ("libavutil.so.59", "libavutil.so.58", "libavutil.so.57")


def day_length(nominal):
    d = RATES[nominal][1]
    return 144 * (nominal * 600 - 9 * d)


def hours(nominal):
    """The day cut into one-hour spans of frames."""
    per_hour = day_length(nominal) // 24
    return [range(start, start + per_hour) for start in range(0, day_length(nominal), per_hour)]


def first_difference(a, b):
    """Index of the first entry where two lists differ."""
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


@pytest.mark.parametrize("nominal", [30, 60])
def test_every_frame_of_the_day_round_trips(nominal):
    assert day_length(nominal) == {30: 2589408, 60: 5178816}[nominal]
    last = None
    for span in hours(nominal):
        labels = list(map(frames_to_tc, span, repeat(nominal), repeat(True)))
        back = list(map(tc_to_frames, labels, repeat(nominal)))
        if back != list(span):
            i = first_difference(back, span)
            pytest.fail(
                f"frame {span[i]} at {nominal} formats as {labels[i]!r}, "
                f"which parses to {back[i]}"
            )
        last = labels[-1]
    assert last == f"23:59:59;{nominal - 1:02d}"
    assert frames_to_tc(day_length(nominal), nominal, True) == "00:00:00;00"


# Run in a child interpreter: writes FFmpeg's labels for frames start..stop-1,
# one per line. argv: library, rate numerator (over 1001), start, stop.
FFMPEG_LABELS = r"""
import ctypes
import sys
from functools import partial


class AVRational(ctypes.Structure):
    _fields_ = [("num", ctypes.c_int), ("den", ctypes.c_int)]


class AVTimecode(ctypes.Structure):
    _fields_ = [
        ("start", ctypes.c_int),
        ("flags", ctypes.c_uint32),
        ("rate", AVRational),
        ("fps", ctypes.c_uint),
    ]


AV_TIMECODE_FLAG_DROPFRAME = 1
AV_TIMECODE_FLAG_24HOURSMAX = 2
AV_TIMECODE_STR_SIZE = 23

lib = ctypes.CDLL(sys.argv[1])
init = lib.av_timecode_init
init.argtypes = [ctypes.POINTER(AVTimecode), AVRational, ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
init.restype = ctypes.c_int
make_string = lib.av_timecode_make_string
make_string.restype = ctypes.c_char_p

tc = AVTimecode()
flags = AV_TIMECODE_FLAG_DROPFRAME | AV_TIMECODE_FLAG_24HOURSMAX
err = init(ctypes.byref(tc), AVRational(int(sys.argv[2]), 1001), flags, 0, None)
if err < 0:
    sys.exit(f"av_timecode_init failed with {err}")
buf = ctypes.create_string_buffer(AV_TIMECODE_STR_SIZE)
# frame numbers are passed as C ints; the buffer is rewritten on every call
label = partial(make_string, ctypes.byref(tc), buf)
frames = range(int(sys.argv[3]), int(sys.argv[4]))
sys.stdout.buffer.write(b"\n".join(map(label, frames)))
"""


@pytest.fixture(scope="module")
def avutil():
    tried = []
    for name in (ctypes.util.find_library("avutil"), *AVUTIL_SONAMES):
        if not name or name in tried:
            continue
        tried.append(name)
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            continue
        if hasattr(lib, "av_timecode_make_string") and hasattr(lib, "av_timecode_init"):
            return name
    pytest.skip(
        "FFmpeg's libavutil cannot be loaded (tried "
        + ", ".join(tried)
        + "); install the Debian libavutil package to compare labels with FFmpeg"
    )


def ffmpeg_labels(library, nominal, span):
    done = subprocess.run(
        [sys.executable, "-c", FFMPEG_LABELS, library, str(RATES[nominal][0]),
         str(span.start), str(span.stop)],
        capture_output=True,
    )
    if done.returncode:
        raise RuntimeError(done.stderr.decode(errors="replace"))
    return done.stdout.decode("ascii").split("\n")


def workers():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


@pytest.mark.parametrize("nominal", [30, 60])
def test_every_label_of_the_day_matches_ffmpeg(avutil, nominal):
    spans = hours(nominal)
    # each hour's FFmpeg labels come from a child process, so the hours run
    # side by side while this process writes its own labels
    pool = ThreadPoolExecutor(max_workers=workers())
    try:
        theirs_by_hour = pool.map(lambda span: ffmpeg_labels(avutil, nominal, span), spans)
        for span, theirs in zip(spans, theirs_by_hour):
            ours = list(map(frames_to_tc, span, repeat(nominal), repeat(True)))
            if ours != theirs:
                i = first_difference(ours, theirs)
                if i == min(len(ours), len(theirs)):
                    pytest.fail(f"FFmpeg gave {len(theirs)} labels for {len(ours)} frames")
                pytest.fail(
                    f"frame {span[i]} at {nominal} drop-frame: "
                    f"we write {ours[i]!r}, FFmpeg writes {theirs[i]!r}"
                )
    finally:
        pool.shutdown(cancel_futures=True)
