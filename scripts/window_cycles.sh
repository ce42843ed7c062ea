#!/usr/bin/env bash
# Starts and stops the window application many times on a private virtual
# display (Xvfb) and checks every stop: status 0 and no sanitizer report in
# its output. Every fifth start finds a damaged file in its data folder
# (preferences nested far too deep, a session and a backend choice that are
# not JSON, a profile write cut short). Not part of CI.
#
#   scripts/window_cycles.sh [program] [cycles]
#
# The program defaults to build-sanitize/savrun (see scripts/sanitize.sh,
# SANITIZE_TARGETS=savrun); cycles to 200. SETTLE (seconds, default 2) is how
# long each start runs after its window shows before SIGTERM asks it to stop.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PROGRAM=${1:-$ROOT/build-sanitize/savrun}
CYCLES=${2:-200}
SETTLE=${SETTLE:-2}

[ -x "$PROGRAM" ] || { echo "no program at $PROGRAM" >&2; exit 2; }
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 150); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
display=":$(head -n1 "$work/display")"

home=$work/home
data=$home/.config/Savrun
mkdir -p "$data"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

damage() {
    case $(( ($1 / 5) % 4 )) in
        0) python3 -c 'import sys; sys.stdout.write("{\"savrun.x\":" + "["*200000 + "]"*200000 + "}")' >"$data/ui-state.json" ;;
        1) printf '{"access_token": [[[[' >"$data/session.json" ;;
        2) printf 'no es json' >"$data/backend.json" ;;
        3) head -c 4096 /dev/urandom >"$data/.perfiles-00112233445566778899aabbccddeeff.tmp"
           touch -d '-2 minutes' "$data/.perfiles-00112233445566778899aabbccddeeff.tmp" ;;
    esac
}

failures=0
started_at=$(date +%s)
for cycle in $(seq 1 "$CYCLES"); do
    if (( cycle % 5 == 0 )); then damage "$cycle"; fi
    log=$work/cycle.log
    HOME=$home DISPLAY=$display XDG_RUNTIME_DIR=$work NO_AT_BRIDGE=1 "$PROGRAM" >"$log" 2>&1 &
    pid=$!
    shown=no
    for _ in $(seq 600); do
        if xwininfo -display "$display" -name Savrun 2>/dev/null | grep -q 'IsViewable'; then shown=yes; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    sleep "$SETTLE"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    report=$(grep -E 'ERROR: AddressSanitizer|runtime error:|LeakSanitizer|SUMMARY: ' "$log" | head -n 3)
    if [ "$status" -ne 0 ] || [ -n "$report" ] || [ "$shown" != yes ]; then
        failures=$((failures + 1))
        echo "cycle $cycle: status $status, window $shown${report:+, report: $report}"
        cp "$log" "$ROOT/window-cycle-$cycle.log"
    fi
    rm -f "$data/ui-state.json" "$data/session.json" "$data/backend.json"
done
echo "$CYCLES cycles in $(( $(date +%s) - started_at )) s: $failures failed"
[ "$failures" -eq 0 ]
