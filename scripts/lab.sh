#!/usr/bin/env bash
# A lab on one machine: a local mosquitto broker on a loopback port, N
# simulated controllers and N headless consoles publishing as bench-1..N.
#   scripts/lab.sh N                 until Ctrl+C; prints how to watch them
#   scripts/lab.sh N --seconds S     S seconds, then the figures: the broker's
#                                    messages delivered a second and each
#                                    console's processor time
# Builds first (through setup.sh) when needed.
set -euo pipefail
N=${1:-3}
SECONDS_TO_RUN=0
[ "${2:-}" = "--seconds" ] && SECONDS_TO_RUN=${3:?--seconds needs a number}
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -ge 1 ] || { echo "usage: scripts/lab.sh N [--seconds S]" >&2; exit 2; }
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -x "$ROOT/build/console/ui/brenvik" ] || [ ! -x "$ROOT/build/simulator/brenvik-sim" ]; then
  source "$ROOT/scripts/setup.sh"
fi
BUILD="$ROOT/build"
WORK=$(mktemp -d /tmp/brenvik-lab-XXXXXX)
chmod 755 "$WORK"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
source "$ROOT/scripts/processes.sh"
with_cleanup "$WORK" INT TERM

printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nsys_interval 5\n' "$PORT" > "$WORK/mosquitto.conf"
mosquitto -c "$WORK/mosquitto.conf" > "$WORK/broker.log" 2>&1 &
BROKER=$!
PIDS+=("$BROKER")
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.05; done

CONSOLES=()
for i in $(seq "$N"); do
  "$BUILD/simulator/brenvik-sim" --link "$WORK/bench-$i" --stream > /dev/null 2> "$WORK/sim-$i.log" &
  PIDS+=("$!")
done
for i in $(seq "$N"); do
  for _ in $(seq 100); do [ -e "$WORK/bench-$i" ] && break; sleep 0.05; done
  env -u DISPLAY QT_QPA_PLATFORM=offscreen "$BUILD/console/ui/brenvik" --headless --open "$WORK/bench-$i" \
      --publish "mqtt://127.0.0.1:$PORT/labo" --bench "bench-$i" > /dev/null 2> "$WORK/console-$i.log" &
  PIDS+=("$!")
  CONSOLES+=("$!")
done
echo "broker on 127.0.0.1:$PORT, $N benches publishing under labo/bench-1..$N"
echo "watch them:  mosquitto_sub -h 127.0.0.1 -p $PORT -t 'labo/#' -v"

if [ "$SECONDS_TO_RUN" = 0 ]; then
  wait "$BROKER"
  exit 0
fi
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
declare -A START
for p in "${CONSOLES[@]}" "$BROKER"; do START[$p]=$(ticks "$p"); done
sleep 2
# A dashboard subscribed to everything: what the broker delivers to it.
T0=$(date +%s.%N)
DELIVERED=$(timeout "$SECONDS_TO_RUN" mosquitto_sub -h 127.0.0.1 -p "$PORT" -t 'labo/#' | wc -l || true)
T1=$(date +%s.%N)
HZ=$(getconf CLK_TCK)
ELAPSED=$(python3 -c "print($T1 - $T0 + 2)")
echo "broker: $(python3 -c "print(round($DELIVERED / ($T1 - $T0), 1))") messages a second delivered to a dashboard subscribed to labo/#"
echo "broker processor time: $(python3 -c "print(round(100 * ($(ticks "$BROKER") - ${START[$BROKER]}) / $HZ / $ELAPSED, 2))") % of a core"
for p in "${CONSOLES[@]}"; do
  python3 -c "print(round(100 * ($(ticks "$p") - ${START[$p]}) / $HZ / $ELAPSED, 2))"
done | sort -n | awk '{a[NR]=$1; s+=$1} END {printf "consoles: %d, processor time per console: median %.2f %%, max %.2f %%, total %.2f %% of a core\n", NR, a[int((NR+1)/2)], a[NR], s}'
