#!/usr/bin/env bash
# The import's cost. Builds bench_voz_import (Release) in build-bench-voz/
# and prints:
#   - decoding: makes a MINUTES-long (60 by default) stereo 44.1 kHz AAC m4a
#     with ffmpeg, and prints (ROUNDS, 3 by default, medians) the engine's
#     decode, mix-down and resampling to 16 kHz mono against
#     `ffmpeg -i <file> -ac 1 -ar 16000 -f f32le -` on the same file, and
#     their ratio;
#   - with MEMORY_MINUTES (10 by default; 0 skips it) the peak resident size
#     of a whole import as a user runs it (`bench_voz_import import`: decode,
#     detector, recognizer, the speaker pass, the transcript, audio.wav)
#     of a stereo 44.1 kHz m4a of espeak-ng speech that long, with the
#     synthetic transducer of the tests, the Silero model and speaker models
#     of the published shapes and layout (random weights), against its
#     floor: ffmpeg decoding the same file to 16 kHz mono f32le into the
#     speech runtime's own detector and recognizer (`bench_voz_recognition
#     floor`), the two processes' peaks summed. MEMORY_ROUNDS rounds (2 by
#     default), the import and the floor in turn, each with the load beside
#     it. The import keeps its audio on disk, so a longer recording adds
#     only the speaker pass's few bytes a window to its figure.
# TRACE=1 adds, in the first round, the import's resident size sampled
# every 50 ms from /proc (VmRSS, its anonymous and file-backed parts, VmHWM
# and the threads alive then), one line each time the peak grows by a
# megabyte or the size moves by sixteen, to tell which phase holds it.
# BASELINE=<another build folder> adds, in each memory round, the import of
# the bench_voz_import built there (the code before a change). NO_BUILD=1
# with BENCH_BUILD=<a build folder configured with
# -DSAVRUN_BENCHMARKS=ON> uses the benches already built there. Never part of
# CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz}
MEMORY_MINUTES=${MEMORY_MINUTES:-10}
targets=(bench_voz_import speech_runtime)
if [ "$MEMORY_MINUTES" != 0 ]; then targets+=(bench_voz_recognition bench_voz_speakers); fi
if [ "${NO_BUILD:-0}" = 1 ]; then
    [ -x "$BUILD/bench/bench_voz_import" ] || { echo "no $BUILD/bench/bench_voz_import" >&2; exit 1; }
else
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
    ninja -C "$BUILD" -j "${JOBS:-3}" "${targets[@]}"
