# Shared set-up for the scripts in this directory; source it, don't run it.
#
# Steps, each reported on one line with its time:
#   1. system packages: those of scripts/debian-packages.txt that are missing
#      (installed with apt-get as root, otherwise only reported),
#   2. uv, at the version pinned below, from PyPI with the interpreter's pip
#      (kept in build/uv/VERSION),
#   3. the environment: `uv sync --locked --inexact --no-default-groups` of uv.lock
#      into .venv (.venv-X.Y
#      for another Python version) with the script's extras and the build
#      group; uv never downloads an interpreter,
#   4. a build and install of the package, incremental, in a build directory
#      of its own per interpreter, compiler and variant.
# After sourcing, that environment is active and `uv` is on PATH.
#
# Knobs:
#   VADID_PYTHON=3.13      Python version (default 3.12), the newest pyenv
#                          build of it (or pythonX.Y on PATH); each version has
#                          its own environment.
#   VADID_COMPILER=clang   C++ compiler: gcc (default, or $CXX when set) or
#                          clang (installed from Debian when missing).
#   VADID_WERROR=ON        compiler warnings are errors; on by default when CI=true.
#   VADID_SANITIZE=ON      ASan/UBSan build; the Python processes then get the
#                          sanitizer runtime preloaded and PYTHONMALLOC=malloc.
#   VADID_SHORTCUTS=OFF    build without the timecode shortcuts (the reference
#                          route only), in a build directory of its own.
#   VADID_EXTRAS=test      extras of pyproject.toml to install (comma-separated;
#                          each script sets its own).
#   VADID_GROUPS=wheel     dependency groups to install besides "build".
#   VADID_REFRESH=1        reinstall every Python package from the lock.
#   VADID_SKIP_BUILD=1     use the package already installed in the environment.
#   VADID_PRESET=debug     instead of step 4, the build of that CMake preset
#                          (CMakePresets.json, in build/preset-NAME), installed
#                          with the package's Python files into
#                          build/preset-NAME/stage, which goes first on
#                          PYTHONPATH; Python 3.12 only (the presets build
#                          against .venv). "sanitize" implies VADID_SANITIZE=ON,
#                          "reference" VADID_SHORTCUTS=OFF.

VADID_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VADID_ROOT
VADID_UV_VERSION=0.13.15

_vadid_log() { printf '[env] %s\n' "$*" >&2; }

# Runs one step; the step sets _vadid_note, which is printed with its time.
_vadid_step() {
    local start="${EPOCHREALTIME/,/.}" rc
    _vadid_note="$1"
    "${@:2}"
    rc=$?
    local secs
    secs="$(awk -v a="$start" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.1f", b - a }')"
    if [ "$rc" -eq 0 ]; then
        _vadid_log "$_vadid_note ($secs s)"
    else
        _vadid_log "$_vadid_note: FAILED ($secs s)"
    fi
    return "$rc"
}

_vadid_on() {
    case "${1:-}" in
        ON | on | On | 1 | TRUE | true | True | YES | yes) return 0 ;;
    esac
    return 1
}

# ---- Python and compiler -------------------------------------------------------

_vadid_version_of() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }

# The interpreter of version $1: pythonX.Y on PATH if it runs (a pyenv shim
# may exist and still fail), else the newest pyenv build of that version.
_vadid_find_python() {
    local want="$1" cand
    cand="$(command -v "python$want" 2>/dev/null)"
    if [ -n "$cand" ] && [ "$(_vadid_version_of "$cand")" = "$want" ]; then
        echo "$cand"
        return 0
    fi
    local pyenv_root="${PYENV_ROOT:-${HOME:-/root}/.pyenv}"
    for cand in $(ls -d "$pyenv_root/versions/$want" "$pyenv_root/versions/$want".* 2>/dev/null | sort -rV); do
        cand="$cand/bin/python$want"
        if [ -x "$cand" ] && [ "$(_vadid_version_of "$cand")" = "$want" ]; then
            echo "$cand"
            return 0
        fi
    done
    _vadid_log "Python $want not found (on PATH or in $pyenv_root/versions)"
    return 1
}

