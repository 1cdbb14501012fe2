# Shared set-up for the scripts in this directory; source it, don't run it.
#
# After sourcing, the project's virtual environment (.venv) is active, holds
# the current build of the package (rebuilt on every run so native changes
# are picked up) and Qt is usable without a display.
#
# Knobs:
#   VADID_SANITIZE=ON   build the native modules with ASan/UBSan and preload
#                       the sanitizer runtime for the Python processes.
#   VADID_REFRESH=1     reinstall the dependencies even if they look current.
#   VADID_SKIP_BUILD=1  use the package already installed in the venv.

VADID_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VADID_ROOT

_vadid_log() { printf '[env] %s\n' "$*" >&2; }

# Python >= 3.11 that actually starts (pyenv shims may exist and still fail).
_vadid_runs() {
    "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' >/dev/null 2>&1
}

_vadid_pick_python() {
    local cand best
    if command -v python3.12 >/dev/null 2>&1 && python3.12 -c 'import sys' >/dev/null 2>&1; then
        command -v python3.12
        return 0
    fi
    local pyenv_root="${PYENV_ROOT:-${HOME:-/root}/.pyenv}"
    cand="$(ls -d "$pyenv_root"/versions/3.12*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)"
    if [ -n "$cand" ] && _vadid_runs "$cand"; then
        echo "$cand"
        return 0
    fi
    # Anything else that is new enough: the newest wins.
    best="$(
        for cand in $(compgen -c python3 | grep -E '^python3(\.[0-9]+)?$' | sort -u) \
                    "$pyenv_root"/versions/3.*/bin/python3; do
            cand="$(command -v "$cand" 2>/dev/null)" || continue
            _vadid_runs "$cand" || continue
            echo "$("$cand" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])') $cand"
        done | sort -V | tail -n 1 | cut -d' ' -f2-
    )"
    [ -n "$best" ] || return 1
    echo "$best"
}

_vadid_installed() {
    # Newer Debian renamed some libraries with a "t64" suffix.
    local p
    for p in "$1" "$1t64"; do
        dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' && return 0
    done
    return 1
}

# System packages for Qt (offscreen and xcb under Xvfb), fonts and libavutil.
_vadid_apt() {
    local py="$1"
    command -v apt-get >/dev/null 2>&1 && command -v dpkg >/dev/null 2>&1 || return 0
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
    local want_avutil=0
    _vadid_installed libavutil59 || _vadid_installed libavutil57 || want_avutil=1
    # A Debian interpreter needs its venv package for "python -m venv".
    local want_venv=""
    case "$py" in
        /usr/bin/*)
            if ! "$py" -c 'import ensurepip' >/dev/null 2>&1; then
                want_venv="python3.$("$py" -c 'import sys; print(sys.version_info[1])')-venv"
            fi
            ;;
    esac
    [ -n "$want_venv" ] && ! _vadid_installed "$want_venv" && missing+=("$want_venv")
    [ "${#missing[@]}" -eq 0 ] && [ "$want_avutil" -eq 0 ] && return 0

    if [ "$(id -u)" -ne 0 ]; then
        _vadid_log "not root: cannot install missing system packages:" \
            "${missing[*]}$([ "$want_avutil" -eq 1 ] && echo ' libavutil')"
        return 0
    fi
    export DEBIAN_FRONTEND=noninteractive
    local aptlog apt_opts=(-qq -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600)
    aptlog="$(mktemp)"
    _vadid_log "installing system packages"
    if ! apt-get "${apt_opts[@]}" update >"$aptlog" 2>&1; then
        cat "$aptlog" >&2
        rm -f "$aptlog"
        _vadid_log "apt-get update failed"
        return 1
    fi
    local i
    for i in "${!missing[@]}"; do
        if ! apt-cache show "${missing[$i]}" >/dev/null 2>&1 \
                && apt-cache show "${missing[$i]}t64" >/dev/null 2>&1; then
            missing[$i]="${missing[$i]}t64"
        fi
    done
    if [ "$want_avutil" -eq 1 ]; then
        if apt-cache show libavutil59 >/dev/null 2>&1; then
            missing+=(libavutil59)
        else
            missing+=(libavutil57)
        fi
    fi
    _vadid_log "apt-get install ${missing[*]}"
    if ! apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}" \
            >"$aptlog" 2>&1; then
        cat "$aptlog" >&2
        rm -f "$aptlog"
        _vadid_log "apt-get install failed"
        return 1
    fi
    rm -f "$aptlog"
}

# pip, minus the warnings about index locations of this machine's pip set-up
# that do not exist.
_vadid_pip() {
    "$VIRTUAL_ENV/bin/python" -m pip --no-input "$@" \
        2> >(grep -v -E "^WARNING: Location '[^']*' is ignored" >&2)
}

_vadid_cmake_ok() {
    # A usable cmake >= 3.21 outside the venv (a pyenv shim may be on PATH and fail).
    local v
    v="$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9][0-9.]*\).*/\1/p')"
    [ -n "$v" ] || return 1
    [ "$(printf '%s\n%s\n' 3.21 "$v" | sort -V | head -n 1)" = 3.21 ]
}

