#!/usr/bin/env bash
# Builds the editor without sanitizers and drives it through a pseudo-terminal over run
# directories of 200, 2000 and 20000 program files. Usage: bench/editor_throughput.sh [driver args]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench-editor
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUINTAVO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quintavo >/dev/null
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -DQUINTAVO_BINARY="\"$PWD/$build/quintavo\"" \
  -o "$build/editor_throughput" bench/editor_throughput.cpp
exec "$build/editor_throughput" "$@"
