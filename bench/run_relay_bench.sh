#!/usr/bin/env bash
# The relay benchmark: the Server and the bare ENet relay baseline under the
# same bot load, scene by scene, side by side. Not part of CI.
#
#   bench/run_relay_bench.sh [build-dir] [seconds-per-scene]
#
# Scenes (33 records a second per bot):
#   cluster  100 bots in a 300 x 300 area (every pair within 424 units)
#   spread   255 bots over 3000 x 3000 (the distance thinning applies)
#   dense    255 bots in 300 x 300 (beyond what one relay thread can carry)
#   knee     the dense area with 100, 130, ... 255 bots (QM_BENCH_KNEE_BOTS):
#            the largest number with at least 99 % delivery, for both
# QM_BENCH_SCENES="spread dense" runs only those scenes (knee is not in the
# default list).
#
# Per scene it prints: CPU (user + system from /proc) of server and baseline
# and the ratio of CPU per delivered record, delivery, latency percentiles
# and the server's minus the baseline's, the longest main-loop pass, the
# datagrams the kernel dropped on the relay socket, heap allocations per
# delivered record, the datagrams sent and the records per datagram the bots
# received, the bytes of a relayed on-foot record, and the server's passes
# phase by phase (QM_LOOP_STATS) while the bots send. Every address is on the loopback; every program stops by itself.
set -euo pipefail

BUILD=${1:-build}
SECONDS_PER_SCENE=${2:-20}
PORT=${QM_BENCH_PORT:-27215}
BOT_THREADS=${QM_BENCH_BOT_THREADS:-6}
# Pinning on a shared machine: QM_BENCH_SERVER_CPUS=11 QM_BENCH_BOT_CPUS=12-14
# (taskset lists; empty runs unpinned). The server and the baseline share
# the same CPUs.
SERVER_CPUS=${QM_BENCH_SERVER_CPUS:-}
BOT_CPUS=${QM_BENCH_BOT_CPUS:-}
# QM_BENCH_PERF=1 records the server's call graph with perf during the load
# (perf.data and perf.txt in the scene folder; keeps the folders).
# QM_BENCH_PERF_EVENT picks another event, for example a uprobe on the
# allocation counter's malloc (perf probe -x .../libqm_malloc_count.so malloc,
# then QM_BENCH_PERF_EVENT=probe_libqm_malloc_count:malloc) to see who allocates.
PERF=${QM_BENCH_PERF:-}
PERF_EVENT=${QM_BENCH_PERF_EVENT:-}

SERVER=$BUILD/Server
BOTS=$BUILD/tools/qm_loadbots
BASELINE=$BUILD/bench/qm_relay_baseline
COUNTER=$(realpath "$BUILD/bench/libqm_malloc_count.so")
for f in "$SERVER" "$BOTS" "$BASELINE" "$COUNTER"; do
  [[ -e $f ]] || { echo "missing $f (build first: cmake --build $BUILD)" >&2; exit 1; }
done
SERVER=$(realpath "$SERVER"); BOTS=$(realpath "$BOTS"); BASELINE=$(realpath "$BASELINE")

pinned() {  # cpus command...: runs the command on those CPUs, or unpinned
  local cpus=$1; shift
  if [[ -n $cpus ]]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

if [[ -n $PERF ]] && ! command -v perf > /dev/null; then
  # A benchmark tool only: the build and the tests never need it.
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y linux-perf > /dev/null || { echo "perf is not available" >&2; PERF=""; }
fi
[[ -n $PERF ]] && QM_BENCH_KEEP=1

WORK=$(mktemp -d /tmp/qm-relay-bench.XXXXXX)
CLK=$(getconf CLK_TCK)
# QM_BENCH_KEEP=1 keeps the scene folders (outputs of every program).
if [[ -n ${QM_BENCH_KEEP:-} ]]; then echo "scene folders in $WORK"; else trap 'rm -rf "$WORK"' EXIT; fi

cpu_seconds() {  # user + system of a live process, in seconds
  awk -v clk="$CLK" '{ printf "%.3f", ($14 + $15) / clk }' "/proc/$1/stat"
}

wait_for_line() {  # file text timeout-seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    (( SECONDS < deadline )) || return 1
    sleep 0.05
  done
}

field() {  # file key: the value of key=value on the LOADBOTS lines
  grep -o "$2=[0-9.]*" "$1" | head -n 1 | cut -d= -f2
}

last_malloc_count() { tail -n 1 "$1"; }

# Datagrams the kernel dropped on the UDP socket bound to a port (its
# receive buffer was full): the last column of /proc/net/udp.
udp_drops() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" 'NR > 1 && substr($2, length($2) - 4) == port { d += $NF } END { print d + 0 }' /proc/net/udp
}