_vadid_venv() {
    local py="$1" venv="$VADID_ROOT/.venv"
    if [ -x "$venv/bin/python" ] && ! _vadid_runs "$venv/bin/python"; then
        _vadid_log "recreating broken .venv"
        rm -rf "$venv"
    fi
    if [ ! -x "$venv/bin/python" ]; then
        _vadid_log "creating .venv with $py"
        "$py" -m venv "$venv" || { _vadid_log "venv creation failed"; return 1; }
    fi
    export VIRTUAL_ENV="$venv"
    case ":$PATH:" in
        *":$venv/bin:"*) ;;
        *) PATH="$venv/bin:$PATH" ;;
    esac
    export PATH
    unset PYTHONHOME

    local deps=(PySide6-Essentials pytest scikit-build-core ninja)
    local need_cmake=0
    _vadid_cmake_ok || need_cmake=1
    [ "$need_cmake" -eq 1 ] && deps+=(cmake)
    local stamp="$venv/.vadid-deps" key
    key="$("$venv/bin/python" -VV 2>&1) | ${deps[*]} | otio"
    if [ "${VADID_REFRESH:-0}" != 1 ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ] \
            && "$venv/bin/python" -c 'import PySide6.QtWidgets, pytest, scikit_build_core' \
                >/dev/null 2>&1; then
        return 0
    fi
    _vadid_log "installing Python dependencies: ${deps[*]}"
    _vadid_pip install -q --upgrade pip || { _vadid_log "pip upgrade failed"; return 1; }
    _vadid_pip install -q --upgrade "${deps[@]}" || { _vadid_log "dependency install failed"; return 1; }
    # Only the benchmark's comparison uses it; carry on without it.
    if ! _vadid_pip install -q opentimelineio >/dev/null 2>&1; then
        _vadid_log "opentimelineio not installed; the benchmark runs without it"
    fi
    echo "$key" >"$stamp"
}

_vadid_build() {
    [ "${VADID_SKIP_BUILD:-0}" = 1 ] && return 0
    _vadid_log "building and installing vadid${VADID_SANITIZE:+ (VADID_SANITIZE=$VADID_SANITIZE)}"
    (
        cd "$VADID_ROOT" &&
        _vadid_pip install -q --no-deps --force-reinstall --no-build-isolation .
    ) || { _vadid_log "build of vadid failed"; return 1; }
}

# With sanitized modules the runtime must be loaded before the interpreter's
# own libraries; Python itself leaks by design, so leak reports are off.
_vadid_sanitizer_env() {
    case "${VADID_SANITIZE:-OFF}" in
        ON | on | On | 1 | TRUE | true | YES | yes) ;;
        *) return 0 ;;
    esac
    local cxx="${CXX:-c++}" asan ubsan
    asan="$("$cxx" -print-file-name=libasan.so 2>/dev/null)"
    ubsan="$("$cxx" -print-file-name=libubsan.so 2>/dev/null)"
    local pre=""
    [ -f "$asan" ] && pre="$asan"
    [ -f "$ubsan" ] && pre="${pre:+$pre:}$ubsan"
    [ -n "$pre" ] && export LD_PRELOAD="${pre}${LD_PRELOAD:+:$LD_PRELOAD}"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
}

_vadid_qt_check() {
    # Report any shared library the Qt platform plugins cannot find.
    local dir lib miss
    dir="$(python -c 'import os, PySide6; print(os.path.dirname(PySide6.__file__))' 2>/dev/null)" || return 0
    for lib in "$dir"/Qt/plugins/platforms/libqoffscreen.so "$dir"/Qt/plugins/platforms/libqxcb.so; do
        [ -f "$lib" ] || continue
        miss="$(ldd "$lib" 2>/dev/null | awk '/not found/ {print $1}' | sort -u | tr '\n' ' ')"
        [ -n "$miss" ] && _vadid_log "warning: $(basename "$lib") cannot find: $miss"
    done
    return 0
}

_vadid_setup() {
    local py
    py="$(_vadid_pick_python)" || { _vadid_log "no Python >= 3.11 found"; return 1; }
    _vadid_apt "$py" || return 1
    _vadid_venv "$py" || return 1
    [ -n "${VADID_SANITIZE:-}" ] && export VADID_SANITIZE
    _vadid_build || return 1
    _vadid_qt_check
    _vadid_sanitizer_env
    if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        export QT_QPA_PLATFORM=offscreen
    fi
    return 0
}

_vadid_setup || return 1 2>/dev/null || exit 1
