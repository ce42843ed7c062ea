#!/usr/bin/env bash
# End-to-end tests: starts savrun-bridge with a private HOME and drives the
# page it serves with headless Chromium through playwright-core.
#   tests/e2e/run.sh <build-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}

if [ ! -x "$CHROMIUM" ]; then
    echo "run.sh: $CHROMIUM is missing (Debian package chromium)" >&2
    exit 1
fi
if [ ! -d "$HERE/node_modules/playwright-core" ]; then
    (cd "$HERE" && npm ci --no-audit --no-fund --loglevel=error)
fi

WORK=$(mktemp -d)
BRIDGE_PID=
cleanup() {
    if [ -n "$BRIDGE_PID" ]; then kill "$BRIDGE_PID" 2>/dev/null || true; wait "$BRIDGE_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# No bridge installs anything for real: the page's automatic installs and
# updates reach the fake npm, first on PATH.
mkdir -p "$WORK/fakes"
ln -s "$BUILD_DIR/tests/fake_npm" "$WORK/fakes/npm"
# The code map's automatic preparation finds this uv and never downloads the
# real one; it installs nothing, so graphify stays missing unless a test
# links its stand-ins.
printf '#!/bin/sh\necho "uv de las pruebas: no instala nada" >&2\nexit 1\n' >"$WORK/fakes/uv"
chmod 0755 "$WORK/fakes/uv"
export PATH="$WORK/fakes:$PATH"

mkdir -p "$WORK/home"
HOME="$WORK/home" env -u APPDATA "$BUILD_DIR/savrun-bridge" >"$WORK/bridge.out" 2>"$WORK/bridge.err" &
BRIDGE_PID=$!
for _ in $(seq 1 100); do
    if [ -s "$WORK/bridge.out" ] && head -1 "$WORK/bridge.out" | grep -q '#token='; then break; fi
    if ! kill -0 "$BRIDGE_PID" 2>/dev/null; then
        echo "run.sh: savrun-bridge ended early:" >&2
        cat "$WORK/bridge.err" >&2
        exit 1
    fi
    sleep 0.1
done
LINE=$(head -1 "$WORK/bridge.out")
case "$LINE" in
    "savrun-bridge listening on "*) ;;
    *) echo "run.sh: unexpected first line from savrun-bridge: $LINE" >&2; exit 1 ;;
esac

export SAVRUN_BRIDGE_URL=${LINE#savrun-bridge listening on }
export SAVRUN_BRIDGE_BIN=$BUILD_DIR/savrun-bridge
export SAVRUN_E2E_WORK=$WORK
export CHROMIUM
cd "$HERE"
# Node's runner keeps a processor for itself, which waits while the files
# run: a file per processor instead (on two cores, two files at once).
# Node 18 has no such option and keeps its own count.
CONCURRENCY=()
if node --test-concurrency=1 -e '' 2>/dev/null; then CONCURRENCY=("--test-concurrency=$(nproc)"); fi
# The account tests start bridges of their own against the backend stand-in.
STANDIN=$HERE/../fakes/supabase
if [ -z "${SAVRUN_TEST_PG:-}" ] && [ -d "$STANDIN/node_modules/pg" ] &&
    [ -x "${SAVRUN_PG_BIN:-/usr/lib/postgresql/15/bin}/initdb" ]; then
    "$STANDIN/with-backend.sh" node --test "${CONCURRENCY[@]}" ${SAVRUN_E2E_ONLY:-tests/*.test.js}
else
    node --test "${CONCURRENCY[@]}" ${SAVRUN_E2E_ONLY:-tests/*.test.js}
fi
