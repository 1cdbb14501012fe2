# Shared set-up for the scripts in this directory; source it, don't run it.
#
# Steps, each reported on one line with its time:
#   1. system packages: what pip cannot install (Debian packages; only as root),
#   2. the virtual environment of the chosen Python version,
#   3. the Python packages that pyproject.toml lists, at the versions pinned
#      in constraints.txt,
#   4. a fresh build and install of the package (so native changes are
#      picked up), in a build directory of its own per interpreter, compiler
#      and variant.
# After sourcing, that virtual environment is active.
#
# Knobs:
#   VADID_PYTHON=3.13     Python version (default 3.12). Each version has its
#                         own environment: .venv for 3.12, .venv-X.Y otherwise.
#   VADID_COMPILER=clang  C++ compiler: gcc (default, or $CXX when set) or
#                         clang (installed from Debian when missing).
#   VADID_WERROR=ON       compiler warnings are errors; on by default when CI=true.
#   VADID_SANITIZE=ON     build the native modules with ASan/UBSan and preload
#                         the sanitizer runtime for the Python processes.
#   VADID_EXTRAS=test     extras of pyproject.toml to install (comma-separated;
#                         each script sets its own).
#   VADID_GROUPS=wheel    dependency groups to install besides "build".
#   VADID_REFRESH=1       reinstall the Python packages even if they look current.
#   VADID_SKIP_BUILD=1    use the package already installed in the environment.
#   VADID_SHORTCUTS=OFF   build vadid.timecode without its shortcuts (reference
#                         path only), in a build directory of its own (-ref).

VADID_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VADID_ROOT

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

# ---- Python --------------------------------------------------------------------

_vadid_version_of() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }

# Starts and is new enough (a pyenv shim may exist and still fail).
_vadid_runs() {
    "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' >/dev/null 2>&1
}

# The interpreter of version $1: on PATH, else the newest pyenv build of it.
_vadid_find_python() {
    local want="$1" cand
    cand="$(command -v "python$want" 2>/dev/null)"
    if [ -n "$cand" ] && _vadid_runs "$cand" && [ "$(_vadid_version_of "$cand")" = "$want" ]; then
        echo "$cand"
        return 0
    fi
    local pyenv_root="${PYENV_ROOT:-${HOME:-/root}/.pyenv}"
    for cand in $(ls -d "$pyenv_root/versions/$want" "$pyenv_root/versions/$want".* 2>/dev/null | sort -rV); do
        cand="$cand/bin/python$want"
        if [ -x "$cand" ] && _vadid_runs "$cand"; then
            echo "$cand"
            return 0
        fi
    done
    return 1
}

_vadid_pick_python() {
    if [ -n "${VADID_PYTHON:-}" ]; then
        _vadid_find_python "$VADID_PYTHON" && return 0
        _vadid_log "Python $VADID_PYTHON not found (VADID_PYTHON=$VADID_PYTHON)"
        return 1
    fi
    _vadid_find_python 3.12 && return 0
    # Anything else that is new enough: the newest wins.
    local cand best
    best="$(
        for cand in $(compgen -c python3 | grep -E '^python3(\.[0-9]+)?$' | sort -u); do
            cand="$(command -v "$cand" 2>/dev/null)" || continue
            _vadid_runs "$cand" || continue
            echo "$("$cand" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])') $cand"
        done | sort -V | tail -n 1 | cut -d' ' -f2-
    )"
    [ -n "$best" ] || { _vadid_log "no Python >= 3.11 found"; return 1; }
    _vadid_log "Python 3.12 not found; using $best"
    echo "$best"
}

# ---- Compiler ------------------------------------------------------------------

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
    # Newer Debian renamed some libraries with a "t64" suffix.
    local p
    for p in "$1" "$1t64"; do
        dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' && return 0
    done
    return 1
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

