#!/usr/bin/env bash
# The live recording's cost. Builds bench_voz_live (Release) in
# build-bench-voz-live/, starts a private PulseAudio server (a null sink as
# the output, a remapped source as the microphone, both fed with espeak-ng
# speech by paplay in a loop), and prints:
#   - the CPU seconds of the shipped engine recording both channels for
#     SECONDS_RECORDED (60 by default; the synthetic transducer of the tests,
#     the Silero model and speaker models of the published shapes and layout
#     with random weights, a speaker pass every 30 s, both WAV files kept),
#     per recorded minute, with the periodic passes' count, wall time and
#     start times, and recognition's lag (a segment's end to its text) while
#     a pass runs and while none does, against its floor, the plainest program doing the same work: per channel a parec
#     capturing the same stream at the device's rate, delivered every
#     FLOOR_LATENCY_MS (100 by default, as the engine's capture asks; 0 takes
#     parec's own delivery, far longer, which no live meter could follow),
#     into `bench_voz_live detector`, which resamples it to 16 kHz, writes it
#     to a file and runs the Silero detector on it with the speech runtime's
#     own calls. ROUNDS
#     rounds (3 by default), the engine and the floor in turn (A/B/A/B), each
#     figure with the load average beside it, then the medians and their
#     ratio;
#   - with HOURS (3 by default; 0 skips it) the resident size each hour of a
#     meeting fed on a clock moved by hand, beside the live audio it must keep.
# CPUS (e.g. 0,1) pins the engine and the floor to those processors with
# taskset, as a 2-core machine. NO_BUILD=1 with BENCH_BUILD=<a build folder configured with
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
    ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_live bench_voz_speakers speech_runtime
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
. "$ROOT/bench/voz_speech.sh"
voz_models "$work/modelos"
"$BUILD/bench/bench_voz_speakers" models "$work/modelos/hablantes"
pin=()
if [ -n "${CPUS:-}" ]; then pin=(taskset -c "$CPUS"); fi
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

ROUNDS=${ROUNDS:-3}
ticks=$(getconf CLK_TCK)
load() { cut -d' ' -f1 /proc/loadavg; }
# The CPU seconds a running process has used, read from /proc.
cpu_of() { awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$1/stat" 2>/dev/null || echo 0; }
engine_round() {
    mkdir -p "$work/junta$1"
    "${pin[@]}" "$BUILD/bench/bench_voz_live" record "$work/modelos" "$work/junta$1" "$SECONDS_RECORDED" >"$work/engine$1.out"
    awk '/engine_cpu_s/ {print $2}' "$work/engine$1.out"
}
latency=()
if [ "${FLOOR_LATENCY_MS:-100}" != 0 ]; then latency=(--latency-msec="${FLOOR_LATENCY_MS:-100}"); fi
floor_round() {
    local detectors=() capturers=() total=0 n=0
    for device in altavoces.monitor microfono; do
        n=$((n + 1))
        rm -f "$work/pipe$n"
        mkfifo "$work/pipe$n"
        "${pin[@]}" "$BUILD/bench/bench_voz_live" detector "$work/modelos" 48000 "$work/floor$n.raw" <"$work/pipe$n" >"$work/floor$n.out" &
        detectors+=($!)
        "${pin[@]}" parec -d "$device" --raw --format=float32le --channels=1 --rate=48000 "${latency[@]}" >"$work/pipe$n" &
        capturers+=($!)
    done
    sleep "$SECONDS_RECORDED"
    for pid in "${capturers[@]}"; do
        total=$(awk -v a="$total" -v b="$(cpu_of "$pid")" 'BEGIN {print a + b}')
        if [ "$pid" -gt 1 ]; then kill "$pid"; fi
    done
    for pid in "${detectors[@]}" "${capturers[@]}"; do wait "$pid" 2>/dev/null || true; done
    for i in 1 2; do
        total=$(awk -v a="$total" -v b="$(awk '/detector_cpu_s/ {print $2}' "$work/floor$i.out")" 'BEGIN {print a + b}')
    done
    echo "$total"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
: >"$work/engine" >"$work/floor" >"$work/loads"
for round in $(seq "$ROUNDS"); do
    l=$(load)
    e=$(engine_round "$round")
    echo "$e" >>"$work/engine"
    echo "$l" >>"$work/loads"
    printf 'round %d  engine %6.2f CPU s  (load %s)\n' "$round" "$e" "$l"
    grep -E '^(threads|periodic_passes|lag_)' "$work/engine$round.out" | sed 's/^/         /'
    l=$(load)
    f=$(floor_round)
    echo "$f" >>"$work/floor"
    echo "$l" >>"$work/loads"
    printf 'round %d  floor  %6.2f CPU s  (load %s)\n' "$round" "$f" "$l"
done
e=$(median <"$work/engine")
f=$(median <"$work/floor")
awk -v e="$e" -v f="$f" -v s="$SECONDS_RECORDED" -v l="$(median <"$work/loads")" \
    'BEGIN {printf "recorded %s s, medians: engine %.2f CPU s (%.2f CPU s per recorded minute), capture + detector %.2f CPU s (%.2f per minute), ratio %.2f (median load %s)\n", s, e, e * 60 / s, f, f * 60 / s, (f > 0 ? e / f : 0), l}'

if [ "$HOURS" != 0 ]; then
    "$BUILD/bench/bench_voz_live" memory "$work/modelos" "$HOURS"
fi
