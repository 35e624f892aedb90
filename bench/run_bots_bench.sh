#!/usr/bin/env bash
# The bot relay benchmark: the Server's CPU per delivered on-foot record with
# 50 load-tool players alone, and with the same 50 players plus as many
# server bots as the slots allow (player limit 50: bots in 50..254, 205 of
# them), walking in the players' area. The players simulate the bots as a
# game client would (qm_loadbots --bot-host answers every bot record with a
# host report), so each bot record goes to its host and is relayed to the
# 49 others. Not part of CI.
#
#   bench/run_bots_bench.sh [build-dir] [seconds-per-scene]
#
# QM_BENCH_SCENES="players bots" picks the scenes. Every address is on the
# loopback; every program stops by itself.
set -euo pipefail

BUILD=${1:-build}
SECONDS_PER_SCENE=${2:-20}
PORT=${QM_BENCH_PORT:-$((30000 + RANDOM % 20000))}
PLAYERS=${QM_BENCH_PLAYERS:-50}
BOT_THREADS=${QM_BENCH_BOT_THREADS:-4}

SERVER=$BUILD/Server
LOADBOTS=$BUILD/tools/qm_loadbots
for f in "$SERVER" "$LOADBOTS"; do
  [[ -e $f ]] || { echo "missing $f (build first: cmake --build $BUILD)" >&2; exit 1; }
done
SERVER=$(realpath "$SERVER"); LOADBOTS=$(realpath "$LOADBOTS")
WORK=$(mktemp -d /tmp/qm-bots-bench.XXXXXX)
CLK=$(getconf CLK_TCK)
if [[ -n ${QM_BENCH_KEEP:-} ]]; then echo "scene folders in $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi

cpu_seconds() { awk -v clk="$CLK" '{ printf "%.3f", ($14 + $15) / clk }' "/proc/$1/stat"; }

wait_for_line() {  # file text timeout-seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    (( SECONDS < deadline )) || return 1
    sleep 0.05
  done
}

field() { grep -o "$2=[0-9.]*" "$1" | head -n 1 | cut -d= -f2; }

# scene name with-bots(0/1)
scene() {
  local name=$1 with_bots=$2 dir=$WORK/$1 pid bots_pid
  mkdir -p "$dir/QM" "$dir/Scripts/bench"
  local limit=255
  [[ $with_bots == 1 ]] && limit=$PLAYERS
  printf 'announce off\nauto_update off\nradio_http_port 0\nmax_players %d\n' "$limit" > "$dir/server.conf"
  if [[ $with_bots == 1 ]]; then
    printf '<content>\n<script folder="bench" />\n</content>\n' > "$dir/QM/content.xml"
    printf '<scripts>\n  <script file="main.nut" />\n</scripts>\n' > "$dir/Scripts/bench/Script.xml"
    # The bots come when every player has spawned, so that the nearest
    # player of each (its host) is chosen among all of them.
    cat > "$dir/Scripts/bench/main.nut" <<EOF
spawned <- 0;
function onPlayerSpawn(player, cls) {
  spawned++;
  if (spawned != $PLAYERS) return;
  local n = 0;
  local b = CreateBot("B0", 0, 0.0, 0.0, 10.0, 0.0);
  while (b != null) {
    BotKeys(b, BOT_FORWARD);
    n++;
    b = CreateBot("B" + n, 0, (n % 15) * 20.0, (n / 15) * 20.0, 10.0, (n * 37) % 360);
  }
  print("BENCH: bots " + n);
}
EOF
  fi
  (cd "$dir" && exec "$SERVER" "$PORT" > "$dir/out.txt" 2>&1) &
  pid=$!
  wait_for_line "$dir/out.txt" "ready - listening" 20 || { echo "server did not start" >&2; cat "$dir/out.txt"; return 1; }
  local mode=()
  [[ $with_bots == 1 && -z ${QM_BENCH_NO_HOSTING:-} ]] && mode=(--bot-host)
  "$LOADBOTS" --port "$PORT" --bots "$PLAYERS" --rate 33 --area 300 300 --seconds "$SECONDS_PER_SCENE" \
    --threads "$BOT_THREADS" "${mode[@]}" > "$dir/bots.txt" 2>&1 &
  bots_pid=$!
  wait_for_line "$dir/bots.txt" "LOADBOTS: bots=" 90 || { echo "players did not join" >&2; cat "$dir/bots.txt"; return 1; }
  local cpu0 cpu1
  cpu0=$(cpu_seconds "$pid")
  wait "$bots_pid" || true
  cpu1=$(cpu_seconds "$pid")
  kill -INT "$pid"
  wait "$pid" || true
  local bots_made
  bots_made=$(grep -o "bots [0-9]*" "$dir/out.txt" | head -n 1 | grep -o "[0-9]*" || echo 0)
  awk -v name="$name" -v cpu0="$cpu0" -v cpu1="$cpu1" -v secs="$SECONDS_PER_SCENE" \
      -v rec="$(field "$dir/bots.txt" received)" -v del="$(field "$dir/bots.txt" delivery)" \
      -v brec="$(field "$dir/bots.txt" server_bot_records)" -v rep="$(field "$dir/bots.txt" host_reports)" \
      -v bots="${bots_made:-0}" -v players="$PLAYERS" 'BEGIN {
    cpu = cpu1 - cpu0; total = rec + brec
    printf "== %s: %d players, %d server bots, %s s\n", name, players, bots, secs
    printf "  server cpu      %.2f s (%.0f%% of a core)\n", cpu, 100 * cpu / secs
    printf "  delivered       %d player records (%s%% of what the thinning owes), %d bot records (%.0f/s), %d host reports\n", rec, del, brec, brec / secs, rep
    printf "  per record      %.2f us of server cpu per delivered record\n", (total > 0 ? 1e6 * cpu / total : 0)
  }'
  PORT=$((PORT + 1))
}

echo "bot relay benchmark: $(nproc) cores, $SECONDS_PER_SCENE s per scene, players on $BOT_THREADS threads"
for name in ${QM_BENCH_SCENES:-players bots}; do
  case $name in
    players) scene players 0 ;;
    bots) scene bots 1 ;;
    *) echo "unknown scene $name (players, bots)" >&2; exit 2 ;;
  esac
done
