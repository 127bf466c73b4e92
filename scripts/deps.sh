#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsodium-dev libbrotli-dev libarchive-dev
  libgtest-dev libgmock-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  xvfb xauth openbox xcompmgr picom webkit2gtk-driver minisign openssl xdotool x11-utils xclip
  ffmpeg fonts-dejavu-core ca-certificates python3 python3-gi gir1.2-gtk-3.0 iproute2 python3-fonttools python3-brotli
  clang libclang-rt-14-dev llvm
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
