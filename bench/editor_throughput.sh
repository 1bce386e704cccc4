#!/usr/bin/env bash
# Builds the editor without sanitizers and drives it through a pseudo-terminal over run
# directories of 200, 2000 and 20000 program files.
# Usage: bench/editor_throughput.sh [--records] [--counts N,N,...] [--dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

build=build/bench-editor
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUINTAVO_BENCH=ON -DQUINTAVO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target editor_throughput quintavo >"$build/build.log" 2>&1 ||
  { cat "$build/build.log" >&2; exit 1; }
exec "$build/bench/editor_throughput" "$@"
