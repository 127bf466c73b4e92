#!/usr/bin/env bash
# Installs what the build needs and builds one flavour of the program.
#   scripts/build.sh release   -> build/release/velmora (the real hosts)
#   scripts/build.sh test      -> build/test/velmora (loopback stand-in, test keys)
#   scripts/build.sh release velmora   the program alone, without the test binaries
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
build_args=()
for target in "${@:2}"; do build_args+=(--target "$target"); done

./scripts/deps.sh
for dir in frontend tests tests/standin; do
  if [ -f "$dir/package.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      # --loglevel=error alone lets npm's new-version notice through.
      (cd "$dir" && npm_config_update_notifier=false npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done

case "$flavour" in
  release) extra=(-DVELMORA_TEST_BUILD=OFF -DVELMORA_SETTINGS="$PWD/config/settings.json") ;;
  test) extra=(-DVELMORA_TEST_BUILD=ON -DVELMORA_SETTINGS="$PWD/tests/settings.test.json") ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "build/$flavour" "${build_args[@]}"
