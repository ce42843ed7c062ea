#!/usr/bin/env bash
# Inside a private D-Bus session: starts a throw-away gnome-keyring unlocked
# with the password given, waits until it holds the Secret Service's name,
# then runs the command.
#   tests/unlocked-keyring.sh <password> <command> [args...]
#
# The daemon takes the name a moment after `--unlock` returns. A call made
# before that would have the bus start a second keyring by activation, one
# whose login collection is locked, and a write would then fail.
set -uo pipefail
password=$1
shift
printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 200); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
        break
    fi
    sleep 0.05
done
exec "$@"
