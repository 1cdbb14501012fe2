#!/usr/bin/env bash
# The checks CI's lint stage runs, with the tools at the versions of uv.lock
# (the "lint" group, in an environment of their own, .venv-lint):
#   - uv.lock is current for pyproject.toml (uv lock --check),
#   - ruff on the Python code (settings in pyproject.toml),
#   - clang-format on native/ (settings in .clang-format): no file would change.
# Each check prints its name and time; the exit status is 1 if any failed.
#
#   bash scripts/lint.sh          check
#   bash scripts/lint.sh --fix    apply ruff's fixes and clang-format to native/
set -uo pipefail
# shellcheck source=scripts/env.sh
VADID_SETUP=0 source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit 1
cd "$VADID_ROOT" || exit 1
fix=0
case "${1:-}" in
    --fix) fix=1 ;;
    "") ;;
    *) echo "usage: bash scripts/lint.sh [--fix]" >&2; exit 2 ;;
esac

py="$(_vadid_pick_python)" || exit 1
export UV_PYTHON_DOWNLOADS=never
_vadid_step "uv" _vadid_uv "$py" || exit 1
lint_env="$VADID_ROOT/.venv-lint"
_lint_sync() {
    UV_PROJECT_ENVIRONMENT="$lint_env" uv sync --quiet --locked --only-group lint \
        --no-install-project --python "$py" || return 1
    _vadid_note="environment .venv-lint: $("$lint_env/bin/ruff" --version), $("$lint_env/bin/clang-format" --version)"
}
_vadid_step "environment" _lint_sync || exit 1

failed=()
check() {
    _vadid_step "$1" "${@:2}" || failed+=("$1")
}

mapfile -t native < <(git ls-files -- native | grep -E '\.(c|cc|cpp|h|hpp)$')
check "uv.lock current (uv lock --check)" uv lock --check --quiet --python "$py"
if [ "$fix" -eq 1 ]; then
    check "ruff check --fix" "$lint_env/bin/ruff" check --fix .
    check "clang-format -i native/" "$lint_env/bin/clang-format" -i "${native[@]}"
else
    check "ruff check" "$lint_env/bin/ruff" check .
    check "clang-format --dry-run native/ (${#native[@]} files)" \
        "$lint_env/bin/clang-format" --dry-run --Werror "${native[@]}"
fi
[ "${#failed[@]}" -eq 0 ] || { echo "lint: FAILED: ${failed[*]}" >&2; exit 1; }
