#!/usr/bin/env bash
# Live run output end to end: builds savrun-bridge and the stand-in Claude
# Code (Release) in build-bench-run/ and the native clients, then runs
# bench/run_throughput.mjs against the backend stand-in RUNS times, pinned
# to CORES (10-13), and summarises the rounds (bench/run_throughput_summary.mjs).
# Never part of CI.
#
#   LINES=200000 RUNS=7 bench/run_throughput.sh   (BUILD_TYPE=RelWithDebInfo to build otherwise;
#   SLOW_SECONDS=n: the native slow client's seconds of one frame a second;
#   SLOW_MS=n: the slow Node client's pause between reads)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-run}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-3}" savrun-bridge tests/fake_claude
(cd "$ROOT/tests/e2e" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
(cd "$ROOT/tests/fakes/supabase" && [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error)
c++ -O2 -std=c++20 -pthread "$ROOT/bench/paths_exist_client.cpp" -o "$BUILD/paths_exist_client"
c++ -O2 -std=c++20 "$ROOT/bench/event_client.cpp" -lsimdjson -o "$BUILD/event_client"
export PATHS_CLIENT=$BUILD/paths_exist_client
export EVENT_CLIENT=$BUILD/event_client
export SAVRUN_BRIDGE_BIN=$BUILD/savrun-bridge
export SAVRUN_FAKE_CLAUDE=$BUILD/tests/fake_claude
export SAVRUN_E2E_WORK=${TMPDIR:-/tmp}
rounds=$(mktemp)
for run in $(seq "${RUNS:-1}"); do
  echo "run $run of ${RUNS:-1} (load $(cut -d' ' -f1-3 /proc/loadavg))"
  ROUND=$((run - 1)) taskset -c "${CORES:-10-13}" \
    "$ROOT/tests/fakes/supabase/with-backend.sh" node "$ROOT/bench/run_throughput.mjs" | tee -a "$rounds"
done
node "$ROOT/bench/run_throughput_summary.mjs" "$rounds"
rm -f "$rounds"