# VADID_PYTHON's version; by default 3.12, else 3.13.
_vadid_pick_python() {
    [ -n "${VADID_PYTHON:-}" ] && { _vadid_find_python "$VADID_PYTHON"; return; }
    _vadid_find_python 3.12 2>/dev/null && return 0
    _vadid_find_python 3.13 || return 1
    _vadid_log "Python 3.12 not found; using 3.13"
}

_vadid_pick_compiler() {
    case "${VADID_COMPILER:-}" in
        clang) CC=clang CXX=clang++ ;;
        gcc) CC=gcc CXX=g++ ;;
        "") CXX="${CXX:-g++}" ;;
        *) _vadid_log "VADID_COMPILER must be gcc or clang, not '$VADID_COMPILER'"; return 1 ;;
    esac
    export CXX
    [ -n "${CC:-}" ] && export CC
    return 0
}

# ---- 1. System packages --------------------------------------------------------

_vadid_installed() {
    local p
    for p in "$1" "$1t64"; do
        dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' && return 0
    done
    return 1
}

# The name the archive knows: the first alternative it has, "t64" if renamed.
_vadid_archive_name() {
    local p
    for p in ${1//|/ }; do
        apt-cache show "$p" >/dev/null 2>&1 && { echo "$p"; return 0; }
        apt-cache show "${p}t64" >/dev/null 2>&1 && { echo "${p}t64"; return 0; }
    done
    echo "${1%%|*}"
}

# Runs apt-get, showing only its downloads; the whole output on failure.
_vadid_apt_get() {
    local log rc
    log="$(mktemp)"
    DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600 "$@" \
        >"$log" 2>&1
    rc=$?
    if [ "$rc" -eq 0 ]; then
        grep -E '^(Get:|Fetched)' "$log" | grep -v -E 'InRelease|Packages|Translation' >&2
    else
        cat "$log" >&2
    fi
    rm -f "$log"
    return "$rc"
}

_vadid_apt() {
    if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
        _vadid_note="system packages: no apt-get here, not checked"
        return 0
    fi
    local wanted=() missing=() line alt found
    mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' \
        "$VADID_ROOT/scripts/debian-packages.txt")
    case "$(basename "$CXX")" in
        clang*) command -v "$CXX" >/dev/null 2>&1 || wanted+=(clang) ;;
    esac
    for line in "${wanted[@]}"; do
        found=0
        for alt in ${line//|/ }; do
            _vadid_installed "$alt" && { found=1; break; }
        done
        [ "$found" -eq 1 ] || missing+=("$line")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        _vadid_note="system packages: present"
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        _vadid_note="system packages: not root, cannot install ${missing[*]}"
        return 0
    fi
    _vadid_apt_get update || return 1
    local names=()
    for line in "${missing[@]}"; do
        names+=("$(_vadid_archive_name "$line")")
    done
    _vadid_apt_get install -y --no-install-recommends "${names[@]}" || return 1
    _vadid_note="system packages: installed ${names[*]}"
}

# ---- 2. uv ---------------------------------------------------------------------

# uv from PyPI through the interpreter $1's pip, into a folder of its own
# (nothing is added to the interpreter itself).
_vadid_uv() {
    local py="$1" dir="$VADID_ROOT/build/uv/$VADID_UV_VERSION"
    VADID_UV="$dir/bin/uv"
    if [ -x "$VADID_UV" ] && [ "$("$VADID_UV" --version 2>/dev/null | cut -d' ' -f1-2)" = "uv $VADID_UV_VERSION" ]; then
        _vadid_note="uv $VADID_UV_VERSION: present"
    else
        rm -rf "$dir"
        # Quiet; the warnings of this machine's pip set-up about index
        # locations that do not exist are left out.
        "$py" -m pip --no-input --disable-pip-version-check install -q --root-user-action=ignore --target "$dir" \
            "uv==$VADID_UV_VERSION" 2> >(grep -v -E "^WARNING: Location '[^']*' is ignored" >&2) \
            || return 1
        [ -x "$VADID_UV" ] || { _vadid_log "pip installed no uv in $dir"; return 1; }
        _vadid_note="uv $VADID_UV_VERSION: installed in ${dir#"$VADID_ROOT"/}"
    fi
    export VADID_UV
    case ":$PATH:" in
        *":$dir/bin:"*) ;;
        *) PATH="$dir/bin:$PATH" ;;
    esac
    export PATH
}

