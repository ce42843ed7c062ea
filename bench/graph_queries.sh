#!/usr/bin/env bash
# The code-map screen's questions through savrun-bridge on a generated map of
# 100,000 nodes and 500,000 edges with the model cached: builds savrun-bridge
# (Release) in build-bench-graph-queries/, then runs bench/graph_queries.mjs
# against the backend stand-in. Never part of CI.
#
#   bench/graph_queries.sh      (NODES=100000 EDGES=500000 CALLS=20; BUILD_TYPE=RelWithDebInfo to build otherwise,
#                                SAVRUN_BRIDGE_BIN=<savrun-bridge> to use one already built)
exec "$(dirname "$0")/bridge_bench.sh" graph_queries.mjs build-bench-graph-queries
