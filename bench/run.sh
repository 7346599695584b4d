#!/usr/bin/env bash
# Builds the benchmark program and runs every benchmark, printing one JSON line per figure
# (library median, limit median, ratio, all runs, peak resident memory).
#   bash bench/run.sh            # full sizes, 5 runs each (a few minutes, ~4 GiB of scratch)
#   RUNS=7 bash bench/run.sh     # more runs
#   QUICK=1 bash bench/run.sh    # small sizes, to check that everything works
# Scratch files go to $TOOLKIT_BENCH_DIR (default /tmp); they are removed afterwards.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
runs="${RUNS:-5}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_BUILD_BENCHMARKS=ON \
    -DTOOLKIT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target toolkit_bench >/dev/null
bench="$build/bench/toolkit_bench"
export TOOLKIT_BENCH_DIR="${TOOLKIT_BENCH_DIR:-/tmp}"
if [[ -n "${QUICK:-}" ]]; then
    "$bench" copy 4096 256 "$runs"
    "$bench" copy 256 4096 "$runs"
    "$bench" predict 20000 64 "$runs"
    "$bench" fit 100000 20000 "$runs"
    "$bench" datafile 20000 "$runs"
    exit 0
fi
# B1, with a 64 MiB numbers file beside the two 1 GiB ones: the peak memory stays put.
"$bench" copy 1048576 256 "$runs"
"$bench" copy 65536 4096 "$runs"
"$bench" copy 65536 256 "$runs"
# B2 and B3, then B2 again with a numbers file 16 times smaller, for its peak memory.
"$bench" predict 1000000 256 "$runs"
"$bench" predict 1000000 16 1
"$bench" fit 10000000 1000000 "$runs"
"$bench" datafile 1000000 "$runs"
