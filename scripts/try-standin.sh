#!/usr/bin/env bash
# Tries Savrun without a Supabase project: the tests' backend stand-in (a
# throw-away PostgreSQL 15 cluster with db/schema.sql and the stand-in on a
# loopback port), and Savrun started against it with a throw-away data folder
# (APPDATA), so that the real ~/.config/Savrun is not touched. Everything goes
# when Savrun ends.
#   scripts/try-standin.sh [program]      (default: ~/.local/bin/savrun)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PROGRAM=${1:-$HOME/.local/bin/savrun}
if [ ! -x "$PROGRAM" ]; then
    echo "try-standin: $PROGRAM is missing (bash scripts/setup.sh installs it)" >&2
    exit 1
fi
# shellcheck disable=SC2016  # expanded by the inner shell, under the stand-in
exec "$ROOT/tests/fakes/supabase/with-backend.sh" bash -c '
    set -euo pipefail
    data=$(mktemp -d)
    trap "rm -rf \"\$data\"" EXIT
    mkdir -m 0700 "$data/Savrun"
    (umask 077 && printf "{\"mode\": \"local\", \"url\": \"%s\", \"publishableKey\": \"%s\"}\n" \
        "$SAVRUN_TEST_BACKEND_URL" "$SAVRUN_TEST_PUBLISHABLE_KEY" >"$data/Savrun/backend.json")
    echo "try-standin: Savrun against the stand-in at $SAVRUN_TEST_BACKEND_URL (data folder $data/Savrun)"
    APPDATA=$data "$1"
' try-standin "$PROGRAM"
