#!/usr/bin/env bash
# Build and install vadid into .venv, then run the benchmark (bench/README.md).
#   (no option)      full run, 9 to 12 minutes
#   --quick          one short round, under a minute (CI)
# The exit status is 5 when a gating row (allocated blocks, argument
# references) is not met; the other targets are reported only (bench/README.md).
#   --instructions   instructions per call of every target row (callgrind) only
#   --markdown       full run plus the instruction counts, written into bench/README.md
#   --reference-only the reference-only build (VADID_SHORTCUTS=OFF, built beside the
#                    installed one) against plain Python, every row: instructions and wall time
set -uo pipefail
# pyperf and the peers (OpenTimelineIO, timecode) are installed for the benchmark only.
export VADID_EXTRAS="bench${VADID_EXTRAS:+,$VADID_EXTRAS}"
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1

# valgrind for the instruction counts.
case " $* " in
    *" --instructions "* | *" --markdown "* | *" --reference-only "*)
        if ! command -v valgrind >/dev/null 2>&1; then
            echo "[bench] installing valgrind" >&2
            { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind; } \
                >/dev/null || { echo "[bench] apt-get install valgrind failed" >&2; exit 1; }
        fi
        ;;
esac

if [ "${1:-}" = --reference-only ]; then
    shift
    python bench/reference_only.py "$@"
    exit $?
fi
python bench/run.py "$@"
