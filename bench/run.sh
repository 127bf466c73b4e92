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
# One benchmark's failure is printed and the others still run; the script
# fails at the end if any did.
failed=()
bench() {
  local name="$1"
  shift
  local rc=0
  node "$repo/bench/$name" "$@" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "bench/$name FAILED (exit $rc); the other benchmarks go on" >&2
    failed+=("$name")
  fi
}
bench shell_bench.mjs "$build/velmora" "$build/bench/bare_webview" "$runs" "$repo/build/release/velmora"
# The frames right after the window is mapped, in each theme (PNGs kept).
bench first_frames_bench.mjs "$build/velmora" "$build/bench/first-frames"
bench commands_bench.mjs "$build/velmora" "$build/bench/bare_webview" "$runs"
bench cache_files_bench.mjs "$build/velmora"
# The reference: the build of the main checkout, when there is one.
[ -x "${BENCH_REFERENCE:-}" ] && bench large_transfer_bench.mjs "$build/velmora" "$BENCH_REFERENCE" 3
VELMORA_BIN="$build/velmora" bench pages_bench.mjs "$build/velmora" "$runs"
# The same switches with a viewer's history in the cache folder.
for profile in "1,000 titles" "near-bound folder"; do
  PAGES_PROFILE="$profile" VELMORA_BIN="$build/velmora" bench pages_bench.mjs "$build/velmora" "$runs"
done
# Titles opened from their cards, complete, with and without a 40 ms round trip to the API.
VELMORA_BIN="$build/velmora" bench title_visit_bench.mjs "$build/velmora" 6 2
# Frames and memory of title visits against the size of the history.
VELMORA_BIN="$build/velmora" bench history_bench.mjs "$build/velmora" 3
bench downloads_bench.mjs "$build/velmora" 3
bench transfers_bench.mjs "$build/velmora" "$build/bench/transfer_strategies" "$runs"
bench player_bench.mjs "$build/velmora" "$runs"
# The same with 720p and 1080p pictures (the stand-in makes them with ffmpeg).
for size in 1280x720 1920x1080; do
  echo "player at $size:"
  VELMORA_STREAM_SIZE="$size" bench player_bench.mjs "$build/velmora" "$runs"
done
# What a closed player leaves in the web process, visit after visit.
bench player_visits_bench.mjs "$build/velmora"
# Memory over a long run of pages and playing (30 minutes a side unless
# SOAK_MINUTES says otherwise).
bench soak_bench.mjs "$build/velmora" "${SOAK_MINUTES:-30}"
# Mixed use (pages, episodes, downloads, themes, then a web process restart)
# for 30 minutes unless MIXED_MINUTES says otherwise.
bench mixed_use_bench.mjs "$build/velmora" "${MIXED_MINUTES:-30}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
