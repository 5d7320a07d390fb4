#!/usr/bin/env bash
# The export benchmark in the real window (see export.mjs): bench/export.sh [BUILD_DIR]
# BUILD_DIR defaults to ./build and must hold src/shell/dunmarrow-e2e.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
exec "$here/../tests/e2e/run.sh" "$build" "$here/export.mjs"
