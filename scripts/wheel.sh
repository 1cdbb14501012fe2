#!/usr/bin/env bash
# Build the wheel as a release would (isolated build), repair it to a
# manylinux tag with auditwheel, install it into a fresh environment with no
# compiler on PATH and run the test suite against that installed wheel.
# The repaired wheel is left in dist/. Arguments go to pytest; the exit
# status is pytest's.
set -uo pipefail
export VADID_EXTRAS="" VADID_GROUPS=wheel VADID_SKIP_BUILD=1
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1

work="$VADID_ROOT/build/wheel"
rm -rf "$work" "$VADID_ROOT"/dist/vadid-*.whl
mkdir -p "$work/raw" "$VADID_ROOT/dist"

# The versions of uv.lock: for the isolated build's requirements and for the
# test environment.
_vadid_pins() {
    "$VADID_UV" export --quiet --locked --no-emit-project --no-hashes --no-header "$@"
}
_vadid_pins --only-group build >"$work/build-constraints.txt" || exit 1
_vadid_pins --extra test >"$work/test-constraints.txt" || exit 1

_vadid_step "wheel built" "$VADID_UV" build --quiet --wheel --python "$VIRTUAL_ENV/bin/python" \
    --build-constraint "$work/build-constraints.txt" --out-dir "$work/raw" "$VADID_ROOT" || exit 1
raw="$(ls "$work"/raw/vadid-*.whl)"

_vadid_repair() {
    auditwheel show "$raw" >&2 || return 1
    auditwheel repair --wheel-dir "$VADID_ROOT/dist" "$raw" >&2 || return 1
    wheel="$(ls "$VADID_ROOT"/dist/vadid-*.whl)"
    # The index shows the long description without the repository: no
    # picture or link may be given by a relative path.
    python - "$wheel" <<'EOF' || return 1
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as whl:
    meta = next(n for n in whl.namelist() if n.endswith(".dist-info/METADATA"))
    text = whl.read(meta).decode()
found = re.findall(r'(?:\]\(|<img [^>]*src="|<a [^>]*href=")(?![a-z]+:|#)([^)"]+)', text)
if found:
    sys.exit(f"long description names files by relative path: {found}")
EOF
    local grafted
    grafted="$(python -m zipfile -l "$wheel" | awk '$1 ~ /^vadid\.libs\// {print $1}' | tr '\n' ' ')"
    _vadid_note="repaired: dist/$(basename "$wheel"), libraries grafted in: ${grafted:-none}"
}
_vadid_step "repair" _vadid_repair || exit 1

# The platforms and Pythons that the release pipeline (cibuildwheel) builds,
# read from pyproject.toml; only Linux can be built and tested here.
_vadid_cibuildwheel() {
    local p ids=()
    for p in linux macos windows; do
        ids+=($(cibuildwheel --print-build-identifiers --platform "$p" "$VADID_ROOT")) || return 1
    done
    _vadid_note="cibuildwheel would build: ${ids[*]}"
}
_vadid_step "cibuildwheel settings" _vadid_cibuildwheel || exit 1

# A fresh environment holding the wheel and the test requirements only.
_vadid_install() {
    local venv="$work/venv"
    "$VADID_UV" venv --quiet --python "$(python -c 'import sys; print(sys._base_executable)')" \
        "$venv" || return 1
    "$VADID_UV" pip install --python "$venv/bin/python" -c "$work/test-constraints.txt" \
        "$wheel[test]" || return 1
    _vadid_note="fresh environment build/wheel/venv: $(basename "$wheel") with the test extra"
}
_vadid_step "install" _vadid_install || exit 1

# PATH without any compiler or build tool: the system's programs minus those.
nocc="$work/bin"
mkdir -p "$nocc"
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
    for tool in "$dir"/*; do
        name="$(basename "$tool")"
        case "$name" in
            cc | c++ | c89* | c99* | cpp* | gcc* | g++* | clang* | *-gcc* | *-g++* | *-cpp* | \
                *-cc | *-c++ | nvcc | cmake | ninja | ld | ld.* | as) continue ;;
        esac
        [ -x "$tool" ] && [ ! -e "$nocc/$name" ] && ln -s "$tool" "$nocc/$name"
    done
done
export PATH="$work/venv/bin:$nocc"
export VIRTUAL_ENV="$work/venv"
unset CC CXX SKBUILD_BUILD_DIR
for tool in cc c++ gcc g++ clang clang++ cmake; do
    if command -v "$tool" >/dev/null 2>&1; then
        _vadid_log "a compiler is still on PATH: $(command -v "$tool")"
        exit 1
    fi
done
# The suite imports the installed package: the source tree keeps its Python
# files under src/, which nothing puts on sys.path.
python - "$work/venv" <<'EOF' || exit 1
import sys, vadid, vadid.splash, vadid.timecode
for m in (vadid, vadid.splash, vadid.timecode):
    if not m.__file__.startswith(sys.argv[1] + "/"):
        sys.exit(f"{m.__name__} imported from {m.__file__}, not from the installed wheel")
print(f"[env] testing the installed wheel: {vadid.__file__}", file=sys.stderr)
EOF
python -m pytest -m "not build" "$@"
