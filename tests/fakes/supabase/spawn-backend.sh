#!/usr/bin/env bash
# Prepares one database of the test cluster named by SAVRUN_TEST_PG and runs the
# backend stand-in over it in the foreground.
#
#   spawn-backend.sh [--database NAME] [--no-schema]
#
# --database NAME   use (and create when missing) another database of the same cluster,
#                   so that a test gets a backend of its own
# --no-schema       load only the platform prelude (a backend where db/schema.sql was
#                   never run)
#
# The stand-in prints one JSON line {"url","anonKey","serviceKey","publishableKey",
# "jwtSecret"} on standard output once it listens; stop it with SIGTERM.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)

database=
schema=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --database) database=$2; shift 2 ;;
    --no-schema) schema=0; shift ;;
    *) echo "usage: $0 [--database NAME] [--no-schema]" >&2; exit 2 ;;
  esac
done

: "${SAVRUN_TEST_PG:?SAVRUN_TEST_PG must name the test cluster (see with-backend.sh)}"
[[ -d $here/node_modules/pg ]] || { echo "run 'npm ci' in $here first" >&2; exit 1; }

conn=$SAVRUN_TEST_PG
if [[ -n $database ]]; then
  [[ $database =~ ^[a-z_][a-z0-9_]*$ ]] || { echo "bad database name: $database" >&2; exit 2; }
  exists=$(psql "$conn" -X -qAt -c "select 1 from pg_database where datname = '$database'")
  [[ $exists == 1 ]] || psql "$conn" -X -q -v ON_ERROR_STOP=1 -c "create database $database" >&2
  conn="$conn dbname=$database"
fi

psql "$conn" -X -q -v ON_ERROR_STOP=1 -f "$here/prelude.sql" >&2
if [[ $schema == 1 ]]; then
  # As the local backend applies it: the whole script in one transaction.
  psql "$conn" -X -q -v ON_ERROR_STOP=1 -1 -f "$root/db/schema.sql" >&2
fi

exec node "$here/server.js" --pg "$conn"