# ---- 3. Environment ------------------------------------------------------------

_vadid_env_dir() {
    if [ "$1" = 3.12 ]; then echo "$VADID_ROOT/.venv"; else echo "$VADID_ROOT/.venv-$1"; fi
}

# The extras and groups to sync: VADID_EXTRAS, and "build" plus VADID_GROUPS.
_vadid_sync_args() {
    local name
    for name in ${VADID_EXTRAS:+${VADID_EXTRAS//,/ }}; do printf '%s\n' --extra "$name"; done
    for name in build ${VADID_GROUPS:+${VADID_GROUPS//,/ }}; do printf '%s\n' --group "$name"; done
}

_vadid_sync() {
    local py="$1" venv selection=()
    venv="$(_vadid_env_dir "$(_vadid_version_of "$py")")"
    mapfile -t selection < <(_vadid_sync_args)
    local refresh=()
    [ "${VADID_REFRESH:-0}" = 1 ] && refresh=(--reinstall)
    # The package itself is built by the next step, into its own build
    # directory; --inexact keeps it (and what other scripts' extras added).
    UV_PROJECT_ENVIRONMENT="$venv" "$VADID_UV" sync --project "$VADID_ROOT" --locked --inexact --no-default-groups \
        --no-install-project --python "$py" "${selection[@]}" "${refresh[@]}" || return 1
    export VIRTUAL_ENV="$venv" UV_PROJECT_ENVIRONMENT="$venv"
    case ":$PATH:" in
        *":$venv/bin:"*) ;;
        *) PATH="$venv/bin:$PATH" ;;
    esac
    export PATH
    unset PYTHONHOME
    _vadid_note="environment ${venv#"$VADID_ROOT"/}: $("$venv/bin/python" -VV 2>&1 | head -n 1), uv.lock with ${selection[*]}"
}

# Report any shared library the Qt platform plugins cannot find.
_vadid_qt_check() {
    local dir lib miss
    dir="$(python -c 'import os, PySide6; print(os.path.dirname(PySide6.__file__))' 2>/dev/null)" || return 0
    for lib in "$dir"/Qt/plugins/platforms/libqoffscreen.so "$dir"/Qt/plugins/platforms/libqxcb.so; do
        [ -f "$lib" ] || continue
        miss="$(ldd "$lib" 2>/dev/null | awk '/not found/ {print $1}' | sort -u | tr '\n' ' ')"
        [ -n "$miss" ] && _vadid_log "warning: $(basename "$lib") cannot find: $miss"
    done
    return 0
}

# ---- 4. Build ------------------------------------------------------------------

# One build directory per interpreter ({wheel_tag}), compiler and variant: a
# CMake cache never sees another compiler or another set of options.
_vadid_build_dir() {
    local dir="$VADID_ROOT/build/{wheel_tag}-$(basename "$CXX")"
    _vadid_on "${VADID_SANITIZE:-}" && dir="$dir-asan"
    [ -n "${VADID_SHORTCUTS:-}" ] && ! _vadid_on "$VADID_SHORTCUTS" && dir="$dir-ref"
    echo "$dir"
}

_vadid_build() {
    if [ "${VADID_SKIP_BUILD:-0}" = 1 ]; then
        _vadid_note="build: skipped (VADID_SKIP_BUILD=1)"
        return 0
    fi
    # The build directory is given to this build only: a script's own build
    # (the fuzzer's) names its own.
    local build_dir
    build_dir="$(_vadid_build_dir)"
    SKBUILD_BUILD_DIR="$build_dir" "$VADID_UV" pip install --quiet --python "$VIRTUAL_ENV/bin/python" \
        --no-deps --no-build-isolation --reinstall-package vadid "$VADID_ROOT" || return 1
    local flags="VADID_WERROR=${VADID_WERROR:-OFF}" dir
    _vadid_on "${VADID_SANITIZE:-}" && flags="$flags, VADID_SANITIZE=ON"
    [ -n "${VADID_SHORTCUTS:-}" ] && flags="$flags, VADID_SHORTCUTS=$VADID_SHORTCUTS"
    dir="$(ls -td ${build_dir//\{wheel_tag\}/*} 2>/dev/null | head -n 1)"
    _vadid_note="vadid built and installed: $("$CXX" --version | head -n 1), $flags, in ${dir#"$VADID_ROOT"/}"
}

# A CMake preset's build, configured, built and installed as a developer
# would by hand, then staged as a package: the modules and resources that
# the install puts in stage/vadid, the Python files of src/vadid beside them.
_vadid_preset_build() {
    local preset="$VADID_PRESET" dir stage log f
    dir="$VADID_ROOT/build/preset-$preset"
    stage="$dir/stage"
    log="$(mktemp)"
    (
        cd "$VADID_ROOT" && cmake --preset "$preset" && cmake --build --preset "$preset" \
            && cmake --install "$dir" --prefix "$stage"
    ) >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }
    rm -f "$log"
    for f in "$VADID_ROOT"/src/vadid/*.py "$VADID_ROOT"/src/vadid/*.pyi "$VADID_ROOT"/src/vadid/py.typed; do
        [ -e "$f" ] && ln -sfn "$f" "$stage/vadid/"
    done
    export PYTHONPATH="$stage${PYTHONPATH:+:$PYTHONPATH}"
    _vadid_note="preset $preset: $("$CXX" --version | head -n 1), built in ${dir#"$VADID_ROOT"/}, staged in ${stage#"$VADID_ROOT"/} (first on PYTHONPATH)"
}

# With sanitized modules the runtime must be loaded before the interpreter's
# own libraries, and Python's own allocator would hide its blocks from ASan;
# Python itself leaks by design, so leak reports are off.
_vadid_sanitizer_env() {
    _vadid_on "${VADID_SANITIZE:-}" || return 0
    local asan ubsan pre=""
    asan="$("$CXX" -print-file-name=libasan.so 2>/dev/null)"
    ubsan="$("$CXX" -print-file-name=libubsan.so 2>/dev/null)"
    [ -f "$asan" ] && pre="$asan"
    [ -f "$ubsan" ] && pre="${pre:+$pre:}$ubsan"
    [ -n "$pre" ] && export LD_PRELOAD="${pre}${LD_PRELOAD:+:$LD_PRELOAD}"
    export PYTHONMALLOC=malloc
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
}

_vadid_setup() {
    local py
    if [ -n "${VADID_PRESET:-}" ]; then
        case "$VADID_PRESET" in
            sanitize) VADID_SANITIZE=ON ;;
            reference) VADID_SHORTCUTS=OFF ;;
        esac
        if [ -n "${VADID_PYTHON:-}" ] && [ "$VADID_PYTHON" != 3.12 ]; then
            _vadid_log "VADID_PRESET builds against .venv (Python 3.12), not Python $VADID_PYTHON"
            return 1
        fi
        VADID_PYTHON=3.12
    fi
    py="$(_vadid_pick_python)" || return 1
    _vadid_pick_compiler || return 1
    if [ -z "${VADID_WERROR:-}" ] && [ "${CI:-}" = true ]; then
        VADID_WERROR=ON
    fi
    [ -n "${VADID_WERROR:-}" ] && export VADID_WERROR
    [ -n "${VADID_SANITIZE:-}" ] && export VADID_SANITIZE
    [ -n "${VADID_SHORTCUTS:-}" ] && export VADID_SHORTCUTS
    # uv uses the interpreter it is given and the project's lock, never one
    # it would download.
    export UV_PYTHON_DOWNLOADS=never
    _vadid_step "system packages" _vadid_apt || return 1
    _vadid_step "uv" _vadid_uv "$py" || return 1
    _vadid_step "environment" _vadid_sync "$py" || return 1
    _vadid_qt_check
    if [ -n "${VADID_PRESET:-}" ]; then
        _vadid_step "build" _vadid_preset_build || return 1
    else
        _vadid_step "build" _vadid_build || return 1
    fi
    _vadid_sanitizer_env
    return 0
}

# VADID_SETUP=0: only define the functions.
[ "${VADID_SETUP:-1}" = 0 ] && return 0
_vadid_setup || return 1 2>/dev/null || exit 1
