#!/usr/bin/env bash
# Build and install vadid into .venv, then run the benchmark (bench/README.md).
#   (no option)      full run, 8 to 10 minutes
#   --quick          one short round, under a minute (CI)
#   --instructions   instructions per call of the hot rows (callgrind) only
#   --markdown       full run plus the instruction counts, written into bench/README.md
set -uo pipefail
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1

# pyperf and the peers: the bench extra of pyproject.toml, when one is missing.
if ! python -c 'import pyperf, timecode, opentimelineio' >/dev/null 2>&1; then
    readarray -t reqs < <(python -c 'import tomllib
print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]["bench"]))')
    echo "[bench] installing the bench extra: ${reqs[*]}" >&2
    python -m pip install -q "${reqs[@]}" 2> >(grep -v "^WARNING: Location .* is ignored" >&2) \
        || { echo "[bench] pip install failed" >&2; exit 1; }
fi

# valgrind for the instruction counts.
case " $* " in
    *" --instructions "* | *" --markdown "*)
        if ! command -v valgrind >/dev/null 2>&1; then
            echo "[bench] installing valgrind" >&2
            { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind; } \
                >/dev/null || { echo "[bench] apt-get install valgrind failed" >&2; exit 1; }
        fi
        ;;
esac

python bench/run.py "$@"
