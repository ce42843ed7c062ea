#!/usr/bin/env bash
# The Docker API proxy against the docker client talking straight to the
# engine stand-in: builds bench_docker_proxy (Release) in
# build-bench-proxy/, unpacks Debian's docker client there when missing, and
# runs it. Never part of CI.
#
#   bench/docker_proxy.sh [MB of logs (100)] [inspect calls (1000)] [log rounds (5)]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-proxy}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-3}" bench_docker_proxy
"$ROOT/tests/fakes/docker-engine/unpack-client.sh" "$BUILD"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/bench/bench_docker_proxy" "$BUILD/tests/docker-client/usr/bin/docker" \
    "$ROOT/tests/fakes/docker-engine/server.js" "$work" "$@"
