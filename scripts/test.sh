#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the test flavour, and runs
# every test: native unit tests, front-end tests and the cross-process tests.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--inside" ] || ./scripts/build.sh test

run_tests() {
  (cd frontend && npx --no-install vitest run)
  ctest --test-dir build/test --output-on-failure -j "$(nproc)"
}

# The cross-process tests bind the stand-in's fixed loopback ports and take
# their locks in /tmp. Where the machine allows it, the tests get a network
# and a /tmp of their own, so runs from several checkouts never wait on each
# other nor meet a program the user has running.
if [ "${1:-}" = "--inside" ]; then
  ip link set lo up
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  run_tests
elif [ "$(id -u)" -eq 0 ] && unshare --net --mount --propagation private true 2>/dev/null; then
  exec unshare --net --mount --propagation private "$0" --inside
else
  run_tests
fi
