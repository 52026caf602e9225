# Sourced by the scripts that start programs of their own in the background.
# with_cleanup DIR [SIGNAL...]: the processes put in PIDS are killed and DIR
# removed when the script exits (and on each SIGNAL given).
with_cleanup() {
  CLEANUP_DIR=$1
  shift
  PIDS=()
  trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$CLEANUP_DIR"' EXIT "$@"
}
