#!/usr/bin/env bash
# The speaker-separation engine against its PyTorch reference, in full size:
# builds bench_voz_diarization (Release) in build-bench-voz/, makes a
# two-voice recording with espeak-ng and sox (SECONDS_OF_AUDIO long, 60 by
# default), random weights of the published shapes in a temporary models
# folder (laid out as the published files, so each has the catalogue's
# size), and prints the networks' gaps to the reference on one window and
# the cost of one full pass (wall and CPU seconds, per hour of audio) of
# each, on THREADS threads (2 by default). Needs Debian's python3-torch,
# python3-torchaudio and python3-scipy. Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz}
export THREADS=${THREADS:-2} OMP_NUM_THREADS=${THREADS:-2}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_diarization
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v es -w "$work/a.wav" "Buenos días a todos, hoy revisamos el avance del proyecto y las entregas"
espeak-ng -v en-us+f3 -w "$work/b.wav" "The delivery moves to Friday afternoon, and the client tests are still pending"
sox "$work/a.wav" "$work/b.wav" -r 16000 -c 1 -b 16 "$work/pair.wav" pad 0 0.7
sox "$work/pair.wav" "$work/junta.wav" repeat 40 trim 0 "${SECONDS_OF_AUDIO:-60}"
/usr/bin/python3 "$ROOT/bench/voz_diarization.py" "$work/hablantes" "$work/junta.wav" "$work/ref"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/bench_voz_diarization" "$work/hablantes" "$work/junta.wav" "$work/ref"
