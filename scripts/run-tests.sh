#!/usr/bin/env bash
# Runs every test suite against a build (the test part of test.sh):
#   scripts/run-tests.sh [build-dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)

status=0
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
failed=()
# Each suite's output goes to the terminal and to a log of its own, so that
# the summary at the end can repeat what a failed suite said last: a CI page
# that keeps only the end of the output still shows why the run failed.
run_suite() {
    local name=$1; shift
    local log="$LOGS/${#failed[@]}-$RANDOM.log"
    echo "== $name"
    "$@" 2>&1 | tee "$log"
    if [ "${PIPESTATUS[0]}" -ne 0 ]; then
        echo "== $name FAILED"
        failed+=("$name")
        cp "$log" "$LOGS/failed-${#failed[@]}.log"
        status=1
    fi
}

# Vitest keeps a processor for its own process, which waits while the
# workers run the files: on two cores that is half the machine idle. A
# worker per processor instead.
VITEST_WORKERS=$(nproc)
if [ -f "$ROOT/ui/package.json" ]; then
    run_suite "front-end unit tests" bash -c "cd '$ROOT/ui' && npx vitest run --maxWorkers=$VITEST_WORKERS"
fi
if [ -x "$ROOT/tests/e2e/run.sh" ]; then
    run_suite "end-to-end tests" "$ROOT/tests/e2e/run.sh" "$BUILD_DIR"
fi

# The native tests mostly wait (on child processes, servers, time limits),
# and leave about a processor of two idle: the short suites run beside them,
# one after the other, their output kept and shown once the native tests end.
short_suites() {
    if [ -f "$ROOT/ui/package.json" ]; then
        # npx, as the other suites: the machine's npm is watched during the tests.
        short_suite "front-end hooks lint" bash -c "cd '$ROOT/ui' && npx eslint src"
        short_suite "front-end tests against the backend stand-in" "$ROOT/tests/fakes/supabase/with-backend.sh" \
            bash -c "cd '$ROOT/ui' && npx vitest run --maxWorkers=$VITEST_WORKERS .backend.test."
    fi
    if [ -x "$ROOT/tests/db/run.sh" ]; then
        short_suite "backend schema tests" "$ROOT/tests/db/run.sh"
    fi
}
# Each short suite leaves its output in a log of its own and its status in
# a file beside it, read by the run's own shell afterwards.
SHORT=$LOGS/short
mkdir -p "$SHORT"
short_suite() {
    local name=$1; shift
    local n
    n=$(find "$SHORT" -name '*.name' | wc -l)
    printf '%s' "$name" >"$SHORT/$n.name"
    "$@" >"$SHORT/$n.log" 2>&1
    echo $? >"$SHORT/$n.status"
}
short_suites &
short_pid=$!
run_suite "native tests" "$ROOT/tests/run-native.sh" "$BUILD_DIR"
wait "$short_pid"
for name_file in $(find "$SHORT" -name '*.name' | sort -V); do
    n=${name_file%.name}
    run_suite "$(cat "$name_file")" bash -c 'cat "$1.log"; exit "$(cat "$1.status")"' bash "$n"
done

if [ "$status" -ne 0 ]; then
    echo
    echo "== summary: ${#failed[@]} suite(s) failed"
    for i in "${!failed[@]}"; do
        echo "== ${failed[$i]}: the failures it reported"
        grep -E -i -n 'not ok|FAIL|✗|×|Error:|Expected|Failure' "$LOGS/failed-$((i + 1)).log" | tail -n 40
        echo "== ${failed[$i]}: its last lines"
        tail -n 15 "$LOGS/failed-$((i + 1)).log"
    done
else
    echo "== summary: every suite passed"
fi
exit $status
