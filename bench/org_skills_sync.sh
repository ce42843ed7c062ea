#!/usr/bin/env bash
# A second org_skills_sync with nothing changed, as every organizations
# refresh runs it: builds savrun-bridge in build-bench-skills/, then runs
# bench/org_skills_sync.mjs against the backend stand-in. Never part of CI.
#
#   bench/org_skills_sync.sh      (SKILLS=200 FILES=5 CALLS=5; BUILD_TYPE=RelWithDebInfo to build otherwise)
exec "$(dirname "$0")/bridge_bench.sh" org_skills_sync.mjs build-bench-skills
