#!/usr/bin/env bash
# Reading and validating a code map at its limits: builds bench_graph_map
# (Release) in build-bench-graph/, generates the largest maps that fit in
# 32 MiB with 300,000 nodes (long ids, then short ones with the most edges)
# in a temporary project folder, and measures the read plus validation
# (median of ROUNDS, 5 by default) and, in a run of its own, its CPU time and
# peak memory (/usr/bin/time -v). Then loads a map of 100,000 nodes and
# 500,000 edges into its in-memory model: the first and the cached load;
# then, on the benchmarks' generated map of that size (bench/graph_fixture.mjs),
# graph_map's and graph_status's bodies warm, cold and two at once against
# simdjson's parse (CALL_ROUNDS, 11 by default). Never part of CI.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench-graph}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DBUILD_TESTING=OFF -DSAVRUN_BENCHMARKS=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-4}" bench_graph_map bench_graph_load
project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
bench="$BUILD/bench/bench_graph_map"
for shape in long short; do
    echo "== $shape ids"
    "$bench" generate "$project" "$shape"
    "$bench" read "$project" "${ROUNDS:-5}"
    size=$(stat -c %s "$project/.savrun/graphify-out/graph.json")
    /usr/bin/time -v "$bench" read "$project" 1 2>"$project/time.txt" >/dev/null
    awk -F': ' -v size="$size" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
        /Maximum resident set size/ { kib = $2 }
        /User time/ { user = $2 }
        /System time/ { sys = $2 }
        END { printf "one read: %.2f s of CPU; peak memory %.1f MiB, %.2f times the map (%.1f MiB); load %s\n",
                     user + sys, kib / 1024, kib * 1024 / size, size / 1048576, load }' "$project/time.txt"
done
echo "== load of 100,000 nodes and 500,000 edges"
rm -rf "$project/.savrun"
"$BUILD/bench/bench_graph_load" "$project" "${ROUNDS:-5}"
echo "== graph_map and graph_status on 100,000 nodes and 500,000 edges"
rm -rf "$project/.savrun"
node -e 'import(process.argv[1]).then((m) => m.writeMap(process.argv[2], 100000, 500000))' "$ROOT/bench/graph_fixture.mjs" "$project"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" calls "$project" "${CALL_ROUNDS:-11}"
