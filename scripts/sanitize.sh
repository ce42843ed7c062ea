#!/usr/bin/env bash
# Builds the native side and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own (build-sanitize,
# or the folder given) and runs the native suite there; then builds the
# shell's tests with ThreadSanitizer in another (build-tsan) and runs the
# HTTP server's and the bridge's tests there, which fail on any report. Not
# part of CI: the instrumented suites take several times as long.
#
#   scripts/sanitize.sh [build folder] [ctest arguments…]
# SANITIZE_TARGETS="test_shell test_base" builds only those (with ctest
# arguments that pick their tests, e.g. -R 'Bridge|HttpServer').
# SANITIZE_JOBS sets ninja's job count (all cores by default).
# SANITIZE_ONLY=address or SANITIZE_ONLY=thread runs only that part;
# TSAN_BUILD_DIR names the ThreadSanitizer's build folder.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$ROOT/build-sanitize}
shift || true
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-$ROOT/build-tsan}
only=${SANITIZE_ONLY:-}
jobs=${SANITIZE_JOBS:-$(nproc)}

# Chosen targets come with the fakes the tests start (fake_<name>).
with_fakes() {
    local targets=$1
    [ -n "$targets" ] || return 0
    for fake in "$ROOT"/tests/fakes/*.cpp; do targets="$targets fake_$(basename "$fake" .cpp)"; done
    echo "$targets"
}

configure() {
    local dir=$1 flags=$2 link=$3
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
}

status=0

if [ "$only" != thread ]; then
    configure "$BUILD_DIR" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
        "-fsanitize=address,undefined"
    # shellcheck disable=SC2046
    ninja -C "$BUILD_DIR" -j "$jobs" $(with_fakes "${SANITIZE_TARGETS:-}")
    # Leaks are not what this run looks for (the GUI libraries keep theirs
    # until exit); every other finding ends the test that caused it.
    (
        export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
        export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
        if [ $# -gt 0 ]; then
            ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
        else
            "$ROOT/tests/run-native.sh" "$BUILD_DIR"
        fi
    ) || status=1
fi

if [ "$only" != address ]; then
    # The request loops hand connections, answers and streams between
    # threads: every report is a fault, found in the tests that drive them.
    configure "$TSAN_BUILD_DIR" "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread"
    # shellcheck disable=SC2046
    ninja -C "$TSAN_BUILD_DIR" -j "$jobs" $(with_fakes "test_shell savrun-bridge")
    # The bridge's program tests run savrun-bridge as a child: each process
    # writes its reports into a file of its own here, counted at the end.
    reports=$TSAN_BUILD_DIR/tsan-reports
    rm -rf "$reports" && mkdir -p "$reports"
    tsan_tests='^(HttpServer|HttpHead|Bridge|BridgeCalls|BridgeFiles|BridgeProgram|PageMessages)\.'
    (
        # exitcode: a report fails its test even when the test passed.
        export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:log_path=$reports/tsan}
        ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure -j "$(( $(nproc) / 2 + 1 ))" --timeout 600 \
            -R "$tsan_tests"
    ) || status=1
    count=$(cat "$reports"/tsan* 2>/dev/null | grep -c "^WARNING: ThreadSanitizer" || true)
    echo "sanitize: ThreadSanitizer reports in the HTTP server's and the bridge's tests: $count"
    [ "$count" -eq 0 ] || { grep -h -A3 "^WARNING: ThreadSanitizer" "$reports"/tsan* | head -100; status=1; }
fi

exit $status
