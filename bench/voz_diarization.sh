#!/usr/bin/env bash
# The speaker-separation engine against its PyTorch reference, in full size:
# builds bench_voz_diarization (Release) in build-bench-voz/, makes a
# two-voice recording with espeak-ng and sox (SECONDS_OF_AUDIO long, 60 by
# default), random weights of the published shapes in a temporary models
# folder (laid out as the published files, so each has the catalogue's
# size), and prints the networks' gaps to the reference on one window and
# the cost of one full pass (wall and CPU seconds, per hour of audio) of
# each, on THREADS threads (2 by default): ROUNDS rounds (3 by default), the
# engine and the reference in turn (A/B/A/B), each figure with the load
# average beside it, then the medians and their ratios. The floor is the
# reference, the published pipeline's networks and clustering in PyTorch.
# Needs Debian's python3-torch, python3-torchaudio and python3-scipy. Never
# part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-voz}
export THREADS=${THREADS:-2} OMP_NUM_THREADS=${THREADS:-2}
if [ "${NO_BUILD:-0}" != 1 ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
    ninja -C "$BUILD" -j "${JOBS:-3}" bench_voz_diarization
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v es -w "$work/a.wav" "Buenos días a todos, hoy revisamos el avance del proyecto y las entregas"
espeak-ng -v en-us+f3 -w "$work/b.wav" "The delivery moves to Friday afternoon, and the client tests are still pending"
sox "$work/a.wav" "$work/b.wav" -r 16000 -c 1 -b 16 "$work/pair.wav" pad 0 0.7
sox "$work/pair.wav" "$work/junta.wav" repeat 40 trim 0 "${SECONDS_OF_AUDIO:-60}"
/usr/bin/python3 "$ROOT/bench/voz_diarization.py" "$work/hablantes" "$work/junta.wav" "$work/ref"
bench="$BUILD/bench/bench_voz_diarization"
"$bench" "$work/hablantes" "$work/junta.wav" "$work/ref"
load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
: >"$work/engine" >"$work/reference" >"$work/loads"
for round in $(seq "${ROUNDS:-3}"); do
    l=$(load)
    read -r wall cpu < <("$bench" "$work/hablantes" "$work/junta.wav" "$work/ref" pass | awk '{print $2, $4}')
    echo "$wall $cpu" >>"$work/engine"
    echo "$l" >>"$work/loads"
    printf 'round %d  engine     wall %8.1f s  cpu %8.1f s  (load %s)\n' "$round" "$wall" "$cpu" "$l"
    l=$(load)
    read -r wall cpu < <(/usr/bin/python3 "$ROOT/bench/voz_diarization.py" "$work/hablantes" "$work/junta.wav" "$work/ref" pass |
        /usr/bin/python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["wall_s"], r["cpu_s"])')
    echo "$wall $cpu" >>"$work/reference"
    echo "$l" >>"$work/loads"
    printf 'round %d  reference  wall %8.1f s  cpu %8.1f s  (load %s)\n' "$round" "$wall" "$cpu" "$l"
done
seconds=$(/usr/bin/python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["seconds"], r["chunks"])' "$work/ref/reference.json")
ew=$(awk '{print $1}' "$work/engine" | median)
ec=$(awk '{print $2}' "$work/engine" | median)
rw=$(awk '{print $1}' "$work/reference" | median)
rc=$(awk '{print $2}' "$work/reference" | median)
awk -v s="${seconds% *}" -v n="${seconds#* }" -v ew="$ew" -v ec="$ec" -v rw="$rw" -v rc="$rc" -v t="$THREADS" \
    -v l="$(median <"$work/loads")" 'BEGIN {
    h = 3600 / s
    printf "one full pass over %.0f s of audio (%d windows), %s threads, medians (median load %s):\n", s, n, t, l
    printf "  engine     wall %8.1f s  cpu %8.1f s   per hour of audio: wall %8.0f s  cpu %8.0f s\n", ew, ec, ew * h, ec * h
    printf "  reference  wall %8.1f s  cpu %8.1f s   per hour of audio: wall %8.0f s  cpu %8.0f s\n", rw, rc, rw * h, rc * h
    printf "  ratio engine / reference: wall %.2f  cpu %.2f\n", ew / rw, ec / rc
    printf "  a live pass over 600 s (591 windows) at this rate: about %.0f s wall, against a 30 s step\n", ew / n * 591
}'
