"""A typed host's timecodes, with rates as the application has them: an
``int`` from a project setting, a ``float`` read from a container, a
``Fraction`` from a stream's time base, text from a sidecar file.

Each print names its output in a comment. The test suite runs this file,
compares, and checks it with ``mypy --strict`` and with
pyright in strict mode.
"""

from __future__ import annotations

from fractions import Fraction

from vadid.timecode import Timecode, frames_to_tc, is_drop_capable, nominal_rate, tc_to_frames


def clip_start(rate: int | float | Fraction | str, start: str | None) -> str:
    """The first frame's timecode of a clip at `rate`."""
    return Timecode(rate, start)(0)


def main() -> None:
    project = Timecode(25, "01:00:00:00")
    print(project(1800))  # 01:01:12:00
    # A float rate never counts drop-frame.
    print(Timecode(29.97)(1800))  # 00:01:00:00
    print(Timecode("30000/1001", "00:59:59;29")(1))  # 01:00:00;00
    print(Timecode(Fraction(30000, 1001), start_tc="01:00:00;00")(1800))  # 01:01:00;02
    print(clip_start("29.97", None), clip_start(24, "10:00:00:00"))  # 00:00:00:00 10:00:00:00

    # nominal_rate reads any value float() takes, bytes from a file included.
    rates: list[int] = [nominal_rate(29.97), nominal_rate("23.976"), nominal_rate(b"30")]
    print(rates)  # [30, 24, 30]
    print(is_drop_capable(Fraction(60000, 1001)), is_drop_capable(29.97))  # True False

    nominal = nominal_rate(Fraction(30000, 1001))
    frames = tc_to_frames("01:00:00;00", nominal)
    print(frames, frames_to_tc(frames, nominal, drop=True))  # 107892 01:00:00;00
    assert project.offset == 90000 and project.start_tc == "01:00:00:00"


if __name__ == "__main__":
    main()
