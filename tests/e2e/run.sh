#!/usr/bin/env bash
# Runs the cross-process tests against a built program:
#   VELMORA_BIN=build/test/velmora tests/e2e/run.sh [extra node --test options]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export VELMORA_BIN="${VELMORA_BIN:-$here/../../build/test/velmora}"
if [ ! -x "$VELMORA_BIN" ]; then
  echo "no program at $VELMORA_BIN (set VELMORA_BIN)" >&2
  exit 1
fi
# Each file runs on its own display; two at a time keeps timing-sensitive
# pointer tests away from a starved machine.
exec node --test --test-reporter="$here/../reporter.mjs" --test-concurrency=2 "$@" "$here"/*.test.mjs
