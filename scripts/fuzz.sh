#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own (build-fuzz) and
# runs each for FUZZ_RUNS mutated inputs (100,000 by default), seeded from
# tests/fuzz/seeds/<name>/. Not part of CI.
#
#   scripts/fuzz.sh [target…]        (all by default: proxy_head proxy_bodies)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${FUZZ_BUILD:-$ROOT/build-fuzz}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAVRUN_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$ROOT"/tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" _fuzz.cpp)"); done
fi
ninja -C "$BUILD_DIR" -j "${FUZZ_JOBS:-3}" "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
    seeds=("$ROOT/tests/fuzz/seeds/$target"/*)
    echo "fuzz_$target"
    "$BUILD_DIR/tests/fuzz_$target" "${seeds[@]}"
done
