#!/usr/bin/env bash
# How long the validation of a Dornell bundle takes in the front end: a
# team's folder of 38 files and a generated bundle of 300 files read and
# 20 MiB. Vitest's benchmark mode on Node; never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT/ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
exec npx vitest bench --run src/test/dornellContract.bench.ts
