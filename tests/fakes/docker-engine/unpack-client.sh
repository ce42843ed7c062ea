#!/usr/bin/env bash
# Unpacks Debian's docker client (package docker.io, no daemon installed or
# started) into <build dir>/tests/docker-client, once, for the tests that run
# the real client against the engine stand-in (server.js).
set -euo pipefail
build=$(cd "$1" && pwd)
dest=$build/tests/docker-client
[ -x "$dest/usr/bin/docker" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download docker.io >/dev/null)
mkdir -p "$dest"
dpkg-deb -x "$work"/docker.io_*.deb "$work/x"
mkdir -p "$dest/usr/bin"
cp "$work/x/usr/bin/docker" "$dest/usr/bin/docker"
