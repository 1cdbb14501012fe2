#!/usr/bin/env bash
# Build and install vadid into .venv, then run the differential fuzzer of
# vadid.timecode against the tests' Python reading for SECONDS (default 120)
# with a fresh seed, which it prints first. A mismatch is kept in
# tests/fuzz/corpus (the test suite replays it); so is the case that was
# running when the interpreter crashed. Exit status 3 on a mismatch, 4 when
# the harness failed (it stops at once and prints the case running), any
# other non-zero status on a crash.
#
#   --routes [SECONDS]         instead, the shortcut build (installed) against
#                              a reference-only build of the same sources
#                              (VADID_SHORTCUTS=OFF, unpacked into
#                              build/routes-*/site), on the same calls under
#                              the same host changes; mismatches are kept in
#                              tests/fuzz/routes_corpus. Every other batch
#                              starts both routes from empty numbers-ABC
#                              caches (routes_run.py --abc-caches).
#   VADID_FUZZ_SEED=N          repeat a run with its seed.
#   VADID_FUZZ_ENGINE=atheris  coverage-guided instead (libFuzzer through
#                              atheris): a clang build with VADID_FUZZ=ON
#                              under AddressSanitizer, kept in build/fuzz;
#                              needs clang and its runtime libraries
#                              (Debian: clang, libclang-rt-dev).
set -uo pipefail
# hypothesis and atheris come with the fuzz extra.
export VADID_EXTRAS="fuzz${VADID_EXTRAS:+,$VADID_EXTRAS}"
# shellcheck source=scripts/env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh" || exit $?
cd "$VADID_ROOT" || exit 1
routes=0
if [ "${1:-}" = --routes ]; then
    routes=1
    shift
fi
seconds="${1:-120}"
seed="${VADID_FUZZ_SEED:-$(python -c 'import random; print(random.SystemRandom().randrange(2**31))')}"

need() {
    python -c "import $1" >/dev/null 2>&1 || python -m pip install -q --no-input "$2" || exit 1
}

keep_crash() {
    # The interpreter died (a signal or a sanitizer report): keep the case.
    python - "$1" <<'PY'
import json, sys
sys.path.insert(0, "tests")
from fuzz import differential
with open(sys.argv[1]) as fh:
    text = fh.read()
if text:
    print("crashed on a case, kept in", differential.save(json.loads(text), note="crashed the interpreter"))
PY
}

if [ "${VADID_FUZZ_ENGINE:-hypothesis}" = atheris ]; then
    need atheris 'atheris>=2.3'
    command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed" >&2; exit 1; }
    out="$VADID_ROOT/build/fuzz"
    mkdir -p "$out"
    # The instrumented build, unpacked beside the installed one.
    rm -rf "$out/wheel" "$out/site"
    CXX=clang++ python -m pip wheel -q --no-deps --no-build-isolation -w "$out/wheel" \
        -C cmake.define.VADID_FUZZ=ON -C build-dir="$out/cmake" . || exit 1
    python -m zipfile -e "$out"/wheel/*.whl "$out/site" || exit 1
    # ASan and libFuzzer in one preloaded library, so that the instrumented
    # code's coverage reaches libFuzzer rather than ASan's empty hooks.
    rt="$(dirname "$(clang++ -print-file-name=libclang_rt.asan-x86_64.a)")"
    runtime="$out/asan_with_fuzzer.so"
    if [ ! -f "$runtime" ]; then
        [ -f "$rt/libclang_rt.fuzzer_no_main-x86_64.a" ] \
            || { echo "fuzz: no libFuzzer in $rt (install libclang-rt-dev)" >&2; exit 1; }
        objs="$(mktemp -d)"
        (cd "$objs" && ar x "$rt/libclang_rt.asan-x86_64.a" && rm -f asan_preinit.cpp.o)
        clang++ -shared -o "$runtime" "$objs"/*.o -Wl,--whole-archive \
            "$rt/libclang_rt.asan_cxx-x86_64.a" "$rt/libclang_rt.fuzzer_no_main-x86_64.a" \
            -Wl,--no-whole-archive -ldl -lpthread -lrt -lm -lstdc++ || exit 1
        rm -rf "$objs"
    fi
    mkdir -p "$out/corpus"
    echo "fuzz seed: $seed"
    # A case may ask for an absurd allocation (bytes times a huge count) on
    # both sides alike: past 1 GiB that is MemoryError in Python, not a crash.
    LD_PRELOAD="$runtime" \
        ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1024${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
        PYTHONPATH="$out/site" python tests/fuzz/atheris_harness.py \
        -seed="$seed" -max_total_time="$seconds" -max_len=512 -rss_limit_mb=6144 \
        -malloc_limit_mb=1048576 \
        -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus"
    exit $?
fi

need hypothesis 'hypothesis>=6.100'
# Under the sanitizers, a case may ask for an absurd allocation on both sides
# alike: past 1 GiB that is MemoryError, as in a normal build, not a crash.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=1024"
inflight="$(mktemp)"
trap 'rm -f "$inflight"' EXIT
if [ "$routes" = 1 ]; then
    # The reference-only build, beside the installed one; one per interpreter
    # and compiler.
    tag="$(python -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))')"
    out="$VADID_ROOT/build/routes-$tag-$(basename "${CXX:-c++}")"
    rm -rf "$out/wheel" "$out/site"
    python -m pip wheel -q --no-deps --no-build-isolation -w "$out/wheel" \
        -C cmake.define.VADID_SHORTCUTS=OFF -C build-dir="$out/cmake" . || exit 1
    python -m zipfile -e "$out"/wheel/*.whl "$out/site" || exit 1
    echo "fuzz: reference-only build in ${out#"$VADID_ROOT"/}/site"
    python tests/fuzz/routes_run.py --reference "$out/site" --seconds "$seconds" \
        --inflight "$inflight" --seed "$seed"
    status=$?
    if [ "$status" -ne 0 ] && [ "$status" -ne 3 ] && [ "$status" -ne 4 ]; then
        echo "fuzz: the interpreter exited with status $status; the case running:" >&2
        cat "$inflight" >&2
    fi
    exit "$status"
fi
python tests/fuzz/run.py --seconds "$seconds" --inflight "$inflight" --seed "$seed"
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ] && [ "$status" -ne 4 ]; then
    keep_crash "$inflight"
    echo "fuzz: the interpreter exited with status $status" >&2
fi
exit "$status"
