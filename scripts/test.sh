#!/usr/bin/env bash
# Build and install vadid into .venv, then run the test suite.
# Arguments go to pytest unchanged; the exit status is pytest's.
set -uo pipefail
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
python -m pytest "$@"
