#!/usr/bin/env bash
# The speaker-separation engine's speed in full size, against the plain
# matrix product doing the same arithmetic: builds bench_voz_speakers
# (Release) in build-bench-voz/, makes a 630-s two-voice recording with
# espeak-ng and sox, and prints (ROUNDS interleaved rounds, 3 by default,
# medians and spreads; THREADS threads, 2 by default) one window's trunk
# per thread on 1, 2 and THREADS threads (the baseline and the AVX2+FMA
# product on one), a live pass with 570 of its 600 s seen by the previous
# pass (LIVE_SECONDS, 600 by default) on 1, 2 and THREADS threads, in wall
# and CPU seconds, and a pass from scratch over IMPORT_SECONDS (120 by
# default; 3600 for the hour itself) scaled to an hour, each against plain
# products of the same arithmetic in a process of their own (the trunk's
# as 1024² products; the passes' with each window's segmentation and
# filter-bank products of the sizes the engine multiplies), beside the
# machine's load; PARTS=trunk,live,import picks some of them. Random
# weights of the published shapes; no torch needed. Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz}
export THREADS=${THREADS:-2}
if [ "${NO_BUILD:-0}" != 1 ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
    ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_speakers
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v es -w "$work/a.wav" "Buenos días a todos, hoy revisamos el avance del proyecto y las entregas"
espeak-ng -v en-us+f3 -w "$work/b.wav" "The delivery moves to Friday afternoon, and the client tests are still pending"
sox "$work/a.wav" "$work/b.wav" -r 16000 -c 1 -b 16 "$work/pair.wav" pad 0 0.7
length=$(awk -v s="${IMPORT_SECONDS:-120}" -v l="${LIVE_SECONDS:-600}" 'BEGIN {n = (s + 10 > l + 40 ? s + 10 : l + 40); print (n > 640 ? n : 640)}')
sox "$work/pair.wav" "$work/junta.wav" repeat $(( length / 5 + 1 )) trim 0 "$length"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/bench/bench_voz_speakers" "$work/junta.wav" "${ROUNDS:-3}"
