#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the test flavour, and runs
# every test: native unit tests, front-end tests, the cross-process tests,
# and the sanitizer and fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh test
(cd frontend && npx --no-install vitest run)
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
# The native tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for a bounded time on its seed corpus.
./scripts/sanitize.sh
