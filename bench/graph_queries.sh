#!/usr/bin/env bash
# The code-map screen's questions through savrun-bridge on a generated map of
# 100,000 nodes and 500,000 edges with the model cached: builds savrun-bridge
# (Release) in build-bench-graph-queries/, then runs bench/graph_queries.mjs
# against the backend stand-in. Never part of CI.
#
#   bench/graph_queries.sh      (NODES=100000 EDGES=500000 CALLS=20; BUILD_TYPE=RelWithDebInfo to build otherwise)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-graph-queries}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
ninja -C "$BUILD" -j "${JOBS:-$(nproc)}" savrun-bridge
(cd "$ROOT/tests/e2e" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
(cd "$ROOT/tests/fakes/supabase" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
export SAVRUN_BRIDGE_BIN=$BUILD/savrun-bridge
export SAVRUN_E2E_WORK=${TMPDIR:-/tmp}
exec "$ROOT/tests/fakes/supabase/with-backend.sh" node "$ROOT/bench/graph_queries.mjs"
