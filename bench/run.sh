#!/usr/bin/env bash
# Builds the reference program and the release build, and runs the shell
# benchmarks by hand:
#   bench/run.sh [build folder] [runs]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/test}"
runs="${2:-9}"
# Chromium is a reference of the benchmarks only, and curl is what they fetch
# with; the tests need neither.
missing=()
[ -x /usr/lib/chromium/chromium ] || missing+=(chromium)
command -v curl >/dev/null || missing+=(curl)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --build "$build" --target velmora bare_webview transfer_strategies load_watch
# The release build is measured started directly, as a user starts it.
"$repo/scripts/build.sh" release velmora
node "$repo/bench/shell_bench.mjs" "$build/velmora" "$build/bench/bare_webview" "$runs" "$repo/build/release/velmora"
node "$repo/bench/commands_bench.mjs" "$build/velmora" "$build/bench/bare_webview" "$runs"
node "$repo/bench/cache_files_bench.mjs" "$build/velmora"
node "$repo/bench/downloads_bench.mjs" "$build/velmora"
node "$repo/bench/transfers_bench.mjs" "$build/velmora" "$build/bench/transfer_strategies" "$runs"
node "$repo/bench/player_bench.mjs" "$build/velmora" "$runs"
