#!/usr/bin/env bash
# The TDS streaming benchmark (see tds_bench.py):
#   bench/tds.sh [BUILD_DIR] [--rows N] [--runs K] [--tls] [--stamp datetime2|datetime]
# BUILD_DIR defaults to ./build and must hold src/tools/dunmarrow-invoke.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$here/../build"
if [[ $# -gt 0 && "$1" != --* ]]; then build="$1"; shift; fi
exec "$here/../scripts/with-keyring.sh" /usr/bin/python3 "$here/tds_bench.py" --build "$build" "$@"
