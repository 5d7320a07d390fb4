#!/usr/bin/env bash
# The program without any display: one line "error while running Dunmarrow..." on standard error
# and exit status 101, after the start-up steps before the window ran.
set -uo pipefail
app="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_RUNTIME_DIR="$tmp" DBUS_SESSION_BUS_ADDRESS=disabled: \
    "$app" --automation >"$tmp/out" 2>"$tmp/err"
status=$?
if [[ $status -ne 101 ]]; then
    echo "expected exit status 101, got $status" >&2
    cat "$tmp/err" >&2
    exit 1
fi
if ! grep -q '^error while running Dunmarrow' "$tmp/err"; then
    echo "expected 'error while running Dunmarrow' on stderr, got:" >&2
    cat "$tmp/err" >&2
    exit 1
fi
echo "ok: $(head -1 "$tmp/err")"
