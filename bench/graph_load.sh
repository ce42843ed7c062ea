#!/usr/bin/env bash
# Loading a code map of 100,000 nodes and 500,000 edges: builds
# bench_graph_load (Release) in build-bench-graph/ and prints the first and
# the cached load, each the median of ROUNDS (5 by default). Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-graph}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-4}" bench_graph_load
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
"$BUILD/bench/bench_graph_load" "$project" "${ROUNDS:-5}"
