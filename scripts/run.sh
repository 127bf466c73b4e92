#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and starts the program.
#   scripts/run.sh              the program against the platform's servers
#   scripts/run.sh --stand-in   the test build against the loopback stand-in
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--stand-in" ]; then
  ./scripts/build.sh test
  node tests/standin/server.mjs &
  standin=$!
  trap 'kill $standin 2>/dev/null' EXIT
  sleep 1
  ./build/test/velmora
else
  ./scripts/build.sh release
  exec ./build/release/velmora "$@"
fi
