#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds the program alone, and starts it.
#   scripts/run.sh [argument...]              against the platform's servers
#   scripts/run.sh --stand-in [argument...]   the test build against the loopback stand-in
# The stand-in run keeps its data, state, cache and runtime folders in
# build/stand-in-profile/, so it never meets the real profile, its sign-in or a
# running real client.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--stand-in" ]; then
  ./scripts/build.sh release velmora
  exec ./build/release/velmora "$@"
fi
shift
./scripts/build.sh test velmora

profile="$PWD/build/stand-in-profile"
identifier="$(node -p 'require("./config/app.json").identifier')"
mkdir -p "$profile/data" "$profile/state" "$profile/cache"
mkdir -p -m 0700 "$profile/runtime"
chmod 0700 "$profile/runtime"
# The desktop's own sockets (display, sound, session bus, Discord) stay in
# reach through links; the real client's hand-off socket does not.
find "$profile/runtime" -maxdepth 1 -type l -delete
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
  for entry in "$XDG_RUNTIME_DIR"/*; do
    name="${entry##*/}"
    [ -e "$entry" ] || continue
    case "$name" in "$identifier"*) continue ;; esac
    ln -s "$entry" "$profile/runtime/$name"
  done
fi

run_program() {
  XDG_DATA_HOME="$profile/data" XDG_STATE_HOME="$profile/state" XDG_CACHE_HOME="$profile/cache" \
    XDG_RUNTIME_DIR="$profile/runtime" ./build/test/velmora "$@"
}

# One stand-in run at a time: a second one hands its arguments (a link) to
# the running program, as a second start of the program does, and leaves
# the running stand-in and its log alone.
exec 9>"$profile/run.lock"
if ! flock -n 9; then
  echo "a stand-in run is going already; its program gets the arguments" >&2
  exec 9>&-
  run_program "$@"
  exit
fi

log="$profile/stand-in.log"
node tests/standin/server.mjs >"$log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null' EXIT
# Up once it says so; a stand-in that exits (its ports taken) or stays silent is reported.
deadline=$((SECONDS + 30))
until grep -q '^stand-in up' "$log"; do
  if ! kill -0 "$standin" 2>/dev/null; then
    echo "the stand-in did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "the stand-in did not answer within 30 s; its output is in $log" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$log"
run_program "$@"
