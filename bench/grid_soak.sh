#!/usr/bin/env bash
# The grid's scrolling soak in the real window (see grid_soak.mjs):
#   bench/grid_soak.sh [BUILD_DIR]        (GRID_SOAK_RUNS=50 by default)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
command -v xdotool >/dev/null || { echo "bench/grid_soak.sh: xdotool is missing (apt-get install xdotool)" >&2; exit 1; }
ninja -C "$build" dunmarrow-e2e >/dev/null
exec "$repo/tests/e2e/run.sh" --script "$build" "$repo/bench/grid_soak.mjs"