# run_one target-name scene-dir bots area rate -> writes $dir/result
run_one() {
  local kind=$1 dir=$2 bots=$3 area=$4 rate=$5 pid bots_pid
  mkdir -p "$dir"
  : > "$dir/mallocs"
  if [[ $kind == server ]]; then
    printf 'announce off\nauto_update off\nradio_http_port 0\nmax_players 255\n' > "$dir/server.conf"
    (cd "$dir" && QM_LOOP_STATS=1 LD_PRELOAD="$COUNTER" QM_MALLOC_COUNT_FILE="$dir/mallocs" \
      exec taskset -c "${SERVER_CPUS:-0-$(($(nproc) - 1))}" "$SERVER" "$PORT" > "$dir/out.txt" 2>&1) &
    pid=$!
    wait_for_line "$dir/out.txt" "ready - listening" 20 || { echo "server did not start" >&2; cat "$dir/out.txt"; return 1; }
  else
    LD_PRELOAD="$COUNTER" QM_MALLOC_COUNT_FILE="$dir/mallocs" \
      taskset -c "${SERVER_CPUS:-0-$(($(nproc) - 1))}" "$BASELINE" --port "$PORT" --seconds $((SECONDS_PER_SCENE + 120)) > "$dir/out.txt" 2>&1 &
    pid=$!
    wait_for_line "$dir/out.txt" "BASELINE: ready" 10 || { echo "baseline did not start" >&2; return 1; }
  fi
  local mode=()
  [[ $kind == baseline ]] && mode=(--bare)
  pinned "$BOT_CPUS" "$BOTS" --port "$PORT" --bots "$bots" --rate "$rate" --area "$area" "$area" --seconds "$SECONDS_PER_SCENE" \
    --threads "$BOT_THREADS" "${mode[@]}" > "$dir/bots.txt" 2>&1 &
  bots_pid=$!
  # The measured window starts when the bots start sending.
  wait_for_line "$dir/bots.txt" "LOADBOTS: bots=" 60 || { echo "bots did not join" >&2; cat "$dir/bots.txt"; return 1; }
  local cpu0 cpu1 drops0 drops1 perf_pid=""
  cpu0=$(cpu_seconds "$pid")
  drops0=$(udp_drops "$PORT")
  kill -USR2 "$pid"
  if [[ -n $PERF && $kind == server ]]; then
    perf record ${PERF_EVENT:+-e "$PERF_EVENT"} -g -o "$dir/perf.data" -p "$pid" -- sleep "$SECONDS_PER_SCENE" > "$dir/perf.log" 2>&1 &
    perf_pid=$!
  fi
  wait "$bots_pid" || true
  cpu1=$(cpu_seconds "$pid")
  drops1=$(udp_drops "$PORT")
  if [[ -n $perf_pid ]]; then
    wait "$perf_pid" || true
    perf report -i "$dir/perf.data" --no-children --percent-limit 0.7 --stdio -g caller,0.5,callee --max-stack 12 \
      > "$dir/perf.txt" 2>&1 || true
  fi
  kill -USR2 "$pid"
  sleep 0.2
  kill -INT "$pid"
  wait "$pid" || true
  local m0 m1
  m0=$(sed -n 1p "$dir/mallocs"); m1=$(sed -n 2p "$dir/mallocs")
  local longest
  local sent
  if [[ $kind == server ]]; then
    sent=$(grep -ao "loop window passes=.* sent=[0-9]*" "$dir/out.txt" | grep -o "[0-9]*$" || echo 0)
    # The longest pass while the bots sent (the joins before are not timed).
    longest=$(grep -ao "loop window passes=.* longest_us=[0-9]*" "$dir/out.txt" | grep -o "[0-9]*$" ||
      grep -o "longest main-loop pass [0-9]*" "$dir/out.txt" | grep -o "[0-9]*$" || echo "?")
  else
    longest=$(grep -o "longest_pass_us=[0-9]*" "$dir/out.txt" | cut -d= -f2 || echo "?")
    sent=$(grep -o "datagrams_sent=[0-9]*" "$dir/out.txt" | cut -d= -f2 || echo 0)
  fi
  {
    echo "cpu=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.2f", b - a }')"
    echo "received=$(field "$dir/bots.txt" received)"
    echo "expected=$(field "$dir/bots.txt" expected)"
    echo "delivery=$(field "$dir/bots.txt" delivery)"
    echo "p50=$(field "$dir/bots.txt" p50)"
    echo "p99=$(field "$dir/bots.txt" p99)"
    echo "p999=$(field "$dir/bots.txt" p99.9)"
    echo "message=$(field "$dir/bots.txt" message)"
    echo "wire=$(field "$dir/bots.txt" wire)"
    echo "perdgram=$(field "$dir/bots.txt" records_per_datagram)"
    echo "mallocs=$((m1 - m0))"
    echo "longest=$longest"
    echo "drops=$((drops1 - drops0))"
    echo "sent=$sent"
  } > "$dir/result"
  # The server's phase breakdown, when it printed one.
  grep -ao "loop window .*" "$dir/out.txt" | sed 's/^loop window /    /' > "$dir/phases" || true
}

get() { grep "^$2=" "$1/result" | cut -d= -f2; }

