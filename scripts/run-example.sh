#!/usr/bin/env bash
# Installs what is missing, builds the server (Release, in build/) and runs it
# in the example server folder, example/. Arguments are passed to the server
# (the first one is the UDP port). Ctrl+C stops it.
#
# Settings (environment variables): QM_JOBS=<n> parallel compile jobs, and
# those of scripts/setup-deps.sh (QM_SQUIRREL_SOURCE, QM_SQUIRREL_DIR).
set -euo pipefail

ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT_DIR/build"
SQUIRREL_DIR="${QM_SQUIRREL_DIR:-$ROOT_DIR/.deps/squirrel-3.1}"
JOBS="${QM_JOBS:-$(nproc 2>/dev/null || echo 2)}"

bash "$ROOT_DIR/scripts/setup-deps.sh"

# The same build type as scripts/test.sh's plain configuration, so the two
# share build/ without rebuilding each other's work.
cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DQM_SQUIRREL_DIR="$SQUIRREL_DIR" -DCMAKE_BUILD_TYPE=Release -DQM_SANITIZE=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target Server

# exec: the server takes over this process, so Ctrl+C and the exit code
# reach it directly.
cd "$ROOT_DIR/example"
exec "$BUILD_DIR/Server" "$@"
