#!/usr/bin/env bash
# The grid benchmark in the real window against the bare WebKitGTK window (see grid.mjs):
#   bench/grid.sh [BUILD_DIR]        (BENCH_GRID_SIZES=1000,1000000 by default)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
command -v xdotool >/dev/null || { echo "bench/grid.sh: xdotool is missing (apt-get install xdotool)" >&2; exit 1; }
ninja -C "$build" dunmarrow-e2e >/dev/null
mkdir -p "$build/bench"
# shellcheck disable=SC2046
cc -O2 -o "$build/bench/bare-window" "$repo/bench/startup_bare.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
exec "$repo/tests/e2e/run.sh" --script "$build" "$repo/bench/grid.mjs" "$build/bench/bare-window"
