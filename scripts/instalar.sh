#!/usr/bin/env bash
# Installs everything this project needs on a fresh Debian 12 machine.
# Safe to run again: apt only installs what is missing, npm ci only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

PACOTES=(
  build-essential cmake ninja-build g++ pkg-config git
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  libfmt-dev libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev brotli
  libboost-dev libicu-dev ca-certificates openssl curl
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libegl-dev webkit2gtk-driver xvfb xauth x11-utils openbox wmctrl imagemagick
  chromium nodejs
  webp ffmpeg nginx wrk
)

faltando=()
for p in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltando+=("$p")
done
if ((${#faltando[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${faltando[@]}" >/dev/null
fi

if [ -f package-lock.json ]; then
  carimbo=node_modules/.carimbo-lock
  if [ ! -f "$carimbo" ] || ! cmp -s package-lock.json "$carimbo"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$carimbo"
  fi
fi
