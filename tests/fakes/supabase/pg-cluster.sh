#!/usr/bin/env bash
# Throw-away PostgreSQL 15 cluster for one test run.
#
#   pg-cluster.sh start <dir>   creates <dir>/data, starts the server on a private
#                               Unix socket in <dir>/sock (no TCP) and prints the
#                               libpq connection string on standard output
#   pg-cluster.sh stop <dir>    stops that server (the folder stays; remove it after)
#
# initdb and pg_ctl refuse to run as root, so as root they run as the `postgres`
# user, which then owns <dir> (every folder above <dir> must let it pass).
set -euo pipefail

usage() { echo "usage: $0 start|stop <dir>" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
action=$1
dir=$2

pg_bin=${SAVRUN_PG_BIN:-/usr/lib/postgresql/15/bin}
[[ -x $pg_bin/initdb ]] || { echo "PostgreSQL 15 not found in $pg_bin (install the postgresql package)" >&2; exit 1; }

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

conninfo() { echo "host=$dir/sock port=5432 user=postgres dbname=postgres"; }

case $action in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    mkdir -p "$dir/sock"
    chmod 0700 "$dir"
    if [[ $(id -u) -eq 0 ]]; then chown -R postgres:postgres "$dir"; fi
    as_owner "$pg_bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir/sock -c listen_addresses='' -c port=5432 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c timezone=UTC -c max_connections=200" \
      start >/dev/null \
      || { cat "$dir/server.log" >&2; exit 1; }
    conninfo
    ;;
  stop)
    dir=$(cd "$dir" && pwd)
    if [[ -f $dir/data/postmaster.pid ]]; then
      as_owner "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null
    fi
    ;;
  *) usage ;;
esac
