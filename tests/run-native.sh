#!/usr/bin/env bash
# Runs CTest with the services the native tests need.
set -uo pipefail
BUILD_DIR=$1

# The local backend's Docker tests run Debian's docker client (unpacked into
# the build tree, no daemon) against an engine stand-in.
if [ -z "${SAVRUN_TEST_SESSION:-}" ] && [ -z "${SAVRUN_TEST_PG:-}" ]; then
    "$(dirname "$0")/fakes/docker-engine/unpack-client.sh" "$BUILD_DIR" ||
        echo "run-native: Debian's docker client could not be unpacked; its tests skip" >&2
fi

# The credential-store tests need a Secret Service: run the suite inside a
# private D-Bus session with a throw-away gnome-keyring, unlocked with a
# non-empty password (an empty one never creates the login collection), and a
# temporary HOME so that nothing touches the user's own keyring.
if [ -z "${SAVRUN_TEST_SESSION:-}" ] && command -v dbus-run-session >/dev/null &&
    command -v gnome-keyring-daemon >/dev/null; then
    session_home=$(mktemp -d)
    HOME=$session_home SAVRUN_TEST_SESSION=1 dbus-run-session -- \
        "$(dirname "$0")/unlocked-keyring.sh" savrun-pruebas "$0" "$BUILD_DIR"
    status=$?
    rm -rf "$session_home"
    exit $status
fi

# The native tests mostly wait (on child processes, servers, time limits):
# a job per processor leaves a small machine idle most of the time (two
# cores ran at 27-54 %), so at least four run at once.
jobs=$(nproc)
if [ "$jobs" -lt 4 ]; then jobs=4; fi

# The account tests talk to the backend stand-in over a throw-away PostgreSQL
# cluster: run the suite under with-backend.sh when the stand-in's modules and
# PostgreSQL 15 are installed (without them those tests skip, and fail under CI).
standin=$(cd "$(dirname "$0")" && pwd)/fakes/supabase
if [ -z "${SAVRUN_TEST_PG:-}" ] && [ -d "$standin/node_modules/pg" ] &&
    [ -x "${SAVRUN_PG_BIN:-/usr/lib/postgresql/15/bin}/initdb" ]; then
    exec "$standin/with-backend.sh" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
fi
exec ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
