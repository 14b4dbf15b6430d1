#!/usr/bin/env bash
# Installs what Tunebasket needs to build, test and run on Debian 12.
# Idempotent and quiet: when every package is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3 nodejs
  qt6-base-dev qt6-webengine-dev qt6-translations-l10n libqt6sql6-sqlite libqt6svg6 dbus-daemon
  libcurl4-openssl-dev libicu-dev libpcre2-dev libtag1-dev python3-mutagen
  gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base gstreamer1.0-plugins-good libimage-exiftool-perl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth libxcb1-dev fonts-wqy-microhei nginx-light
  dpkg-dev file lintian appstream desktop-file-utils man-db
)
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >/dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
