#!/usr/bin/env bash
# Session reliability in the real window (see session_kill.mjs):
#   bench/session_kill.sh [BUILD_DIR]        CYCLES=200 by default
# BUILD_DIR defaults to ./build and must hold src/shell/dunmarrow-e2e.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
export SESSION_KILL_CYCLES="${CYCLES:-200}"
exec "$here/../tests/e2e/run.sh" "$build" "$here/session_kill.mjs"
