#!/usr/bin/env bash
# skills_list through savrun-bridge against a plain walk of the same skill
# folders: builds savrun-bridge (Release) in build-bench-skills/, then runs
# bench/skills_list.mjs against the backend stand-in. Never part of CI.
#
#   bench/skills_list.sh      (SKILLS=100 FILES=10 CALLS=20; BUILD_TYPE=RelWithDebInfo to build otherwise)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-skills}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
ninja -C "$BUILD" -j "${JOBS:-$(nproc)}" savrun-bridge
(cd "$ROOT/tests/e2e" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
(cd "$ROOT/tests/fakes/supabase" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
export SAVRUN_BRIDGE_BIN=$BUILD/savrun-bridge
export SAVRUN_E2E_WORK=${TMPDIR:-/tmp}
exec "$ROOT/tests/fakes/supabase/with-backend.sh" node "$ROOT/bench/skills_list.mjs"
