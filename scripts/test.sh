#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the test flavour, and runs
# every test: native unit tests, front-end tests and the cross-process tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh test
(cd frontend && npx --no-install vitest run)
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