scene() {
  local name=$1 bots=$2 area=$3 rate=$4
  local s=$WORK/$name/server b=$WORK/$name/baseline
  run_one server "$s" "$bots" "$area" "$rate"
  PORT=$((PORT + 1))
  run_one baseline "$b" "$bots" "$area" "$rate"
  PORT=$((PORT + 1))
  awk -v name="$name" -v bots="$bots" -v area="$area" -v rate="$rate" \
      -v scpu="$(get "$s" cpu)" -v bcpu="$(get "$b" cpu)" \
      -v srec="$(get "$s" received)" -v brec="$(get "$b" received)" \
      -v sdel="$(get "$s" delivery)" -v bdel="$(get "$b" delivery)" \
      -v s50="$(get "$s" p50)" -v s99="$(get "$s" p99)" -v s999="$(get "$s" p999)" \
      -v b50="$(get "$b" p50)" -v b99="$(get "$b" p99)" -v b999="$(get "$b" p999)" \
      -v smsg="$(get "$s" message)" -v swire="$(get "$s" wire)" -v bwire="$(get "$b" wire)" \
      -v smal="$(get "$s" mallocs)" -v bmal="$(get "$b" mallocs)" \
      -v slong="$(get "$s" longest)" -v blong="$(get "$b" longest)" \
      -v sdrop="$(get "$s" drops)" -v bdrop="$(get "$b" drops)" \
      -v ssent="$(get "$s" sent)" -v bsent="$(get "$b" sent)" \
      -v sdg="$(get "$s" perdgram)" -v bdg="$(get "$b" perdgram)" 'BEGIN {
    sper = srec > 0 ? scpu / srec : 0; bper = brec > 0 ? bcpu / brec : 0
    printf "== %s: %d bots, %d x %d, %d Hz, %s s\n", name, bots, area, area, rate, ENVIRON["SECONDS_PER_SCENE"]
    printf "  cpu s           server %.2f   baseline %.2f   per delivered record: %.2f x baseline\n", scpu, bcpu, (bper > 0 ? sper / bper : 0)
    printf "  delivered       server %d (%s%%)   baseline %d (%s%%)\n", srec, sdel, brec, bdel
    printf "  latency ms      server p50 %s p99 %s p99.9 %s   baseline p50 %s p99 %s p99.9 %s\n", s50, s99, s999, b50, b99, b999
    printf "  latency - base  p50 %+.1f p99 %+.1f p99.9 %+.1f ms\n", s50 - b50, s99 - b99, s999 - b999
    printf "  longest pass    server %d us   baseline %d us\n", slong, blong
    printf "  kernel drops    server %d   baseline %d   datagrams dropped on the relay socket\n", sdrop, bdrop
    printf "  allocations     server %.3f   baseline %.3f   per delivered record\n", (srec ? smal / srec : 0), (brec ? bmal / brec : 0)
    printf "  datagrams sent  server %d   baseline %d (their counts, the joins not included)\n", ssent, bsent
    printf "  records per datagram the bots received: server %s   baseline %s\n", sdg, bdg
    printf "  on-foot record  %.1f bytes as a message (id + encoded record); %.1f bytes of UDP per record (server), %.1f (baseline)\n", smsg, swire, bwire
  }'
  cat "$s/phases"
  [[ -n $PERF && -s $s/perf.txt ]] && echo "  perf report: $s/perf.txt"
  return 0
}

# The capacity knee: the dense area with growing numbers of bots; the knee
# is the largest number with at least 99 % delivery.
knee() {
  local counts=${QM_BENCH_KNEE_BOTS:-100 130 160 190 220 255} n s b sdel bdel sknee=0 bknee=0
  echo "== knee: bots in 300 x 300 at 33 Hz, $SECONDS_PER_SCENE s each"
  for n in $counts; do
    s=$WORK/knee-$n/server; b=$WORK/knee-$n/baseline
    run_one server "$s" "$n" 300 33
    PORT=$((PORT + 1))
    run_one baseline "$b" "$n" 300 33
    PORT=$((PORT + 1))
    sdel=$(get "$s" delivery); bdel=$(get "$b" delivery)
    printf "  %3d bots   server %6s%% p99 %6s ms longest pass %6s us   baseline %6s%% p99 %6s ms\n" "$n" "$sdel" \
      "$(get "$s" p99)" "$(get "$s" longest)" "$bdel" "$(get "$b" p99)"
    awk -v d="$sdel" 'BEGIN { exit !(d >= 99.0) }' && sknee=$n
    awk -v d="$bdel" 'BEGIN { exit !(d >= 99.0) }' && bknee=$n
  done
  echo "  knee (largest count with >= 99 % delivery): server $sknee, baseline $bknee"
}

export SECONDS_PER_SCENE
echo "relay benchmark: $(nproc) cores, $SECONDS_PER_SCENE s per scene, bots on $BOT_THREADS threads"
SCENES=${QM_BENCH_SCENES:-cluster spread dense}
for name in $SCENES; do
  case $name in
    cluster) scene cluster 100 300 33 ;;
    spread) scene spread 255 3000 33 ;;
    dense) scene dense 255 300 33 ;;
    knee) knee ;;
    *) echo "unknown scene $name (cluster, spread, dense, knee)" >&2; exit 2 ;;
  esac
done
