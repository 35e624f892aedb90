#!/usr/bin/env bash
# Installs what is missing, builds the plain configuration (build/) and the
# sanitizer configuration (AddressSanitizer + UndefinedBehaviorSanitizer,
# build-asan/), and runs every test in both. Exits non-zero when any test
# fails in either. Builds are incremental: a second run only rebuilds what
# changed.
#
# Settings (environment variables):
#   QM_JOBS=<n>        parallel compile and test jobs (default: number of
#                      processors, at least 2)
#   QM_TEST_FILTER=<regex>  run only the tests whose names match (ctest -R)
#   QM_SKIP_ASAN=1     only the plain configuration
#   QM_SKIP_FUZZ=1     no smoke run of the fuzz targets
#   and those of scripts/setup-deps.sh (QM_SQUIRREL_SOURCE, QM_SQUIRREL_DIR).
set -euo pipefail

ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SQUIRREL_DIR="${QM_SQUIRREL_DIR:-$ROOT_DIR/.deps/squirrel-3.1}"

bash "$ROOT_DIR/scripts/setup-deps.sh"

JOBS="${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# End-to-end tests are servers and clients talking over loopback and spend
# most of their time waiting, so at least two run side by side.
if [ "$JOBS" -lt 2 ]; then JOBS=2; fi

# LeakSanitizer stops the world with ptrace-like calls that some containers
# forbid; there it would fail every test, so leaks are only checked where it
# runs.
leak_checker_works() {
  local dir status=0
  dir="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-lsan.XXXXXX")"
  printf 'int main() { return 0; }\n' >"$dir/probe.cpp"
  if g++ -fsanitize=address "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1; then
    ASAN_OPTIONS=detect_leaks=1 "$dir/probe" >/dev/null 2>&1 || status=1
  else
    status=1
  fi
  rm -rf "$dir"
  return "$status"
}

# Sanitizer reports are fatal: the test that caused one fails, and the test
# harness also fails an end-to-end test whose server printed one.
if [ -z "${ASAN_OPTIONS:-}" ]; then
  detect_leaks=1
  if ! leak_checker_works; then
    echo "== LeakSanitizer cannot run here; the sanitizer build checks memory errors without leaks"
    detect_leaks=0
  fi
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=$detect_leaks"
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

configure_and_build() {
  local build_dir="$1"
  shift
  echo "== configure $build_dir"
  cmake -S "$ROOT_DIR" -B "$build_dir" -DQM_SQUIRREL_DIR="$SQUIRREL_DIR" "$@" || return 1
  echo "== build $build_dir"
  cmake --build "$build_dir" -j "$JOBS"
}

# Runs ctest in a build folder, keeping its output for the summary.
run_tests() {
  local build_dir="$1" filter=()
  if [ -n "${QM_TEST_FILTER:-}" ]; then filter=(-R "$QM_TEST_FILTER"); fi
  echo "== test $build_dir"
  # Tests without a time-out of their own get five minutes: a hung test
  # must not hold CI for hours.
  (cd "$build_dir" && ctest --output-on-failure --timeout 300 -j "$JOBS" "${filter[@]}") 2>&1 | tee "$build_dir/ctest.log"
  return "${PIPESTATUS[0]}"
}

# ctest's closing lines: the pass count and the names of failed tests.
print_summary() {
  local build_dir="$1" status="$2"
  if [ "$status" -eq 0 ]; then
    echo "-- $build_dir: passed"
  elif [ -f "$build_dir/ctest.log" ]; then
    echo "-- $build_dir: FAILED"
  else
    echo "-- $build_dir: FAILED (configure or build; see above)"
  fi
  if [ -f "$build_dir/ctest.log" ]; then
    sed -n -e '/tests passed, .* tests failed out of/p' -e '/^The following tests FAILED:/,/^Errors while running CTest/p' \
      -e '/^No tests were found/p' "$build_dir/ctest.log" | sed 's/^/   /'
  fi
}

PLAIN_DIR="$ROOT_DIR/build"
ASAN_DIR="$ROOT_DIR/build-asan"
mkdir -p "$PLAIN_DIR" "$ASAN_DIR"

plain_status=0
asan_status=0
rm -f "$PLAIN_DIR/ctest.log" "$ASAN_DIR/ctest.log"
# The same build type as scripts/run-example.sh, so the two share build/.
configure_and_build "$PLAIN_DIR" -DCMAKE_BUILD_TYPE=Release -DQM_SANITIZE=OFF || plain_status=$?
if [ "$plain_status" -eq 0 ]; then run_tests "$PLAIN_DIR" || plain_status=$?; fi

if [ "${QM_SKIP_ASAN:-0}" != "1" ]; then
  # -O1 keeps the sanitizer build quick to run while the reports stay
  # readable; the benchmarks mean nothing under the sanitizers.
  configure_and_build "$ASAN_DIR" -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" || asan_status=$?
  if [ "$asan_status" -eq 0 ]; then run_tests "$ASAN_DIR" || asan_status=$?; fi
fi

# Every fuzz target over its seed corpus: a harness that no longer builds or
# a seed that crashes fails the run. Long fuzzing is scripts/fuzz.sh's job.
fuzz_status=0
if [ "${QM_SKIP_FUZZ:-0}" != "1" ]; then
  QM_JOBS="$JOBS" QM_SQUIRREL_DIR="$SQUIRREL_DIR" bash "$ROOT_DIR/scripts/fuzz.sh" --smoke || fuzz_status=$?
fi

echo
echo "== summary"
if [ "${QM_SKIP_FUZZ:-0}" != "1" ]; then
  if [ "$fuzz_status" -eq 0 ]; then echo "-- fuzz smoke run: passed"; else echo "-- fuzz smoke run: FAILED"; fi
fi
print_summary "$PLAIN_DIR" "$plain_status"
if [ "${QM_SKIP_ASAN:-0}" != "1" ]; then print_summary "$ASAN_DIR" "$asan_status"; fi
if [ "$plain_status" -ne 0 ] || [ "$asan_status" -ne 0 ] || [ "$fuzz_status" -ne 0 ]; then exit 1; fi
