#!/usr/bin/env bash
# The diff engine's benchmark: builds bench_git_diff (Release) in
# build-bench-diff/ and runs it (BUILD_TYPE=RelWithDebInfo to build otherwise).
# Never part of CI.
#
#   bench/git_diff.sh [Google Benchmark arguments]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-diff}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "$(nproc)" bench_git_diff
exec "$BUILD/bench/bench_git_diff" "$@"
