#!/usr/bin/env bash
# Reading and validating a code map at its limits: builds bench_graph_map
# (Release) in build-bench-graph/, generates the largest map that fits in
# 32 MiB with 300,000 nodes in a temporary project folder, and measures the
# read plus validation (median of ROUNDS, 5 by default) and, in a run of its
# own, the peak memory (/usr/bin/time -v). Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-graph}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-4}" bench_graph_map
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
bench="$BUILD/bench/bench_graph_map"
"$bench" generate "$project"
"$bench" read "$project" "${ROUNDS:-5}"
size=$(stat -c %s "$project/.savrun/graphify-out/graph.json")
peak_kib=$(/usr/bin/time -v "$bench" read "$project" 1 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
awk -v kib="$peak_kib" -v size="$size" \
    'BEGIN { printf "peak memory: %.1f MiB, %.2f times the map (%.1f MiB); load %s\n", kib / 1024, kib * 1024 / size, size / 1048576, "'"$(cut -d' ' -f1-3 /proc/loadavg)"'" }'
