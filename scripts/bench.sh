#!/usr/bin/env bash
# Build and install vadid into .venv, then run the benchmark (--quick for a short run).
set -uo pipefail
# OpenTimelineIO, the comparison, is installed for the benchmark only.
export VADID_EXTRAS="bench${VADID_EXTRAS:+,$VADID_EXTRAS}"
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
python bench/run.py "$@"
