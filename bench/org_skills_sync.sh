#!/usr/bin/env bash
# A second org_skills_sync with nothing changed, as every organizations
# refresh runs it: builds savrun-bridge in build-bench-skills/, then runs
# bench/org_skills_sync.mjs against the backend stand-in. Never part of CI.
#
#   bench/org_skills_sync.sh      (SKILLS=200 FILES=5 CALLS=5; BUILD_TYPE=RelWithDebInfo to build otherwise)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-skills}
if [ -z "${SAVRUN_BRIDGE_BIN:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
    ninja -C "$BUILD" -j "${JOBS:-$(nproc)}" savrun-bridge
    export SAVRUN_BRIDGE_BIN=$BUILD/savrun-bridge
fi
(cd "$ROOT/tests/e2e" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
(cd "$ROOT/tests/fakes/supabase" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
export SAVRUN_E2E_WORK=${TMPDIR:-/tmp}
exec "$ROOT/tests/fakes/supabase/with-backend.sh" node "$ROOT/bench/org_skills_sync.mjs"
