#!/usr/bin/env bash
# The console's cost on a real X server (Xvfb): the simulator at 80 frames a
# second, the console at rest (link on, no setpoint), in motion (voltage
# mode, the setpoint near a third of the slide), in motion with the trend
# plots open (F2, a 1 min span), SECONDS each (default 60); then a second
# console, plots closed, against a simulator flooding the line (its full rate,
# 768 frames a second, stray bytes before every third frame).
# Prints the console's and the X server's processor time per second (median
# and 90th percentile, from /proc) and, per widget, paint events and pixels
# painted a second (the console's own counters, $BRENVIK_PAINT_STATS).
#   bench/console_xvfb_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD=${1:-$ROOT/build}
SECS=${2:-60}
command -v Xvfb > /dev/null || { echo "Xvfb is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
RUN=$(mktemp -d)
WORK_DIR="$RUN"
source "$ROOT/scripts/operator.sh"
with_cleanup "$RUN"
start_xvfb "$RUN/xvfb.log"
XVFB=$XVFB_PID
"$BUILD/simulator/brenvik-sim" --link "$RUN/com1" > /dev/null 2> "$RUN/sim.log" &
SIM=$!
PIDS+=("$SIM")
for _ in $(seq 50); do [ -e "$RUN/com1" ] && break; sleep 0.1; done
unset QT_QPA_PLATFORM
BRENVIK_PAINT_STATS="$RUN/paints" "$BUILD/console/ui/brenvik" --com1 "$RUN/com1" --open com1 > "$RUN/console.log" 2>&1 &
CONSOLE=$!
PIDS+=("$CONSOLE")
find_console_window || { echo "the console window did not appear" >&2; exit 1; }
HZ=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Per-second processor time of the console and the X server over SECS
# seconds, then the paint counters' increase over the same time.
measure() {
  local name=$1
  cp "$RUN/paints" "$RUN/paints.before" 2>/dev/null || : > "$RUN/paints.before"
  local c0 x0 c1 x1
  : > "$RUN/samples"
  c0=$(ticks "$CONSOLE"); x0=$(ticks "$XVFB")
  local n=0
  cp "$RUN/paints" "$RUN/snap.0" 2>/dev/null || : > "$RUN/snap.0"
  for _ in $(seq "$SECS"); do
    sleep 1
    n=$(( n + 1 ))
    c1=$(ticks "$CONSOLE"); x1=$(ticks "$XVFB")
    cp "$RUN/paints" "$RUN/snap.$n" 2>/dev/null || : > "$RUN/snap.$n"
    echo "$(( (c1 - c0) * 100 / HZ )) $(( (x1 - x0) * 100 / HZ )) $n" >> "$RUN/samples"
    c0=$c1; x0=$x1
  done
  # The busiest tenth of the seconds against the quietest half: which widget
  # paints more then.
  sort -n -r -k1 "$RUN/samples" | head -n $(( (SECS + 9) / 10 )) | awk '{print $3}' > "$RUN/busy"
  sort -n -k1 "$RUN/samples" | head -n $(( SECS / 2 )) | awk '{print $3}' > "$RUN/quiet"
  for set in busy quiet; do
    while read -r k; do
      awk -v k="$k" 'NR==FNR {b[$1]=$3; next} {print $1, $3 - b[$1]}' "$RUN/snap.$(( k - 1 ))" "$RUN/snap.$k"
    done < "$RUN/$set" | awk '{s[$1]+=$2; n[$1]++} END {for (w in s) print w, s[w]/n[w]}' | sort -k2 -n -r | head -n 4 |
      awk -v set="$set" '{printf "  %s seconds: %-16s %9.0f pixels/s\n", set, $1, $2}'
  done
  sleep 1.2
  echo "$name ($SECS s): processor time, % of a core a second"
  for col in 1 2; do
    sort -n -k"$col" "$RUN/samples" | awk -v c="$col" -v who="$( [ "$col" = 1 ] && echo console || echo 'X server' )" \
      '{v[NR]=$c} END {printf "  %-9s median %3d   90th percentile %3d\n", who, v[int((NR+1)/2)], v[int(NR*0.9+0.5)]}'
  done
  echo "  per widget: paint events a second, pixels painted a second"
  awk -v secs="$SECS" 'NR==FNR {p[$1]=$2; q[$1]=$3; next}
       {dp=($2-p[$1])/secs; dq=($3-q[$1])/secs; if (dp > 0) printf "    %-22s %7.1f %10.0f\n", $1, dp, dq}' \
      "$RUN/paints.before" "$RUN/paints" | sort -k3 -n -r | head -n 12
}
click 100 $(( MENU + 16 ))   # Com_ON_OFF: the link on, the motor at rest
sleep 2
measure "at rest"
click 38 $(( MENU + 32 + 56 + 12 ))                                  # voltage mode
drag 31 $(( MENU + 32 + 80 + 280 )) 31 $(( MENU + 32 + 80 + 210 ))   # the setpoint near a third
sleep 3
measure "in motion"
xdotool key --window "$WID" F2   # the trend plots, beside the console
sleep 3
measure "in motion, plots open"
# The flood, with a console of its own that has not opened the plots.
kill "$CONSOLE" "$SIM"
wait "$CONSOLE" "$SIM" 2> /dev/null || true
"$BUILD/simulator/brenvik-sim" --link "$RUN/com2" --rate 768 --garbage-every 3 > /dev/null 2> "$RUN/sim2.log" &
SIM=$!
PIDS+=("$SIM")
for _ in $(seq 50); do [ -e "$RUN/com2" ] && break; sleep 0.1; done
BRENVIK_PAINT_STATS="$RUN/paints" "$BUILD/console/ui/brenvik" --com1 "$RUN/com2" --open com1 > "$RUN/console2.log" 2>&1 &
CONSOLE=$!
PIDS+=("$CONSOLE")
find_console_window || { echo "the second console window did not appear" >&2; exit 1; }
click 100 $(( MENU + 16 ))   # the link on: the flood streams
sleep 2
measure "a flood of garbage and frames, plots closed"
