#!/usr/bin/env bash
# Build and install vadid into .venv, then run the application's start-up:
# shows the splash card, saves it as docs/splash.png at device-pixel ratio 2
# (the README's picture), prints a sample clip's timecodes.
# Arguments go to "python -m vadid" after these (--out PATH, --dpr RATIO,
# --hold SECONDS); paths are relative to the repository's root.
set -uo pipefail
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
python -m vadid --out build/splash.png --dpr 2 "$@"
