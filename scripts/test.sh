#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the test flavour, and runs
# every test stage: type check, lint, front-end tests, native unit tests, the
# cross-process tests, and the sanitizer and fuzzing runs. A failing stage
# does not stop the others; the run fails at the end if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
stages=(typecheck lint vitest native e2e sanitize)

stage_typecheck() { (cd frontend && npx --no-install tsc --noEmit); }
# The merge base with the main branch, where there is one.
main_base() {
  local ref
  for ref in origin/main main; do
    git rev-parse -q --verify "$ref^{commit}" >/dev/null 2>&1 && git merge-base HEAD "$ref" && return 0
  done
  return 1
}
# Fault rules only: ESLint's hook and promise rules over the front end and the
# bridge's page script, and clang-format over the C++ lines changed since the
# branch left main (on main itself, the uncommitted ones).
stage_lint() {
  local status=0 base
  frontend/node_modules/.bin/eslint --config frontend/eslint.config.js frontend/src shell/bridge/bridge.js || status=1
  if base="$(main_base)"; then
    echo "clang-format on the C++ lines changed since $(git rev-parse --short "$base"):"
    local out
    out="$(git clang-format --binary clang-format --extensions c,h,cpp --diff "$base")" || status=1
    printf '%s\n' "$out"
    # Debian 12's git-clang-format exits with 0 even when it prints changes.
    if grep -q '^diff --git' <<<"$out"; then
      echo "to format them: git clang-format --extensions c,h,cpp $base"
      status=1
    fi
  else
    echo "no main branch to compare with: clang-format has no changed lines to check"
  fi
  return "$status"
}
stage_vitest() { (cd frontend && npx --no-install vitest run); }
stage_native() { ctest --test-dir build/test -LE '^e2e$' --output-on-failure -j "$(nproc)"; }
# The e2e files are timing-sensitive and take turns on the stand-in's fixed
# ports: two run at once.
# A window test that fails once runs again, alone, so one lost race on a
# loaded machine does not hide the rest; its first failure stays in the log.
stage_e2e() {
  ctest --test-dir build/test -L '^e2e$' --output-on-failure -j 2 && return 0
  echo "=== e2e: the files that failed, once more, one at a time"
  ctest --test-dir build/test -L '^e2e$' --rerun-failed --output-on-failure -j 1
}
# The native tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for a bounded time on its seed corpus.
stage_sanitize() { ./scripts/sanitize.sh; }

results=()
failed=0
# The build ran before the private network was entered: its line comes first.
if [ -n "${VELMORA_BUILD_RESULT:-}" ]; then
  results+=("$VELMORA_BUILD_RESULT")
elif [ -n "${VELMORA_NO_BUILD:-}" ]; then
  results+=("FAILED  build")
fi
[ -n "${VELMORA_NO_BUILD:-}" ] && failed=1
# Stages that need the built program, skipped when the build failed.
needs_build=(native e2e)

run_stage() {
  local name="$1" start=$SECONDS status
  if [ -n "${VELMORA_NO_BUILD:-}" ] && [[ " ${needs_build[*]} " == *" $name "* ]]; then
    results+=("SKIPPED $name (the build failed)")
    failed=1
    return
  fi
  echo "=== stage $name"
  "stage_$name"
  status=$?
  if [ "$status" -eq 0 ]; then
    results+=("passed  $name ($((SECONDS - start)) s)")
  else
    results+=("FAILED  $name ($((SECONDS - start)) s, exit $status)")
    failed=1
  fi
  echo "=== stage $name: $([ "$status" -eq 0 ] && echo passed || echo FAILED)"
}

run_stages() {
  local name
  for name in "${stages[@]}"; do
    run_stage "$name"
  done
  echo "=== summary"
  printf '%s\n' "${results[@]}"
  exit "$failed"
}

# The cross-process tests bind the stand-in's fixed loopback ports and take
# their locks in /tmp. Where the machine allows it, the tests get a network
# and a /tmp of their own, so runs from several checkouts never wait on each
# other nor meet a program the user has running.
if [ "${1:-}" = "--inside" ]; then
  ip link set lo up || exit 1
  mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
  run_stages
fi

# The build needs the network (npm), so it runs outside the private network.
echo "=== stage build"
build_start=$SECONDS
./scripts/build.sh test
build_status=$?
if [ "$build_status" -eq 0 ]; then
  export VELMORA_BUILD_RESULT="passed  build ($((SECONDS - build_start)) s)"
  echo "=== stage build: passed"
else
  export VELMORA_BUILD_RESULT="FAILED  build ($((SECONDS - build_start)) s, exit $build_status)"
  echo "=== stage build: FAILED"
  export VELMORA_NO_BUILD=1
fi
if [ "$(id -u)" -eq 0 ] && unshare --net --mount --propagation private true 2>/dev/null; then
  exec unshare --net --mount --propagation private "$0" --inside
fi
run_stages
