#!/usr/bin/env bash
# Runs one command against a fresh, unlocked Secret Service of its own:
#   scripts/with-keyring.sh CMD [ARGS...]
# A temporary HOME and XDG folders, a private session bus (dbus-run-session) and a gnome-keyring
# daemon unlocked with a throwaway password. DISPLAY and WAYLAND_DISPLAY are unset so that no
# prompt can open (it would hang the caller). Exits with the command's exit code; the temporary
# folder and the daemon are gone afterwards.
set -euo pipefail

if [[ "${1:-}" == "--inside-session" ]]; then
    shift
    # Inside the private bus: start the keyring daemon in the foreground (so its pid is ours),
    # unlocked through stdin, and wait until it owns the Secret Service name.
    password="dunmarrow-test-$$-$RANDOM"
    printf %s "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$DUNMARROW_KEYRING_TMP/daemon.log" 2>&1 &
    daemon_pid=$!
    stop_daemon() {
        if kill -0 "$daemon_pid" 2>/dev/null; then
            kill "$daemon_pid" 2>/dev/null || true
            for _ in $(seq 1 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$daemon_pid" 2>/dev/null || true
        fi
        wait "$daemon_pid" 2>/dev/null || true
    }
    trap stop_daemon EXIT
    ready=0
    for _ in $(seq 1 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; then
            ready=1
            break
        fi
        if ! kill -0 "$daemon_pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if [[ $ready != 1 ]]; then
        echo "with-keyring: gnome-keyring-daemon did not start the Secret Service:" >&2
        cat "$DUNMARROW_KEYRING_TMP/daemon.log" >&2 || true
        exit 125
    fi
    set +e
    "$@"
    status=$?
    set -e
    exit "$status"
fi

if [[ $# -eq 0 ]]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-keyring: $tool is missing (run scripts/setup.sh)" >&2
        exit 127
    fi
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-keyring.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"

set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" \
    DUNMARROW_KEYRING_TMP="$tmp" \
    dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session "$@"
status=$?
set -e
exit "$status"
