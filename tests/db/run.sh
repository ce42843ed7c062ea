#!/usr/bin/env bash
# Backend schema and stand-in tests, against a throw-away PostgreSQL cluster and the
# stand-in (installs nothing: run 'npm ci' in tests/fakes/supabase first).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
exec tests/fakes/supabase/with-backend.sh node --test --test-reporter=spec "$@" tests/db/
