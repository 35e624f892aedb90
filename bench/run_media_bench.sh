#!/usr/bin/env bash
# The media server against nginx serving the same catalogue files on the
# loopback, with wrk: 64 keep-alive connections, a 16 KiB and a 1 MiB file.
# Then the game link: one client downloads a 16 MiB catalogue file in chunks.
# Not part of CI; nginx and wrk are installed here when missing (benchmark
# dependencies only).
#
#   bench/run_media_bench.sh [build-dir] [seconds-per-run]
#
# Prints requests per second and transfer rate of both servers per file,
# the ratio, the Server's resident memory idle and during the run, and the
# chunk sender's throughput.
set -euo pipefail

BUILD=${1:-build}
SECONDS_PER_RUN=${2:-10}
GAME_PORT=${QM_BENCH_PORT:-27315}
MEDIA_PORT=$((GAME_PORT + 1))
NGINX_PORT=$((GAME_PORT + 2))
THREADS=${QM_BENCH_WRK_THREADS:-4}

SERVER=$(realpath "$BUILD/Server")
LINK=$BUILD/bench/qm_link_download
[[ -x $SERVER ]] || { echo "missing $BUILD/Server (build first)" >&2; exit 1; }

install_missing() {
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
  ((${#missing[@]} == 0)) && return
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y "${missing[@]}" >/dev/null
}
install_missing
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

WORK=$(mktemp -d /tmp/qm-media-bench.XXXXXX)
SERVER_PID=""
NGINX_PID=""
cleanup() {
  [[ -n $SERVER_PID ]] && kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  [[ -n $NGINX_PID ]] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  if [[ -n ${QM_BENCH_KEEP:-} ]]; then echo "bench folder: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT INT TERM

# zlib's CRC-32 of a file, from the gzip trailer (hex, lower case).
crc_of() { gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }
rss_kib() { awk '/VmRSS/ { print $2 }' "/proc/$1/status"; }

chmod 755 "$WORK"  # nginx workers run as another user
mkdir -p "$WORK/server/QM/txd" "$WORK/server/QM/data/maps" "$WORK/www/c"
head -c 16384 /dev/urandom >"$WORK/server/QM/txd/small.txd"
head -c 1048576 /dev/urandom >"$WORK/server/QM/txd/large.txd"
head -c 16777216 /dev/urandom >"$WORK/server/QM/txd/huge.txd"
printf 'announce off\nauto_update off\nradio_http_port %d\ncontent_http on\n' "$MEDIA_PORT" >"$WORK/server/server.conf"
printf '<content>\n</content>\n' >"$WORK/server/QM/content.xml"
declare -A TARGET
for f in small large; do
  path=$WORK/server/QM/txd/$f.txd
  name=$(crc_of "$path")_$(stat -c %s "$path")
  cp "$path" "$WORK/www/c/$name"
  TARGET[$f]=/c/$name
done

cat >"$WORK/nginx.conf" <<EOF
worker_processes auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/www; }
}
EOF
mkdir -p "$WORK/tmp"
chmod -R a+rX "$WORK/www"

wait_for_line() {  # file text timeout-seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    (( SECONDS < deadline )) || return 1
    sleep 0.05
  done
}

(cd "$WORK/server" && exec "$SERVER" "$GAME_PORT" >"$WORK/server.out" 2>&1) &
SERVER_PID=$!
wait_for_line "$WORK/server.out" "ready - listening" 30 || { cat "$WORK/server.out"; exit 1; }
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK" &
NGINX_PID=$!
sleep 1
# Both must answer the file's bytes before they are compared.
for f in small large; do
  for p in "$MEDIA_PORT" "$NGINX_PORT"; do
    curl -s -f -o "$WORK/check" "http://127.0.0.1:$p${TARGET[$f]}" && cmp -s "$WORK/check" "$WORK/server/QM/txd/$f.txd" ||
      { echo "port $p does not serve ${TARGET[$f]}" >&2; exit 1; }
  done
done
IDLE=$(rss_kib "$SERVER_PID")

run_wrk() {  # port target -> "requests/s transfer/s"
  wrk -t"$THREADS" -c64 -d"${SECONDS_PER_RUN}s" "http://127.0.0.1:$1$2" >"$WORK/wrk.out"
  local rps transfer
  rps=$(awk '/Requests\/sec/ { print $2 }' "$WORK/wrk.out")
  transfer=$(awk '/Transfer\/sec/ { print $2 }' "$WORK/wrk.out")
  echo "$rps $transfer"
}

echo "| file | Server req/s | nginx req/s | ratio | Server transfer/s | nginx transfer/s | Server RSS during run |"
echo "|---|---|---|---|---|---|---|"
PEAK=$IDLE
for f in small large; do
  ( sleep $((SECONDS_PER_RUN / 2)); rss_kib "$SERVER_PID" >"$WORK/rss.$f" ) &
  sampler=$!
  read -r ours ours_t < <(run_wrk "$MEDIA_PORT" "${TARGET[$f]}")
  wait "$sampler"
  during=$(cat "$WORK/rss.$f")
  (( during > PEAK )) && PEAK=$during
  read -r theirs theirs_t < <(run_wrk "$NGINX_PORT" "${TARGET[$f]}")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  label=$([[ $f == small ]] && echo "16 KiB" || echo "1 MiB")
  echo "| $label | $ours | $theirs | $ratio | $ours_t | $theirs_t | ${during} KiB |"
done
echo
echo "Server resident memory: idle ${IDLE} KiB, highest sample during the runs ${PEAK} KiB (+$((PEAK - IDLE)) KiB)"

if [[ -x $LINK ]]; then
  "$LINK" "$GAME_PORT" "$(crc_of "$WORK/server/QM/txd/huge.txd")" 16777216
else
  echo "($LINK not built: no game-link figure)"
fi
