#!/usr/bin/env bash
# Builds the native side and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own (build-sanitize,
# or the folder given) and runs the native suite there. Not part of CI: the
# instrumented suite takes several times as long.
#
#   scripts/sanitize.sh [build folder] [ctest arguments…]
# SANITIZE_TARGETS="test_shell test_base" builds only those (with ctest
# arguments that pick their tests, e.g. -R 'Bridge|HttpServer').
# SANITIZE_JOBS sets ninja's job count (all cores by default).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$ROOT/build-sanitize}
shift || true

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
# Chosen targets come with the fakes the tests start (fake_<name>).
targets=${SANITIZE_TARGETS:-}
if [ -n "$targets" ]; then
    for fake in "$ROOT"/tests/fakes/*.cpp; do targets="$targets fake_$(basename "$fake" .cpp)"; done
fi
# shellcheck disable=SC2086
ninja -C "$BUILD_DIR" -j "${SANITIZE_JOBS:-$(nproc)}" $targets

# Leaks are not what this run looks for (the GUI libraries keep theirs until
# exit); every other finding ends the test that caused it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ $# -gt 0 ]; then
    exec ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
fi
exec "$ROOT/tests/run-native.sh" "$BUILD_DIR"
