#!/usr/bin/env bash
# The file explorer with a folder of 20,000 files in the real window (see explorer.mjs):
#   bench/explorer.sh [BUILD_DIR]        (EXPLORER_FILES=20000 by default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
ninja -C "$build" dunmarrow-e2e >/dev/null
exec "$here/../tests/e2e/run.sh" "$build" "$here/explorer.mjs"
