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

if [ -f "$ROOT/ui/package.json" ]; then
    # npx, as the suites below: the machine's npm is watched during the tests.
    run_suite "front-end hooks lint" bash -c "cd '$ROOT/ui' && npx eslint src"
fi
# Vitest keeps a processor for its own process, which waits while the
# workers run the files: on two cores that is half the machine idle. A
# worker per processor instead.
VITEST_WORKERS=$(nproc)
if [ -f "$ROOT/ui/package.json" ]; then
    run_suite "front-end unit tests" bash -c "cd '$ROOT/ui' && npx vitest run --maxWorkers=$VITEST_WORKERS"
fi
if [ -f "$ROOT/ui/package.json" ]; then
    run_suite "front-end tests against the backend stand-in" "$ROOT/tests/fakes/supabase/with-backend.sh" \
        bash -c "cd '$ROOT/ui' && npx vitest run --maxWorkers=$VITEST_WORKERS .backend.test."
fi
if [ -x "$ROOT/tests/db/run.sh" ]; then
    run_suite "backend schema tests" "$ROOT/tests/db/run.sh"
fi
if [ -x "$ROOT/tests/e2e/run.sh" ]; then
    run_suite "end-to-end tests" "$ROOT/tests/e2e/run.sh" "$BUILD_DIR"
fi
# Native tests last, so their summary line closes the output.
run_suite "native tests" "$ROOT/tests/run-native.sh" "$BUILD_DIR"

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
