#!/usr/bin/env bash
# Runs one end-to-end scenario file against the real window:
#   tests/e2e/run.sh BUILD_DIR SCENARIO.mjs
#   tests/e2e/run.sh --script BUILD_DIR FILE.mjs [ARGS...]   (plain `node FILE`, e.g. a benchmark)
# Order: a fresh temporary HOME with an unlocked Secret Service (scripts/with-keyring.sh, with
# DISPLAY unset), then a private Xvfb whose display only the driver and the program get, then
# `node --test SCENARIO`. Fails when a tool is missing or when any process is left behind.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [[ "${1:-}" == "--inside" ]]; then
    shift
    mode="$1" build="$2" scenario="$3"
    shift 3
    DUNMARROW_E2E_RUN="$$-$RANDOM-$(date +%s%N)"
    export DUNMARROW_E2E_RUN
    # A display number of Xvfb's own choosing, read back through a file descriptor.
    dfile="$(mktemp "${TMPDIR:-/tmp}/dunmarrow-xvfb.XXXXXX")"
    Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp -noreset 9>"$dfile" 2>"$build/e2e-artifacts/xvfb.log" &
    xvfb_pid=$!
    cleanup() {
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        rm -f "$dfile"
    }
    trap cleanup EXIT
    for _ in $(seq 1 100); do
        [[ -s "$dfile" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "e2e: Xvfb did not start" >&2; cat "$build/e2e-artifacts/xvfb.log" >&2; exit 1; }
        sleep 0.05
    done
    display=":$(head -1 "$dfile")"
    [[ "$display" != ":" ]] || { echo "e2e: Xvfb reported no display" >&2; exit 1; }

    set +e
    DUNMARROW_E2E_DISPLAY="$display" DUNMARROW_E2E_BUILD_DIR="$build" \
        DUNMARROW_E2E_APP="$build/src/shell/dunmarrow-e2e" \
        node $([[ "$mode" == test ]] && echo --test --test-reporter=tap --test-concurrency=1) "$scenario" "$@"
    status=$?
    set -e

    # Every process this run started carries the run's marker in its environment: none but Xvfb
    # and this script may still be alive now.
    sleep 0.2
    alive=()
    for environ in /proc/[0-9]*/environ; do
        pid="${environ#/proc/}"
        pid="${pid%/environ}"
        [[ "$pid" == "$$" || "$pid" == "$xvfb_pid" ]] && continue
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "DUNMARROW_E2E_RUN=$DUNMARROW_E2E_RUN"; then
            alive+=("$pid")
        fi
    done
    if [[ ${#alive[@]} -gt 0 ]]; then
        echo "e2e: processes left behind:" >&2
        ps -o pid,args -p "$(IFS=,; echo "${alive[*]}")" >&2 || true
        for pid in "${alive[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
        status=1
    fi
    exit "$status"
fi

mode=test
if [[ "${1:-}" == "--script" ]]; then
    mode=script
    shift
fi
if [[ $# -lt 2 || ( $mode == test && $# -ne 2 ) ]]; then
    echo "usage: $0 BUILD_DIR SCENARIO.mjs | $0 --script BUILD_DIR FILE.mjs [ARGS...]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
scenario="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
shift 2

for tool in WebKitWebDriver Xvfb node; do
    command -v "$tool" >/dev/null 2>&1 || { echo "e2e: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[[ -x "$build/src/shell/dunmarrow-e2e" ]] || { echo "e2e: $build/src/shell/dunmarrow-e2e is not built" >&2; exit 1; }
[[ -d "$here/node_modules/selenium-webdriver" ]] || { echo "e2e: tests/e2e/node_modules is missing (run scripts/setup.sh)" >&2; exit 1; }
mkdir -p "$build/e2e-artifacts"

# Counts in the page use the locale's digit grouping: give the program en_US.UTF-8, compiled into
# the build folder when the system has not generated it.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
    command -v localedef >/dev/null 2>&1 || { echo "e2e: localedef is missing (package locales)" >&2; exit 1; }
    export LOCPATH="$build/e2e-locale"
    (
        flock 8
        if [[ ! -d "$LOCPATH/en_US.UTF-8" ]]; then
            mkdir -p "$LOCPATH"
            localedef -i en_US -f UTF-8 "$LOCPATH/en_US.UTF-8" 2>/dev/null || [[ -d "$LOCPATH/en_US.UTF-8" ]]
        fi
    ) 8>"$build/e2e-locale.lock"
fi

exec "$repo/scripts/with-keyring.sh" bash "$here/run.sh" --inside "$mode" "$build" "$scenario" "$@"
