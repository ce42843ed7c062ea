#!/usr/bin/env bash
# The import's decoding speed: builds bench_voz_import (Release) in
# build-bench-voz/, makes a MINUTES-long (60 by default) stereo 44.1 kHz
# AAC m4a with ffmpeg, and prints (ROUNDS, 3 by default, medians) the
# engine's decode, mix-down and resampling to 16 kHz mono against
# `ffmpeg -i <file> -ac 1 -ar 16000 -f f32le -` on the same file, and their
# ratio. Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_import speech_runtime
# The engine loads the runtime (its resampler) from beside its executable.
cp "$BUILD/libsherpa-onnx-c-api.so" "$BUILD/libonnxruntime.so" "$BUILD/bench/"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*220*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*330*t):s=44100:d=$(( ${MINUTES:-60} * 60 ))" \
    -c:a aac -b:a 128k "$work/junta.m4a"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/bench_voz_import" "$work/junta.m4a" "${ROUNDS:-3}"
