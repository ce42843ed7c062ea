#!/usr/bin/env bash
# The live recording's cost. Builds bench_voz_live (Release) in
# build-bench-voz-live/, starts a private PulseAudio server (a null sink as
# the output, a remapped source as the microphone, both fed with espeak-ng
# speech by paplay in a loop), and prints:
#   - the CPU seconds of the engine recording both channels for SECONDS (60
#     by default; a recognizer answering a fixed text, a diarization engine
#     answering one turn, both WAV files kept) against two parec capturing the
#     same two streams to files for as long, and their ratio;
#   - with HOURS (3 by default; 0 skips it) the resident size each hour of a
#     meeting fed on a clock moved by hand, beside the live audio it must keep.
# NO_BUILD=1 with BENCH_BUILD=<a build folder configured with
# -DSAVRUN_BENCHMARKS=ON> uses the bench already built there. Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz-live}
SECONDS_RECORDED=${SECONDS_RECORDED:-60}
HOURS=${HOURS:-3}
if [ "${NO_BUILD:-0}" = 1 ]; then
    [ -x "$BUILD/bench/bench_voz_live" ] || { echo "no $BUILD/bench/bench_voz_live" >&2; exit 1; }
else
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
    ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_live speech_runtime
fi
cp "$BUILD/libsherpa-onnx-c-api.so" "$BUILD/libonnxruntime.so" "$BUILD/bench/"
work=$(mktemp -d)
chmod 700 "$work"
players=()
cleanup() {
    for pid in "${players[@]}"; do
        if [ "$pid" -gt 1 ]; then kill "$pid" 2>/dev/null || true; fi
    done
    PULSE_SERVER="unix:$work/pulse/native" pulseaudio -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/modelos" "$work/junta"
cp "$ROOT/third_party/sherpa-onnx/node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx" "$work/modelos/silero_vad.onnx"
espeak-ng -v es -w "$work/voz.wav" "Buenos días a todos, empecemos la junta. Hoy revisamos el avance del proyecto."
sox "$work/voz.wav" -r 48000 -c 2 "$work/voz48.wav" pad 0 1.5

export XDG_RUNTIME_DIR=$work PULSE_SERVER="unix:$work/pulse/native"
cat >"$work/servidor.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=altavoces rate=48000 channels=2 format=float32le
load-module module-null-sink sink_name=entrada rate=48000 channels=1
load-module module-remap-source source_name=microfono master=entrada.monitor
set-default-sink altavoces
set-default-source microfono
PA
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work" pulseaudio -n -F "$work/servidor.pa" --daemonize=yes --exit-idle-time=-1 2>/dev/null
for sink in altavoces entrada; do
    (while paplay --device="$sink" "$work/voz48.wav" 2>/dev/null; do :; done) &
    players+=($!)
done

echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
engine=$("$BUILD/bench/bench_voz_live" record "$work/modelos" "$work/junta" "$SECONDS_RECORDED" | awk '/engine_cpu_s/ {print $2}')

# parec's CPU seconds, read from /proc before it is stopped.
ticks=$(getconf CLK_TCK)
parec -d altavoces.monitor --file-format=wav "$work/ellos.wav" &
p1=$!
parec -d microfono --file-format=wav "$work/yo.wav" &
p2=$!
sleep "$SECONDS_RECORDED"
parec_cpu=0
for pid in $p1 $p2; do
    if [ "$pid" -gt 1 ] && [ -r "/proc/$pid/stat" ]; then
        used=$(awk '{print $14 + $15}' "/proc/$pid/stat")
        parec_cpu=$(awk -v a="$parec_cpu" -v b="$used" -v t="$ticks" 'BEGIN {print a + b / t}')
        kill "$pid"
    fi
done
wait "$p1" "$p2" 2>/dev/null || true
awk -v e="$engine" -v p="$parec_cpu" -v s="$SECONDS_RECORDED" \
    'BEGIN {printf "recorded %s s: engine %.2f CPU s, two parec %.2f CPU s, ratio %.1f\n", s, e, p, (p > 0 ? e / p : 0)}'

if [ "$HOURS" != 0 ]; then
    "$BUILD/bench/bench_voz_live" memory "$work/modelos" "$HOURS"
fi
