#!/usr/bin/env bash
# Runs every test suite against a build (the test part of test.sh):
#   scripts/run-tests.sh [build-dir]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)

status=0
run_suite() {
    local name=$1; shift
    echo "== $name"
    if ! "$@"; then
        echo "== $name FAILED"
        status=1
    fi
}

if [ -f "$ROOT/ui/package.json" ]; then
    run_suite "front-end unit tests" bash -c "cd '$ROOT/ui' && npx vitest run"
fi
if [ -f "$ROOT/ui/package.json" ]; then
    run_suite "front-end tests against the backend stand-in" "$ROOT/tests/fakes/supabase/with-backend.sh" \
        bash -c "cd '$ROOT/ui' && npx vitest run .backend.test."
fi
if [ -x "$ROOT/tests/db/run.sh" ]; then
    run_suite "backend schema tests" "$ROOT/tests/db/run.sh"
fi
if [ -x "$ROOT/tests/e2e/run.sh" ]; then
    run_suite "end-to-end tests" "$ROOT/tests/e2e/run.sh" "$BUILD_DIR"
fi
# Native tests last, so their summary line closes the output.
run_suite "native tests" "$ROOT/tests/run-native.sh" "$BUILD_DIR"
exit $status
