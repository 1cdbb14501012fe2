#!/usr/bin/env bash
# Rewrites constraints.txt, the pinned versions that the scripts install:
# everything pyproject.toml lists (build requirements, dependencies, every
# extra and dependency group) is installed at the newest versions it admits
# into a fresh environment of the default Python, and that environment's
# versions are written out. Run it after changing a requirement, then run
# the suite and commit both files.
#
#   bash scripts/constraints.sh          resolve everything afresh (newest versions)
#   bash scripts/constraints.sh --add    keep the current pins, add the missing ones
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The interpreter that the scripts pick (VADID_PYTHON, default 3.12).
VADID_SETUP=0 source "$root/scripts/env.sh"
py="$(_vadid_pick_python)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
keep=()
case "${1:-}" in
    --add) cp "$root/constraints.txt" "$tmp/current.txt"; keep=(-c "$tmp/current.txt") ;;
    "") ;;
    *) echo "usage: bash scripts/constraints.sh [--add]" >&2; exit 2 ;;
esac
"$py" -m venv "$tmp/venv"
"$tmp/venv/bin/python" "$root/scripts/requirements.py" --all >"$tmp/requirements.txt"
"$tmp/venv/bin/python" -m pip --no-input install "${keep[@]}" --upgrade pip
"$tmp/venv/bin/python" -m pip --no-input install "${keep[@]}" -r "$tmp/requirements.txt"
{
    echo "# Versions the scripts install (pip install -c constraints.txt), resolved on"
    echo "# $("$tmp/venv/bin/python" -V) by scripts/constraints.sh from the requirements in"
    echo "# pyproject.toml. Refresh: bash scripts/constraints.sh"
    "$tmp/venv/bin/python" -m pip freeze --all | grep -v -i -E '^(setuptools|wheel)=='
} >"$root/constraints.txt"
echo "constraints.txt: $(grep -c -v '^#' "$root/constraints.txt") pins"
