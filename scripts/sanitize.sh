#!/usr/bin/env bash
# Builds the native unit tests and the fuzz targets with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in build/sanitize, runs the
# unit tests there, then each fuzz target for a bounded time on its seed
# corpus (tests/fuzz/corpus/<name>). Any finding fails the run.
#   VELMORA_FUZZ_SECONDS  seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${VELMORA_FUZZ_SECONDS:-20}"
build=build/sanitize

./scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ=ON -DVELMORA_BUILD_FRONTEND=ON \
  -DVELMORA_TEST_BUILD=ON -DVELMORA_SETTINGS="$PWD/tests/settings.test.json" >/dev/null
cmake --build "$build"

# GTK and GLib keep caches for the whole process; leaks are not looked for.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
ctest --test-dir "$build" -LE '^(e2e|standin)$' --output-on-failure -j "$(nproc)"

inputs=0
for target in "$build"/fuzz/fuzz_*; do
  name="${target##*/fuzz_}"
  seeds="tests/fuzz/corpus/$name"
  work="$(mktemp -d)"
  # New inputs go to the scratch folder; the committed seeds stay as they are.
  log="$work/log"
  # The JSON readers get room for texts nested far past their bound (the deep
  # seeds hold 100,000 levels, about 200 kB).
  case "$name" in
    bridge|command_args|discord_frame|manifest) max_len=524288 ;;
    *) max_len=65536 ;;
  esac
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -artifact_prefix="$work/" -print_final_stats=1 "$work" "$seeds" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz target $name found a failure; the input is kept in $work" >&2
    exit 1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  inputs=$((inputs + ${runs:-0}))
  echo "fuzz $name: ${runs:-0} inputs in ${seconds}s, nothing found"
  rm -rf "$work"
done
echo "fuzz: $inputs inputs tried in all, nothing found"
