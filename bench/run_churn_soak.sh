#!/usr/bin/env bash
# The churn soak: the Server with a full swarm of bots for a long run, while
# every second a few bots leave and come back as new players (the whole join,
# every world item asked for, the catch-up, the spawn) and the others move at
# 33 Hz over the spread scene. Optionally the server's wall clock steps while
# it runs. Not part of CI.
#
#   bench/run_churn_soak.sh [build-dir] [seconds]        (default 600 s)
#
# Environment:
#   QM_SOAK_BOTS=255          bots
#   QM_SOAK_CHURN=4           bots that leave and join again, per second (0: none)
#   QM_SOAK_AREA=3000         side of the square the bots walk in
#   QM_SOAK_RATE=33           records a second per bot
#   QM_SOAK_SERVER_CPUS=9     cores for the server (taskset list)
#   QM_SOAK_BOT_CPUS=10       cores for the bots
#   QM_SOAK_BOT_THREADS=2     threads of the bots
#   QM_SOAK_CLOCK_STEP=120    step the server's wall clock by this many seconds
#                             (libfaketime; installed here when missing): +step
#                             at 1/5 of the run, back at 2/5, -step at 3/5, back
#                             at 4/5. Unset: no steps.
#   QM_SOAK_BOT_SERVICE_MS=0  >0: each bot reads (and acknowledges) only every
#                             so many ms, like a client a round trip away; on the
#                             loopback acknowledgements are back within a
#                             millisecond and a step seldom finds one outstanding
#   QM_BENCH_PORT=27315       the game port; QM_BENCH_KEEP=1 keeps the folder
#
# The world has 400 vehicles, 1500 objects and 300 pickups, so every join
# fetches and catches up on a real world. Printed: the server's resident
# memory at the start (all bots joined), after the first minute and at the
# end (sampled every 10 s into rss.txt), the longest main-loop pass
# (QM_LOOP_STATS=1), delivery, latency percentiles, and the bots whose
# connection ended without them asking (and the server's time-out lines).
# Every address is on the loopback; every program stops by itself.
set -euo pipefail

BUILD=${1:-build}
RUN_SECONDS=${2:-600}
PORT=${QM_BENCH_PORT:-27315}
BOTS_N=${QM_SOAK_BOTS:-255}
CHURN=${QM_SOAK_CHURN:-4}
AREA=${QM_SOAK_AREA:-3000}
RATE=${QM_SOAK_RATE:-33}
SERVER_CPUS=${QM_SOAK_SERVER_CPUS:-9}
BOT_CPUS=${QM_SOAK_BOT_CPUS:-10}
BOT_THREADS=${QM_SOAK_BOT_THREADS:-2}
CLOCK_STEP=${QM_SOAK_CLOCK_STEP:-}
SERVICE_MS=${QM_SOAK_BOT_SERVICE_MS:-0}

SERVER=$BUILD/Server
BOTS=$BUILD/tools/qm_loadbots
for f in "$SERVER" "$BOTS"; do
  [[ -e $f ]] || { echo "missing $f (build first: cmake --build $BUILD)" >&2; exit 1; }
done
SERVER=$(realpath "$SERVER"); BOTS=$(realpath "$BOTS")

FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
if [[ -n $CLOCK_STEP && ! -e $FAKETIME_LIB ]]; then
  echo "installing faketime (benchmark dependency only)"
  apt-get install -y faketime libfaketime > /dev/null
fi

WORK=$(mktemp -d /tmp/qm-churn-soak.XXXXXX)
if [[ -n ${QM_BENCH_KEEP:-} ]]; then echo "soak folder in $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi

wait_for_line() {  # file text timeout-seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    (( SECONDS < deadline )) || return 1
    sleep 0.05
  done
}

field() {  # file key: the value of key=value on the last LOADBOTS line that has it
  grep -oE "(^| )$2=[0-9.]*" "$1" | tail -n 1 | cut -d= -f2
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# The world: vehicles, objects and pickups spread over the bots' area, one
# spawn screen and one class.
write_world() {
  mkdir -p "$WORK/QM"
  awk -v area="$AREA" 'BEGIN {
    srand(7)
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    print "<content>"
    print "  <spawnscreen id=\"0\" camx=\"10.0\" camy=\"10.0\" camz=\"20.0\" camlookx=\"0.0\" camlooky=\"0.0\" camlookz=\"10.0\" plrx=\"0.0\" plry=\"0.0\" plrz=\"10.0\" angle=\"0.0\" />"
    print "  <class team=\"0\" skin=\"1\" colour=\"0\" x=\"0.0\" y=\"0.0\" z=\"10.0\" angle=\"0.0\" sscreen=\"0\" />"
    for (i = 0; i < 400; i++)
      printf "  <vehicle model=\"%d\" x=\"%.1f\" y=\"%.1f\" z=\"10.0\" angle=\"%.1f\" col1=\"1\" col2=\"1\" />\n", 90 + i % 40, rand() * area, rand() * area, rand() * 360
    for (i = 0; i < 1500; i++)
      printf "  <object model=\"%d\" x=\"%.1f\" y=\"%.1f\" z=\"10.0\" angle=\"%.1f\" />\n", 1000 + i % 300, rand() * area, rand() * area, rand() * 360
    for (i = 0; i < 300; i++)
      printf "  <pickup model=\"%d\" x=\"%.1f\" y=\"%.1f\" z=\"10.0\" />\n", 1300 + i % 20, rand() * area, rand() * area
    print "</content>"
  }' > "$WORK/QM/content.xml"
}

