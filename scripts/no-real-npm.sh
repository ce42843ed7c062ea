#!/usr/bin/env bash
# Runs a command with a recording npm placed last on PATH (and, in a private
# mount namespace, over the machine's npm) and fails when anything called it:
# with the fake npm first on PATH, no test may reach the machine's own npm
# (a real "npm install -g" of an agent).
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
# In a mount namespace of the test run's own, the machine's npm itself
# becomes the recorder, so that a call through any path is seen too: a PATH
# the application builds with known folders first, or a full path.
if [ "${SAVRUN_PRIVATE_MOUNTS:-}" = 1 ]; then
    real=$(PATH=/usr/local/bin:/usr/bin:/bin command -v npm) && real=$(readlink -f "$real") &&
        mount --bind "$RECORDER/npm" "$real" ||
        echo "== the machine's npm could not be replaced by the recorder; only PATH lookups are watched"
fi
PATH="$PATH:$RECORDER" "$@"
status=$?
if [ -s "$RECORDER/calls" ]; then
    echo "== the machine's npm was called during the tests:"
    cat "$RECORDER/calls"
    exit 1
fi
exit $status
