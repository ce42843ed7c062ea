#!/usr/bin/env bash
# The code-map screen's lens in Chromium on a generated map of 100,000 nodes
# and 500,000 edges: click on the node of degree 1,000 to the lens drawn
# around it. Builds savrun-bridge (Release) in build-bench-graph-lens/ (the
# page is packed into it: build ui/ first), then runs bench/graph_lens.mjs
# against the backend stand-in. Never part of CI.
#
#   bench/graph_lens.sh      (NODES=100000 EDGES=500000 ROUNDS=20; SAVRUN_BRIDGE_BIN=<savrun-bridge> to use one already built)
exec "$(dirname "$0")/bridge_bench.sh" graph_lens.mjs build-bench-graph-lens
