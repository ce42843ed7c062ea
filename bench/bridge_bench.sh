#!/usr/bin/env bash
# Runs one of bench/*.mjs against savrun-bridge and the backend stand-in:
# builds savrun-bridge (Release, BUILD_TYPE= to build otherwise) in
# <build folder> under the repository (BENCH_BUILD= to choose another), or
# takes SAVRUN_BRIDGE_BIN when it is set. Never part of CI.
#
#   bench/bridge_bench.sh <script.mjs> <build folder>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SCRIPT=${1:?usage: bridge_bench.sh <script.mjs> <build folder>}
BUILD=${BENCH_BUILD:-$ROOT/${2:?usage: bridge_bench.sh <script.mjs> <build folder>}}
if [ -z "${SAVRUN_BRIDGE_BIN:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
    ninja -C "$BUILD" -j "${JOBS:-$(nproc)}" savrun-bridge
    export SAVRUN_BRIDGE_BIN=$BUILD/savrun-bridge
fi
(cd "$ROOT/tests/e2e" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
(cd "$ROOT/tests/fakes/supabase" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
export SAVRUN_E2E_WORK=${TMPDIR:-/tmp}
exec "$ROOT/tests/fakes/supabase/with-backend.sh" node "$ROOT/bench/$SCRIPT"
