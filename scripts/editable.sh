#!/usr/bin/env bash
# The developer's loop: sets up .venv as scripts/test.sh does, then installs
# the package in editable mode, rebuilding on import. The Python files are
# used from src/vadid; an import of vadid.timecode or vadid.splash first runs
# the incremental build in build/editable (a few seconds after a C++ edit,
# under a second when nothing changed). compile_commands.json is linked at the
# root for editors. Then:
#
#   .venv/bin/python -m pytest ...                the suite against the edits
#   VADID_SKIP_BUILD=1 bash scripts/test.sh ...   the same, through the script
#
# (bash scripts/test.sh without VADID_SKIP_BUILD=1 puts a regular install back.)
set -uo pipefail
export VADID_EXTRAS="test${VADID_EXTRAS:+,$VADID_EXTRAS}" VADID_SKIP_BUILD=1
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1

build="build/editable"
_editable() {
    # The build prints nothing on import (editable.verbose=false): the tests
    # read what their subprocesses print.
    uv pip install --quiet --python "$VIRTUAL_ENV/bin/python" --no-deps --no-build-isolation \
        --reinstall-package vadid -Ceditable.rebuild=true -Ceditable.verbose=false \
        -Cbuild-dir="$build" --editable . || return 1
    ln -sf "$build/compile_commands.json" compile_commands.json
    _vadid_note="editable install: src/vadid, modules rebuilt on import in $build"
}
_vadid_step "editable install" _editable
