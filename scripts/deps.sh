#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt skips what is already there.
set -euo pipefail

# The front end's tools (Vite, Vitest, jsdom) need Node.js 20.19 or later, which
# Debian 12 does not ship (it has 18); it is not taken from apt here.
node_ok() {
  local major minor
  IFS=. read -r major minor _ <<<"${1#v}"
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  (( (major == 20 && minor >= 19) || (major == 22 && minor >= 13) || major >= 24 ))
}
node_version="$(node --version 2>/dev/null || true)"
if ! node_ok "$node_version" || ! command -v npm >/dev/null; then
  if [ -z "$node_version" ]; then found="no Node.js"; else found="Node.js $node_version"; fi
  command -v npm >/dev/null || found="$found, no npm"
  cat >&2 <<EOM
velmora needs Node.js 20.19 or later (20.19+, 22.13+ or 24+) with npm; found $found.
Debian 12 ships Node.js 18, which is too old. Install a newer one, for example:
  - Debian 13 or later:  sudo apt-get install nodejs npm
  - Debian 12: the nodejs package of NodeSource (https://github.com/nodesource/distributions)
    or a release from https://nodejs.org/en/download (nvm works too)
Then run this command again.
EOM
  exit 1
fi

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsodium-dev libbrotli-dev libarchive-dev
  libgtest-dev libgmock-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  xvfb xauth openbox xcompmgr picom webkit2gtk-driver minisign openssl xdotool x11-utils xclip xdg-utils desktop-file-utils
  ffmpeg fonts-dejavu-core ca-certificates python3 python3-gi gir1.2-gtk-3.0 iproute2 python3-fonttools python3-brotli
  clang libclang-rt-14-dev llvm clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
