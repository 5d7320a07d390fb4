#!/usr/bin/env bash
# The grid benchmark in the real window (see grid.mjs): bench/grid.sh [BUILD_DIR]
# BUILD_DIR defaults to ./build and must hold src/shell/dunmarrow-e2e.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
exec "$here/../tests/e2e/run.sh" "$build" "$here/grid.mjs"