# Qt's libraries (offscreen and xcb under Xvfb), Xvfb, fonts, libavutil (for
# the FFmpeg comparison of the tests), clang when it is the chosen compiler.
_vadid_apt() {
    local py="$1"
    if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
        _vadid_note="system packages: no apt-get here, not checked"
        return 0
    fi
    local pkgs=(
        xvfb xauth x11-utils fonts-dejavu-core
        libgl1 libegl1 libopengl0 libfontconfig1 libfreetype6 libdbus-1-3 libglib2.0-0
        libxkbcommon0 libxkbcommon-x11-0 libx11-6 libx11-xcb1 libxext6 libxrender1
        libxcb1 libxcb-cursor0 libxcb-glx0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1
        libxcb-randr0 libxcb-render0 libxcb-render-util0 libxcb-shape0 libxcb-shm0
        libxcb-sync1 libxcb-util1 libxcb-xfixes0 libxcb-xinerama0 libxcb-xkb1
    )
    local missing=() p
    for p in "${pkgs[@]}"; do
        _vadid_installed "$p" || missing+=("$p")
    done
    case "$(basename "$CXX")" in
        clang*) command -v "$CXX" >/dev/null 2>&1 || missing+=(clang) ;;
    esac
    local want_avutil=0
    _vadid_installed libavutil59 || _vadid_installed libavutil57 || want_avutil=1
    # A Debian interpreter needs its venv package for "python -m venv".
    case "$py" in
        /usr/bin/*)
            if ! "$py" -c 'import ensurepip' >/dev/null 2>&1; then
                p="python$(_vadid_version_of "$py")-venv"
                _vadid_installed "$p" || missing+=("$p")
            fi
            ;;
    esac
    if [ "${#missing[@]}" -eq 0 ] && [ "$want_avutil" -eq 0 ]; then
        _vadid_note="system packages: present"
        return 0
    fi
    [ "$want_avutil" -eq 1 ] && missing+=(libavutil)
    if [ "$(id -u)" -ne 0 ]; then
        _vadid_note="system packages: not root, cannot install ${missing[*]}"
        return 0
    fi
    _vadid_apt_get update || return 1
    local i
    for i in "${!missing[@]}"; do
        p="${missing[$i]}"
        if [ "$p" = libavutil ]; then
            if apt-cache show libavutil59 >/dev/null 2>&1; then p=libavutil59; else p=libavutil57; fi
        elif ! apt-cache show "$p" >/dev/null 2>&1 && apt-cache show "${p}t64" >/dev/null 2>&1; then
            p="${p}t64"
        fi
        missing[$i]="$p"
    done
    _vadid_apt_get install -y --no-install-recommends "${missing[@]}" || return 1
    _vadid_note="system packages: installed ${missing[*]}"
}

# ---- 2. Virtual environment ----------------------------------------------------

# pip of the interpreter $1, minus the warnings about index locations of this
# machine's pip set-up that do not exist.
_vadid_pip_of() {
    local py="$1"
    shift
    "$py" -m pip --no-input "$@" 2> >(grep -v -E "^WARNING: Location '[^']*' is ignored" >&2)
}

# pip of the active environment.
_vadid_pip() { _vadid_pip_of "$VIRTUAL_ENV/bin/python" "$@"; }

_vadid_constraints=()
[ -f "$VADID_ROOT/constraints.txt" ] && _vadid_constraints=(-c "$VADID_ROOT/constraints.txt")

_vadid_venv() {
    local py="$1" version venv
    version="$(_vadid_version_of "$py")"
    if [ "$version" = 3.12 ]; then venv="$VADID_ROOT/.venv"; else venv="$VADID_ROOT/.venv-$version"; fi
    local what="existing"
    if [ -x "$venv/bin/python" ] && { ! _vadid_runs "$venv/bin/python" ||
            [ "$(_vadid_version_of "$venv/bin/python")" != "$version" ]; }; then
        rm -rf "$venv"
        what="recreated"
    fi
    if [ ! -x "$venv/bin/python" ]; then
        "$py" -m venv "$venv" || return 1
        [ "$what" = existing ] && what="created"
    fi
    export VIRTUAL_ENV="$venv"
    case ":$PATH:" in
        *":$venv/bin:"*) ;;
        *) PATH="$venv/bin:$PATH" ;;
    esac
    export PATH
    unset PYTHONHOME
    _vadid_note="environment ${venv#"$VADID_ROOT"/}: $what, $("$venv/bin/python" -VV 2>&1 | head -n 1)"
}

# ---- 3. Python packages --------------------------------------------------------

_vadid_packages() {
    local reqs stamp="$VIRTUAL_ENV/.vadid-deps" key
    reqs="$(python "$VADID_ROOT/scripts/requirements.py" --extras "${VADID_EXTRAS:-}" \
        --groups "build,${VADID_GROUPS:-}")" || return 1
    key="$(
        {
            python -VV
            echo "$reqs"
            cat "$VADID_ROOT/constraints.txt" 2>/dev/null
        } | cksum | cut -d' ' -f1
    )"
    if [ "${VADID_REFRESH:-0}" != 1 ] && [ -f "$stamp" ] && grep -qx "$key" "$stamp" \
            && python -c 'import PySide6.QtWidgets, scikit_build_core' >/dev/null 2>&1; then
        _vadid_note="Python packages: current"
        return 0
    fi
    local reqfile
    reqfile="$(mktemp)"
    echo "$reqs" >"$reqfile"
    _vadid_pip install -q "${_vadid_constraints[@]}" --upgrade pip &&
        _vadid_pip install "${_vadid_constraints[@]}" -r "$reqfile"
    local rc=$?
    rm -f "$reqfile"
    [ "$rc" -eq 0 ] || return "$rc"
    echo "$key" >>"$stamp"
    _vadid_note="Python packages: $(echo "$reqs" | tr '\n' ' ' | sed 's/ $//')${_vadid_constraints:+, pinned by constraints.txt}"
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

_vadid_sanitizing() {
    case "${VADID_SANITIZE:-OFF}" in
        ON | on | On | 1 | TRUE | true | YES | yes) return 0 ;;
    esac
    return 1
}

_vadid_reference_only() {
    case "${VADID_SHORTCUTS:-ON}" in
        OFF | off | Off | 0 | FALSE | false | NO | no) return 0 ;;
    esac
    return 1
}

# One build directory per interpreter ({wheel_tag}), compiler and variant: a
# CMake cache never sees another compiler.
_vadid_build_dir() {
    local dir="$VADID_ROOT/build/{wheel_tag}-$(basename "$CXX")"
    _vadid_sanitizing && dir="$dir-asan"
    _vadid_reference_only && dir="$dir-ref"
    echo "$dir"
}

_vadid_build() {
    if [ "${VADID_SKIP_BUILD:-0}" = 1 ]; then
        _vadid_note="build: skipped (VADID_SKIP_BUILD=1)"
        return 0
    fi
    export SKBUILD_BUILD_DIR
    SKBUILD_BUILD_DIR="$(_vadid_build_dir)"
    (
        cd "$VADID_ROOT" &&
            _vadid_pip install -q --no-deps --force-reinstall --no-build-isolation \
                -C cmake.define.VADID_SHORTCUTS="$(_vadid_reference_only && echo OFF || echo ON)" .
    ) || return 1
    local flags="VADID_WERROR=${VADID_WERROR:-OFF}" dir
    _vadid_sanitizing && flags="$flags, VADID_SANITIZE=ON"
    _vadid_reference_only && flags="$flags, VADID_SHORTCUTS=OFF"
    dir="$(ls -td ${SKBUILD_BUILD_DIR//\{wheel_tag\}/*} 2>/dev/null | head -n 1)"
    _vadid_note="vadid built and installed: $("$CXX" --version | head -n 1), $flags, in ${dir#"$VADID_ROOT"/}"
}

# With sanitized modules the runtime must be loaded before the interpreter's
# own libraries; Python itself leaks by design, so leak reports are off.
_vadid_sanitizer_env() {
    _vadid_sanitizing || return 0
    local asan ubsan pre=""
    asan="$("$CXX" -print-file-name=libasan.so 2>/dev/null)"
    ubsan="$("$CXX" -print-file-name=libubsan.so 2>/dev/null)"
    [ -f "$asan" ] && pre="$asan"
    [ -f "$ubsan" ] && pre="${pre:+$pre:}$ubsan"
    [ -n "$pre" ] && export LD_PRELOAD="${pre}${LD_PRELOAD:+:$LD_PRELOAD}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
}

_vadid_setup() {
    local py
    py="$(_vadid_pick_python)" || return 1
    _vadid_pick_compiler || return 1
    if [ -z "${VADID_WERROR:-}" ] && [ "${CI:-}" = true ]; then
        VADID_WERROR=ON
    fi
    [ -n "${VADID_WERROR:-}" ] && export VADID_WERROR
    [ -n "${VADID_SANITIZE:-}" ] && export VADID_SANITIZE
    _vadid_step "system packages" _vadid_apt "$py" || return 1
    _vadid_step "environment" _vadid_venv "$py" || return 1
    _vadid_step "Python packages" _vadid_packages || return 1
    _vadid_qt_check
    _vadid_step "build" _vadid_build || return 1
    _vadid_sanitizer_env
    return 0
}

# VADID_SETUP=0: only define the functions (for scripts/constraints.sh).
[ "${VADID_SETUP:-1}" = 0 ] && return 0
_vadid_setup || return 1 2>/dev/null || exit 1
