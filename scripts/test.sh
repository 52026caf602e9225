#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   scripts/test.sh              normal build (what CI runs)
#   scripts/test.sh --sanitize   Debug build with AddressSanitizer and UBSan
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$@"
export QT_QPA_PLATFORM=offscreen
# Serial tests never touch the machine's real ports: Com1/Com2 are pseudo-terminals.
unset BRENVIK_COM1 BRENVIK_COM2
cd "$BUILD_DIR"
ctest --output-on-failure -j 2 --timeout 300
