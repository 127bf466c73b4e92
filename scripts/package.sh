#!/usr/bin/env bash
# Builds one signed update package from a release build, with the manifest
# the updater reads:
#   scripts/package.sh --key SECRET_KEY_FILE --url PACKAGE_ADDRESS --out FOLDER
#                      [--build FOLDER (build/release)] [--version VERSION]
# FOLDER gets velmora-<version>-linux-x86_64 (the installer, carrying the
# program, its icons and its desktop entry), its .minisig and manifest.json.
# --version builds the program as that version first; only the context and
# the link follow. The key is minisign's (minisign -G); one with a password
# asks for it.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() {
  echo "package.sh: $*" >&2
  exit 1
}

key="" url="" out="" build="build/release" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key | --url | --out | --build | --version)
      [ $# -ge 2 ] || usage
      declare "${1#--}=$2"
      shift 2
      ;;
    *) usage ;;
  esac
done
[ -n "$key" ] && [ -n "$url" ] && [ -n "$out" ] || usage
[ -f "$key" ] || die "no secret key at $key"
command -v minisign >/dev/null || die "minisign is not installed (apt-get install minisign)"
[ -f "$build/CMakeCache.txt" ] || die "no build in $build: run ./scripts/build.sh release first"

if [ -n "$version" ]; then
  cmake "$build" -DVELMORA_VERSION="$version" >/dev/null
fi
cmake --build "$build" --target velmora velmora-installer make_package >/dev/null
version="$(cat "$build/version.txt")"
name="velmora-$version-linux-x86_64"
mkdir -p "$out"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# The test build keeps its debug info in its programs; a package never carries it.
objcopy --strip-debug "$build/velmora" "$stage/velmora"
objcopy --strip-debug "$build/velmora-installer" "$stage/velmora-installer"
files=(755:bin/velmora="$stage/velmora" 644:share/applications/velmora.desktop=icons/velmora.desktop)
for icon in 32x32.png:32x32 128x128.png:128x128 128x128@2x.png:256x256 icon.png:512x512; do
  files+=("644:share/icons/hicolor/${icon#*:}/apps/velmora.png=icons/${icon%%:*}")
done
"$build/make_package" package "$out/$name" "$stage/velmora-installer" "${files[@]}"

# The comments are fixed, so the same package gets the same signature.
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -c "velmora $version update package" -t "velmora $version linux-x86_64"

# The publication time is the commit's, unless SOURCE_DATE_EPOCH says otherwise.
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
pub_date="$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
"$build/make_package" manifest "$out/manifest.json" "$version" "$pub_date" "$url" "$out/$name.minisig"

echo "$out/$name: $(stat -c %s "$out/$name") bytes, version $version"
echo "$out/$name.minisig"
echo "$out/manifest.json: upload beside the package's address $url"
