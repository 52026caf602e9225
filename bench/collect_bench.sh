#!/usr/bin/env bash
# brenvik-collect into PostgreSQL: records a second, from a broker holding
# N records (QoS 1, from a bench that published them while the collector was
# away) to all of them in the database, and with the collector running while
# they are published. A PostgreSQL server of its own (pg_virtualenv) and a
# mosquitto on a free loopback port.
#
#   bench/collect_bench.sh [BUILD] [N]
set -eu
BUILD=${1:-build}; N=${2:-5000}
BUILD=$(cd "$BUILD" && pwd)
exec env -u LC_ALL -u LC_NUMERIC -u LC_CTYPE LANG=C.UTF-8 pg_virtualenv bash -s "$BUILD" "$N" <<'INNER'
set -eu
BUILD=$1; N=$2
WORK=$(mktemp -d); trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$WORK"' EXIT
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\nuser root\n' "$PORT" > "$WORK/m.conf"
mosquitto -c "$WORK/m.conf" > /dev/null 2>&1 &
sleep 0.5
URL="postgresql://$PGUSER@$PGHOST:$PGPORT/$PGDATABASE"
collect() { "$BUILD/console/library/brenvik-collect" --broker "mqtt://127.0.0.1:$PORT/labo" --library "$URL" --client-id bench --spool "$WORK/spool.sqlite" 2> "$WORK/collect.err" & }
publish() {  # N records from three benches, as fast as the broker takes them
  /usr/bin/python3 - "$PORT" "$N" "$1" <<'PY'
import json, sys, uuid, paho.mqtt.client as mqtt
port, n, tag = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
c = mqtt.Client(client_id="bench-" + tag, clean_session=True)
c.max_inflight_messages_set(100)
c.connect("127.0.0.1", port); c.loop_start()
record = {"format": "brenvik-results/2", "attempt": 1, "part": "M-200", "firmware": "1.4.2", "operator": "Anne",
          "script": "recette.js", "script_sha256": None, "port": "/dev/ttyUSB0", "start": "2026-12-17T10:00:00.000Z",
          "end": "2026-12-17T10:00:25.000Z", "outcome": "passed", "end_text": "terminée", "trip": None, "checks": 20,
          "checks_inside": 20, "points": [], "limits": [], "events": [],
          "measurements": [{"name": f"m{k:02d}", "quantity": "battery_current", "unit": "A", "mean": 10.0 + k, "min": 9.0,
                            "max": 11.0, "std": 0.5, "n": 80, "t0": k, "t1": k + 1, "low": 0, "high": 50,
                            "checked": True, "pass": True} for k in range(20)]}
infos = []
for i in range(n):
    record.update(run_id=str(uuid.uuid4()), serial=f"SN-{i:05d}", bench=f"banc-{i % 3 + 1}")
    infos.append(c.publish(f"labo/banc-{i % 3 + 1}/results", json.dumps(record), qos=1))
for info in infos: info.wait_for_publish()
c.loop_stop()
PY
}
# Asked four times a second, by libpq's own client (not the wrapper), so that
# the asking costs the machine next to nothing.
PSQL=$(ls /usr/lib/postgresql/*/bin/psql | tail -n1)
count() { "$PSQL" -Atc "SELECT COUNT(*) FROM runs" 2>/dev/null || echo 0; }
wait_for() { while [ "$(count)" -lt "$1" ]; do sleep 0.25; done; }
# The collector's session first, then away while the records are published.
collect; P=$!; sleep 1; kill $P; wait $P 2>/dev/null || true
publish a
# Processor time (user + system, in clock ticks) of the collector and of
# every PostgreSQL process, per record.
ticks() { awk '{ s += $14 + $15 } END { print s + 0 }' $(for p in "$@"; do echo "/proc/$p/stat"; done) 2>/dev/null || echo 0; }
pg() { pgrep -x postgres | tr '\n' ' '; }
S0=$(ticks $(pg))
T0=$(date +%s.%N); collect; P=$!; wait_for "$N"; T1=$(date +%s.%N)
S1=$(ticks $(pg)); C1=$(ticks $P); HZ=$(getconf CLK_TCK)
echo "backlog of $N records (20 measurements each) into PostgreSQL: $(echo "$N / ($T1 - $T0)" | bc) records a second"
echo "  processor time a record: collector $(echo "scale=2; 1000 * $C1 / $HZ / $N" | bc) ms, PostgreSQL $(echo "scale=2; 1000 * ($S1 - $S0) / $HZ / $N" | bc) ms"
T0=$(date +%s.%N); publish b; wait_for $((2 * N)); T1=$(date +%s.%N)
echo "$N records published while it runs: $(echo "$N / ($T1 - $T0)" | bc) records a second"
kill $P; wait $P 2>/dev/null || true
grep -v NOTICE "$WORK/collect.err" | tail -2
INNER
