#!/usr/bin/env bash
# Build and install vadid into .venv (or the environment VADID_PYTHON picks),
# then run the test suite. Arguments go to pytest unchanged; the exit status
# is pytest's.
set -uo pipefail
export VADID_EXTRAS="test${VADID_EXTRAS:+,$VADID_EXTRAS}"
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
python -m pytest "$@"
