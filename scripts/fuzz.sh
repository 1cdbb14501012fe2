#!/usr/bin/env bash
# Build and install vadid into .venv, then run the differential fuzzer of
# vadid.timecode against the tests' Python reading for SECONDS (default 120)
# with a fresh seed, which it prints first. A mismatch is kept in
# tests/fuzz/corpus (the test suite replays it); so is the case that was
# running when the interpreter crashed. Exit status 3 on a mismatch, any
# other non-zero status on a crash.
#   VADID_FUZZ_SEED=N   repeat a run with its seed.
set -uo pipefail
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
seconds="${1:-120}"
if ! python -c 'import hypothesis' >/dev/null 2>&1; then
    python -m pip install -q --no-input 'hypothesis>=6.100' || exit 1
fi
inflight="$(mktemp)"
trap 'rm -f "$inflight"' EXIT
python tests/fuzz/run.py --seconds "$seconds" --inflight "$inflight" \
    ${VADID_FUZZ_SEED:+--seed "$VADID_FUZZ_SEED"}
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    # The interpreter died (a signal or a sanitizer report): keep the case.
    python - "$inflight" <<'PY'
import json, sys
sys.path.insert(0, "tests")
from fuzz import differential
with open(sys.argv[1]) as fh:
    text = fh.read()
if text:
    print("crashed on a case, kept in", differential.save(json.loads(text), note="crashed the interpreter"))
PY
    echo "fuzz: the interpreter exited with status $status" >&2
fi
exit "$status"
