#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs them.
#
#   scripts/fuzz.sh                   every target for 60 seconds each
#   scripts/fuzz.sh fuzz_lz 1800      one target for half an hour
#   scripts/fuzz.sh all 600           every target for 10 minutes each
#   scripts/fuzz.sh --smoke           every target over its seed corpus only
#                                     (a few seconds; .ci/run does this)
#
# Corpora grow in .fuzz/corpus/<target>/ (ignored by git) and start from the
# generated seeds in build-fuzz/seeds/<target>/. Crashes are written to
# .fuzz/artifacts/. Settings: QM_JOBS (build jobs), QM_SQUIRREL_DIR.
set -euo pipefail

ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SQUIRREL_DIR="${QM_SQUIRREL_DIR:-$ROOT_DIR/.deps/squirrel-3.1}"
BUILD_DIR="$ROOT_DIR/build-fuzz"
JOBS="${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}"
TARGETS=(fuzz_movement fuzz_lz fuzz_query fuzz_files fuzz_printer fuzz_dispatch fuzz_media
  fuzz_rw_dff fuzz_rw_txd fuzz_rw_col fuzz_ifp fuzz_xml fuzz_json fuzz_manifest)

smoke=0
target="all"
seconds=60
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
else
  target="${1:-all}"
  seconds="${2:-60}"
fi

[ -d "$SQUIRREL_DIR/squirrel" ] || bash "$ROOT_DIR/scripts/setup-deps.sh"

echo "== configure $BUILD_DIR"
CC=clang CXX=clang++ cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_SQUIRREL_DIR="$SQUIRREL_DIR" >/dev/null
echo "== build $BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}" fuzz_seeds >/dev/null

rm -rf "$BUILD_DIR/seeds"
"$BUILD_DIR/fuzz/fuzz_seeds" "$BUILD_DIR/seeds"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# The printer target takes the longest per input; a run that takes seconds
# is a finding in itself (unbounded work on shared references).
run_one() {
  local name="$1" corpus="$ROOT_DIR/.fuzz/corpus/$1" artifacts="$ROOT_DIR/.fuzz/artifacts/$1/"
  mkdir -p "$corpus" "$artifacts"
  local dict=()
  [ -f "$ROOT_DIR/fuzz/$name.dict" ] && dict=(-dict="$ROOT_DIR/fuzz/$name.dict")
  if [ "$smoke" = 1 ]; then
    echo "== smoke $name"
    "$BUILD_DIR/fuzz/$name" "${dict[@]}" -runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts" \
      "$BUILD_DIR/seeds/$name" >"$BUILD_DIR/$name.smoke.log" 2>&1 ||
      { tail -n 40 "$BUILD_DIR/$name.smoke.log"; echo "== $name failed on its seeds"; return 1; }
  else
    echo "== fuzz $name for ${seconds}s"
    "$BUILD_DIR/fuzz/$name" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "$BUILD_DIR/seeds/$name"
  fi
}

if [ "$target" = "all" ]; then
  for name in "${TARGETS[@]}"; do run_one "$name"; done
else
  run_one "$target"
fi
