#!/usr/bin/env bash
# The project-folder engines against the programs a user would run, side by
# side: builds bench_git (Release) in build-bench-git/ and runs it
# (BUILD_TYPE=RelWithDebInfo to build otherwise). Never part of CI.
#
#   bench/git.sh [rounds]        (11 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-git}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-4}" bench_git
exec "$BUILD/bench/bench_git" "$@"
