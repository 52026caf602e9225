#!/usr/bin/env bash
# Installs what is missing (Debian 12 / Ubuntu packages, through sudo when not
# root) and configures and builds the project. Sourced by run-console.sh and
# test.sh; sets BUILD_DIR. Pass --sanitize to build with ASan and UBSan,
# --tsan to build with ThreadSanitizer.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SANITIZE=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) SANITIZE=1 ;;
    --tsan) SANITIZE=2 ;;
  esac
done

PACKAGES=(build-essential cmake pkg-config qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
          qt6-declarative-dev qt6-translations-l10n libmosquitto-dev mosquitto mosquitto-clients openssl ca-certificates
          libgtest-dev googletest xvfb xdotool x11-utils imagemagick dpkg-dev desktop-file-utils
          fonts-liberation fonts-dejavu-core locales python3-pandas python3-matplotlib python3-paho-mqtt
          python3-jsonschema python3-junitparser chromium help2man man-db lintian
          libqt6sql6-sqlite libqt6sql6-psql libsqlite3-dev postgresql systemd)

# Debian 12 and Ubuntu 24.04 call the Qt Serial Port headers qt6-serialport-dev;
# some releases use libqt6serialport6-dev.
if ! apt-cache show qt6-serialport-dev > /dev/null 2>&1 && apt-cache show libqt6serialport6-dev > /dev/null 2>&1; then
  PACKAGES=("${PACKAGES[@]/qt6-serialport-dev/libqt6serialport6-dev}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$SANITIZE" -eq 2 ]; then
  BUILD_DIR="$ROOT/build-tsan"
  CONFIG=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_TSAN=ON)
elif [ "$SANITIZE" -eq 1 ]; then
  BUILD_DIR="$ROOT/build-asan"
  CONFIG=(-DCMAKE_BUILD_TYPE=Debug -DBRENVIK_SANITIZE=ON)
else
  BUILD_DIR="$ROOT/build"
  CONFIG=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S "$ROOT" -B "$BUILD_DIR" "${CONFIG[@]}" > /dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
export BUILD_DIR
