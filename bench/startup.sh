#!/usr/bin/env bash
# Savrun's start-up benchmark: builds a Release savrun and savrun-bridge in
# build-bench/ (with the front end when it can be built), a bare GTK3 +
# WebKitGTK window as the yardstick, and prints a table. Never part of CI.
#
#   ROUNDS=5 bench/startup.sh        (BUILD_TYPE=RelWithDebInfo to build otherwise)
set -euo pipefail
exec python3 "$(dirname "$0")/startup.py" "$@"
