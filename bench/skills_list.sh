#!/usr/bin/env bash
# skills_list through savrun-bridge against a plain walk of the same skill
# folders: builds savrun-bridge (Release) in build-bench-skills/, then runs
# bench/skills_list.mjs against the backend stand-in. Never part of CI.
#
#   bench/skills_list.sh      (SKILLS=500 FILES=10 CALLS=20; BUILD_TYPE=RelWithDebInfo to build otherwise)
exec "$(dirname "$0")/bridge_bench.sh" skills_list.mjs build-bench-skills
