#!/usr/bin/env bash
# Runs a command against a real backend for tests: a throw-away PostgreSQL 15 cluster
# with the platform prelude and db/schema.sql, and the backend stand-in on a free
# loopback port. Everything is torn down afterwards; the command's status is returned.
#
#   with-backend.sh <command> [args...]
#
# The command sees:
#   SAVRUN_TEST_PG               libpq connection string of the cluster's "postgres"
#                                database, as superuser (psql "$SAVRUN_TEST_PG")
#   SAVRUN_TEST_BACKEND_URL      base URL of the stand-in (http://127.0.0.1:PORT)
#   SAVRUN_TEST_ANON_KEY         anon key (a signed token with role anon)
#   SAVRUN_TEST_PUBLISHABLE_KEY  the same role as a publishable key (sb_publishable_…)
#   SAVRUN_TEST_SERVICE_KEY      service role key (bypasses row security)
#   SAVRUN_TEST_JWT_SECRET       the HS256 secret that signs every token
#   SAVRUN_TEST_SPAWN_BACKEND    path of spawn-backend.sh, to start more stand-ins over
#                                other databases of the same cluster
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

pgdir=$(mktemp -d "${TMPDIR:-/tmp}/savrun-pg.XXXXXX")
workdir=$(mktemp -d "${TMPDIR:-/tmp}/savrun-backend.XXXXXX")
standin_pid=

cleanup() {
  if [[ -n $standin_pid ]]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  "$here/pg-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$pgdir" "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

SAVRUN_TEST_PG=$("$here/pg-cluster.sh" start "$pgdir")
export SAVRUN_TEST_PG

"$here/spawn-backend.sh" >"$workdir/ready.json" 2>"$workdir/standin.log" &
standin_pid=$!

for _ in $(seq 1 300); do
  [[ -s $workdir/ready.json ]] && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "the backend stand-in did not start:" >&2
    cat "$workdir/standin.log" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s $workdir/ready.json ]] || { echo "the backend stand-in did not answer in time" >&2; cat "$workdir/standin.log" >&2; exit 1; }

ready_field() { node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); process.stdout.write(r[process.argv[2]]);' "$workdir/ready.json" "$1"; }
SAVRUN_TEST_BACKEND_URL=$(ready_field url)
SAVRUN_TEST_ANON_KEY=$(ready_field anonKey)
SAVRUN_TEST_PUBLISHABLE_KEY=$(ready_field publishableKey)
SAVRUN_TEST_SERVICE_KEY=$(ready_field serviceKey)
SAVRUN_TEST_JWT_SECRET=$(ready_field jwtSecret)
SAVRUN_TEST_SPAWN_BACKEND=$here/spawn-backend.sh
export SAVRUN_TEST_BACKEND_URL SAVRUN_TEST_ANON_KEY SAVRUN_TEST_PUBLISHABLE_KEY \
  SAVRUN_TEST_SERVICE_KEY SAVRUN_TEST_JWT_SECRET SAVRUN_TEST_SPAWN_BACKEND

status=0
"$@" || status=$?
exit "$status"
