#!/usr/bin/env bash
# The code map at its bounds through savrun-bridge (graph_map, graph_status,
# the first load and the bridge's memory with the map open and after the
# screen is left), each beside a Node.js process doing the same work: builds
# savrun-bridge (Release) in build-bench-graph-bounds/, then runs
# bench/graph_bounds.mjs against the backend stand-in. Never part of CI.
#
#   bench/graph_bounds.sh      (NODES=100000 EDGES=500000 ROUNDS=11; SAVRUN_BRIDGE_BIN=<savrun-bridge> to use one already built)
exec "$(dirname "$0")/bridge_bench.sh" graph_bounds.mjs build-bench-graph-bounds
