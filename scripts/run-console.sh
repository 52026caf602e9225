#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated motor controller and
# runs the console with COM1 mapped to it.
# With no display it runs under Xvfb, acts as an operator would (xdotool
# clicks: Port COM > COM1, the communication button, voltage mode, the voltage
# slider, the phase advance, F2 for the trend plots), lets the instruments move
# and writes screenshots of the console and of the trend plots, whose paths it
# prints.
#   scripts/run-console.sh [--screenshot FILE] [--seconds N]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHOT="$ROOT/docs/console.png"
TRENDS_SHOT="$ROOT/docs/trends.png"
SECONDS_TO_RUN=6
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) SHOT="$2"; TRENDS_SHOT="$(dirname "$2")/trends.png"; shift 2 ;;
    --seconds) SECONDS_TO_RUN="$2"; shift 2 ;;
    *) echo "usage: $0 [--screenshot FILE] [--seconds N]" >&2; exit 2 ;;
  esac
done
source "$ROOT/scripts/setup.sh"

RUN_DIR="$(mktemp -d)"
WORK_DIR="$RUN_DIR"
source "$ROOT/scripts/operator.sh"
with_cleanup "$RUN_DIR"

"$BUILD_DIR/simulator/brenvik-sim" --link "$RUN_DIR/com1" 2> "$RUN_DIR/sim.log" > "$RUN_DIR/sim.out" &
PIDS+=($!)
for _ in $(seq 50); do [ -e "$RUN_DIR/com1" ] && break; sleep 0.1; done
export BRENVIK_COM1="$RUN_DIR/com1"
echo "Simulated controller on $(head -n1 "$RUN_DIR/sim.out") (COM1 -> $BRENVIK_COM1)"

if [ -n "${DISPLAY:-}" ] && [ -z "${BRENVIK_HEADLESS:-}" ]; then
  "$BUILD_DIR/console/ui/brenvik"
  exit 0
fi

# No display: a virtual one, and the operator's clicks done by xdotool.
start_xvfb "$RUN_DIR/xvfb.log"
"$BUILD_DIR/console/ui/brenvik" > "$RUN_DIR/console.log" 2>&1 &
PIDS+=($!)
find_console_window || { echo "the console window did not appear" >&2; cat "$RUN_DIR/console.log" >&2; exit 1; }
click 30 $(( MENU / 2 ))                        # "Port COM"
xdotool key Down Return; sleep 0.3              # "COM1"
click 100 $(( MENU + 16 ))                      # Com_ON_OFF: link on
click 38 $(( MENU + 32 + 56 + 12 ))             # LedButton_T: voltage mode
drag 31 $(( MENU + 32 + 80 + 280 )) 31 $(( MENU + 32 + 80 + 120 ))   # Consigne_T up to ~25 V
drag $(( 392 + 208 + 96 )) $(( MENU + 480 + 12 )) $(( 392 + 208 + 150 )) $(( MENU + 480 + 12 ))  # advance
sleep "$SECONDS_TO_RUN"
drag 31 $(( MENU + 32 + 80 + 120 )) 31 $(( MENU + 32 + 80 + 200 ))   # Consigne_T down: the motor slows
drag $(( 392 + 208 + 150 )) $(( MENU + 480 + 12 )) $(( 392 + 208 + 60 )) $(( MENU + 480 + 12 ))  # advance back
sleep 3
mkdir -p "$(dirname "$SHOT")"
import -window "$WID" "$SHOT"
echo "Screenshot: $SHOT"
# The trend plots hold the whole run, whenever they are opened.
xdotool key F2                                  # "Affichage" > "Courbes"
TWID=""
for _ in $(seq 50); do
  TWID=$(xdotool search --name "Courbes" 2>/dev/null | head -n1 || true)
  [ -n "$TWID" ] && break
  sleep 0.1
done
if [ -n "$TWID" ]; then
  sleep 1.5
  import -window "$TWID" "$TRENDS_SHOT"
  echo "Trend plots: $TRENDS_SHOT"
fi
echo "Commands the controller received:"
sed -n 's/^brenvik-sim: rx /  /p' "$RUN_DIR/sim.log"
