#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package of the four
# programs, their desktop entries and icons; prints the package's path.
#   scripts/package.sh
#   sudo apt install ./build/brenvik_*.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$BUILD_DIR"
cpack --config CPackConfig.cmake > cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
ls -1 "$BUILD_DIR"/brenvik_*.deb | tail -n 1
