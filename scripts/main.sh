#!/usr/bin/env bash
# Build and install vadid into .venv, then run the application's start-up:
# shows the splash card, saves it as docs/splash.png, prints sample timecodes.
# Arguments go to "python -m vadid" (--out PATH, --hold SECONDS).
set -uo pipefail
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
if [ -z "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
python -m vadid "$@"
