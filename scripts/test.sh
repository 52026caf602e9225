#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   scripts/test.sh              normal build (what CI runs)
#   scripts/test.sh --sanitize   Debug build with AddressSanitizer and UBSan
#   scripts/test.sh --tsan       ThreadSanitizer build: the threaded core's tests and the
#                                console's end-to-end tests (limits, publishing, sequences,
#                                the window); any race reported fails
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$@"
export QT_QPA_PLATFORM=offscreen
# Serial tests never touch the machine's real ports: Com1/Com2 are pseudo-terminals.
unset BRENVIK_COM1 BRENVIK_COM2
cd "$BUILD_DIR"
if [ "$SANITIZE" -eq 2 ]; then
  # The line side, the port, the monitor and recorder, the limits, the
  # publisher, the bench core, the runner and its hand-offs; then the whole
  # console end to end, tripping on the simulator's faults, publishing,
  # running sequences, and its window.
  core='line_test|handoff_test|monitor_test|safety_test|publish_test|bench_test|runner_test|sequences_test'
  console='safety_console_test|publish_console_test|sequences_console_test|ui_test'
  ctest --output-on-failure -j 2 --timeout 900 -L "^(${core}|${console})\$"
else
  ctest --output-on-failure -j 2 --timeout 300
fi
