#!/usr/bin/env bash
# Builds the reference program and runs the shell benchmarks by hand:
#   bench/run.sh [build folder] [runs]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/test}"
runs="${2:-5}"
cmake --build "$build" --target velmora bare_webview
node "$repo/bench/shell_bench.mjs" "$build/velmora" "$build/bench/bare_webview" "$runs"
node "$repo/bench/commands_bench.mjs" "$build/velmora" "$build/bench/bare_webview" "$runs"
node "$repo/bench/downloads_bench.mjs" "$build/velmora"
node "$repo/bench/player_bench.mjs" "$build/velmora" "$runs"