write_world
printf 'announce off\nauto_update off\nradio_http_port 0\nmax_players 255\n' > "$WORK/server.conf"

server_env=(QM_LOOP_STATS=1)
if [[ -n $CLOCK_STEP ]]; then
  echo "+0" > "$WORK/faketime.rc"
  # Only the wall clock steps; the monotonic clock runs on, as with an NTP step.
  server_env+=(LD_PRELOAD="$FAKETIME_LIB" FAKETIME_TIMESTAMP_FILE="$WORK/faketime.rc" FAKETIME_NO_CACHE=0
               FAKETIME_CACHE_DURATION=1 DONT_FAKE_MONOTONIC=1 FAKETIME_DONT_FAKE_MONOTONIC=1)
fi
(cd "$WORK" && exec env "${server_env[@]}" taskset -c "$SERVER_CPUS" "$SERVER" "$PORT" > "$WORK/out.txt" 2>&1) &
server_pid=$!
wait_for_line "$WORK/out.txt" "ready - listening" 30 || { echo "server did not start" >&2; cat "$WORK/out.txt"; exit 1; }

echo "churn soak: $BOTS_N bots, $CHURN leave and join a second, ${AREA} x ${AREA}, $RATE Hz, $RUN_SECONDS s;" \
     "server on cores $SERVER_CPUS, bots on $BOT_CPUS ($BOT_THREADS threads)${CLOCK_STEP:+; wall clock steps of $CLOCK_STEP s}" \
     "$( (( SERVICE_MS > 0 )) && echo "; bots read every $SERVICE_MS ms")"
taskset -c "$BOT_CPUS" "$BOTS" --port "$PORT" --bots "$BOTS_N" --rate "$RATE" --area "$AREA" "$AREA" \
  --seconds "$RUN_SECONDS" --threads "$BOT_THREADS" --churn "$CHURN" --progress 60 --join-timeout 60000 --service-ms "$SERVICE_MS" \
  > "$WORK/bots.txt" 2>&1 &
bots_pid=$!
wait_for_line "$WORK/bots.txt" "LOADBOTS: bots=" 120 || { echo "bots did not join" >&2; cat "$WORK/bots.txt"; exit 1; }

start=$SECONDS
: > "$WORK/rss.txt"
step_at=()
if [[ -n $CLOCK_STEP ]]; then
  step_at=($((RUN_SECONDS / 5)) $((2 * RUN_SECONDS / 5)) $((3 * RUN_SECONDS / 5)) $((4 * RUN_SECONDS / 5)))
  step_to=("+$CLOCK_STEP" "+0" "-$CLOCK_STEP" "+0")
fi
next_step=0
next_sample=0
while kill -0 "$bots_pid" 2>/dev/null; do
  t=$((SECONDS - start))
  if (( t >= next_sample )); then
    echo "$t $(rss_kb "$server_pid")" >> "$WORK/rss.txt"
    next_sample=$((next_sample + 10))
  fi
  if (( next_step < ${#step_at[@]} )) && (( t >= step_at[next_step] )); then
    echo "${step_to[next_step]}" > "$WORK/faketime.rc"
    echo "  t=${t}s: server wall clock now ${step_to[next_step]} s"
    next_step=$((next_step + 1))
  fi
  sleep 1
done
end_rss=$(rss_kb "$server_pid")
wait "$bots_pid" || true
kill -INT "$server_pid"
wait "$server_pid" || true

rss_at() {  # the first sample at or after t seconds
  awk -v t="$1" '$1 >= t { print $2; exit }' "$WORK/rss.txt"
}
rss0=$(sed -n 1p "$WORK/rss.txt" | cut -d' ' -f2)
rss60=$(rss_at 60)
rss_max=$(awk 'NR > 6 && $2 > m { m = $2 } END { print m + 0 }' "$WORK/rss.txt")
longest=$(grep -o "longest main-loop pass [0-9]*" "$WORK/out.txt" | grep -o "[0-9]*$" || echo "?")
timeouts=$(grep -ac 'CONNECTION *| \(Lost\|Crashed\)' "$WORK/out.txt" || true)
joined=$(grep -ac 'CONNECTION *| Joined' "$WORK/out.txt" || true)

echo "  memory (RSS)    start $((rss0 / 1024)) MiB, after 60 s $((${rss60:-0} / 1024)) MiB, end $((end_rss / 1024)) MiB" \
     "(highest after the first minute $((rss_max / 1024)) MiB; end - 60 s: $(( end_rss - ${rss60:-0} )) KiB)"
echo "  longest pass    $longest us"
echo "  delivered       $(field "$WORK/bots.txt" received) of $(field "$WORK/bots.txt" expected) owed ($(field "$WORK/bots.txt" delivery)%)"
echo "  latency ms      p50 $(field "$WORK/bots.txt" p50) p99 $(field "$WORK/bots.txt" p99) p99.9 $(field "$WORK/bots.txt" p99.9)"
echo "  churn           leaves $(field "$WORK/bots.txt" leaves), rejoins $(field "$WORK/bots.txt" rejoins)," \
     "join failures $(field "$WORK/bots.txt" join_failures), joins the server printed $joined"
echo "  lost            $(field "$WORK/bots.txt" lost) bots lost their connection; server \"Lost\" or \"Crashed\" lines: $timeouts"
