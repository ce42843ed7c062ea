#!/usr/bin/env bash
# Runs a command with a recording npm placed last on PATH and fails when
# anything called it: with the fake npm first on PATH, no test may reach
# the machine's own npm (a real "npm install -g" of an agent).
#   scripts/no-real-npm.sh <command> [args…]
set -uo pipefail
RECORDER=$(mktemp -d)
trap 'rm -rf "$RECORDER"' EXIT
chmod 700 "$RECORDER"
cat >"$RECORDER/npm" <<SCRIPT
#!/bin/sh
printf '%s\n' "npm \$*" >>"$RECORDER/calls"
exit 1
SCRIPT
chmod 700 "$RECORDER/npm"
PATH="$PATH:$RECORDER" "$@"
status=$?
if [ -s "$RECORDER/calls" ]; then
    echo "== the machine's npm was called during the tests:"
    cat "$RECORDER/calls"
    exit 1
fi
exit $status
