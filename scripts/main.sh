#!/usr/bin/env bash
# Build and install vadid into .venv, then run the application's start-up:
# shows the splash card, saves it as build/splash.png at device-pixel ratio 2
# (outside the tracked files), prints a sample clip's timecodes.
# Arguments go to "python -m vadid" after these (--out PATH, --dpr RATIO,
# --hold SECONDS) and win over them; paths are relative to the repository's
# root. The README's picture: bash scripts/main.sh --out docs/splash.png
set -uo pipefail
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
python -m vadid --out build/splash.png --dpr 2 "$@"
