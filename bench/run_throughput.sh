#!/usr/bin/env bash
# Live run output end to end: builds savrun-bridge and the stand-in Claude
# Code (Release) in build-bench-run/, then runs bench/run_throughput.mjs
# against the backend stand-in. Never part of CI.
#
#   LINES=200000 bench/run_throughput.sh      (BUILD_TYPE=RelWithDebInfo to build otherwise)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-run}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=ON >/dev/null
ninja -C "$BUILD" -j "$(nproc)" savrun-bridge tests/fake_claude
(cd "$ROOT/tests/e2e" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
(cd "$ROOT/tests/fakes/supabase" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
export SAVRUN_BRIDGE_BIN=$BUILD/savrun-bridge
export SAVRUN_FAKE_CLAUDE=$BUILD/tests/fake_claude
export SAVRUN_E2E_WORK=${TMPDIR:-/tmp}
exec "$ROOT/tests/fakes/supabase/with-backend.sh" node "$ROOT/bench/run_throughput.mjs"