fi
# The engine loads the runtime (its resampler) from beside its executable.
cp "$BUILD/libsherpa-onnx-c-api.so" "$BUILD/libonnxruntime.so" "$BUILD/bench/"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load() { cut -d' ' -f1 /proc/loadavg; }
if [ "${MINUTES:-60}" != 0 ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
        -i "aevalsrc=0.3*sin(2*PI*220*t)+0.1*sin(2*PI*3000*t)|0.3*sin(2*PI*330*t):s=44100:d=$(( ${MINUTES:-60} * 60 ))" \
        -c:a aac -b:a 128k "$work/junta.m4a"
    echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
    "$BUILD/bench/bench_voz_import" "$work/junta.m4a" "${ROUNDS:-3}"
fi
[ "$MEMORY_MINUTES" != 0 ] || exit 0

models=$work/modelos
. "$ROOT/bench/voz_speech.sh"
voz_models "$models"
"$BUILD/bench/bench_voz_speakers" models "$models/hablantes"
voz_sentences "$work"
sox "${VOZ_SENTENCES[@]}" -r 44100 -c 2 "$work/frases.wav" pad 1.0 1.5
ffmpeg -hide_banner -loglevel error -nostdin -stream_loop -1 -i "$work/frases.wav" -t $(( MEMORY_MINUTES * 60 )) \
    -c:a aac -b:a 128k "$work/reunion.m4a"
# Samples the process `$1` until it ends (see TRACE above), with the
# seconds since it started.
trace_rss() {
    local pid=$1 t0 last=0 last_rss=0 hwm rss anon file
    t0=$(date +%s.%N)
    while [ -r "/proc/$pid/status" ]; do
        read -r hwm rss anon file < <(awk '/^VmHWM/ {h = $2} /^VmRSS/ {r = $2} /^RssAnon/ {a = $2} /^RssFile/ {f = $2}
            END {print h, r, a, f}' "/proc/$pid/status" 2>/dev/null) || break
        [ -n "$file" ] || break
        if [ "$hwm" -ge $((last + 1024)) ] || [ $((rss - last_rss)) -ge 16384 ] || [ $((last_rss - rss)) -ge 16384 ]; then
            last=$hwm last_rss=$rss
            printf 'trace %6.1f s  rss %6.1f MB (anon %6.1f, files %5.1f)  peak %6.1f MB  threads %s\n' \
                "$(echo "$(date +%s.%N) - $t0" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$(echo "$anon / 1024" | bc -l)" \
                "$(echo "$file / 1024" | bc -l)" "$(echo "$hwm / 1024" | bc -l)" \
                "$(cat /proc/"$pid"/task/*/comm 2>/dev/null | sort | uniq -c | awk '{printf "%s×%s ", $2, $1}')" >&2
        fi
        sleep 0.05
    done
}
peak_kb() { awk '/Maximum resident set size/ {print $6}' "$1"; }
engine_round() {
    rm -rf "$work/junta"; mkdir -p "$work/junta"
    /usr/bin/time -v "${1:-$BUILD}/bench/bench_voz_import" import "$models" "$work/reunion.m4a" "$work/junta" \
        >"$work/import.out" 2>"$work/import.time" &
    local timer=$!
    if [ "${TRACE:-0}" = 1 ] && [ "$round" = 1 ]; then
        local pid=""
        while [ -z "$pid" ] && kill -0 "$timer" 2>/dev/null; do pid=$(pgrep -P "$timer" || true); sleep 0.01; done
        [ -z "$pid" ] || trace_rss "$pid"
    fi
    wait "$timer"
    echo "$(peak_kb "$work/import.time") $(awk '/^import:/ {print $2}' "$work/import.out")"
}
floor_round() {
    /usr/bin/time -v -o "$work/ffmpeg.time" ffmpeg -hide_banner -loglevel error -nostdin -i "$work/reunion.m4a" \
        -ac 1 -ar 16000 -f f32le - |
        /usr/bin/time -v -o "$work/floor.time" "$BUILD/bench/bench_voz_recognition" floor "$models" >/dev/null
    echo $(( $(peak_kb "$work/ffmpeg.time") + $(peak_kb "$work/floor.time") ))
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
: >"$work/engine" >"$work/floor" >"$work/baseline"
for round in $(seq "${MEMORY_ROUNDS:-2}"); do
    if [ -n "${BASELINE:-}" ]; then
        l=$(load); read -r b seconds < <(engine_round "$BASELINE"); echo "$b" >>"$work/baseline"
        printf 'round %d  before  peak %7.1f MB  %.0f s  (load %s)\n' "$round" "$(echo "$b / 1024" | bc -l)" "$seconds" "$l"
    fi
    # Which goes first alternates.
    if [ $((round % 2)) = 0 ]; then l=$(load); f=$(floor_round); echo "$f" >>"$work/floor"
        printf 'round %d  floor   peak %7.1f MB  (load %s)\n' "$round" "$(echo "$f / 1024" | bc -l)" "$l"; fi
    l=$(load); read -r e seconds < <(engine_round); echo "$e" >>"$work/engine"
    printf 'round %d  import  peak %7.1f MB  %.0f s  (load %s)\n' "$round" "$(echo "$e / 1024" | bc -l)" "$seconds" "$l"
    if [ $((round % 2)) = 1 ]; then l=$(load); f=$(floor_round); echo "$f" >>"$work/floor"
        printf 'round %d  floor   peak %7.1f MB  (load %s)\n' "$round" "$(echo "$f / 1024" | bc -l)" "$l"; fi
done
e=$(median <"$work/engine"); f=$(median <"$work/floor")
if [ -n "${BASELINE:-}" ]; then
    awk -v b="$(median <"$work/baseline")" -v f="$f" 'BEGIN {printf "before the change: import %.1f MB, ratio to the floor %.2f\n", b / 1024, b / f}'
fi
awk -v e="$e" -v f="$f" -v m="$MEMORY_MINUTES" 'BEGIN {
    printf "%s min imported, medians: import %.1f MB, ffmpeg + detector + recognizer %.1f MB, ratio %.2f\n", m, e / 1024, f / 1024, e / f }'
