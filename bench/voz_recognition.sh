#!/usr/bin/env bash
# The voice engine's overhead over the speech runtime: builds
# bench_voz_recognition (Release) in build-bench-voz/, makes a 16 kHz
# espeak-ng recording of several sentences with pauses, the synthetic
# transducer of the tests and the Silero model in a temporary models folder,
# and prints (ROUNDS, 5 by default, medians) the recognition path's time
# against the runtime's own calls on the same audio, and the resampling rate
# of 48 kHz to 16 kHz against the runtime's resampler called directly. With
# the synthetic model only the ratios mean anything. Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_recognition speech_runtime
# The engine loads the runtime from beside its executable.
cp "$BUILD/libsherpa-onnx-c-api.so" "$BUILD/libonnxruntime.so" "$BUILD/bench/"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$ROOT/bench/voz_speech.sh"
voz_models "$work/modelos"
voz_sentences "$work"
sox "${VOZ_SENTENCES[@]}" -r 16000 -c 1 -b 16 "$work/junta.wav" pad 1.0 1.5 repeat 3
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/bench_voz_recognition" recognition "$work/modelos" "$work/junta.wav" "${ROUNDS:-5}"
"$BUILD/bench/bench_voz_recognition" resample "${ROUNDS:-5}"
