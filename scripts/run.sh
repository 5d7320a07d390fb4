#!/usr/bin/env bash
# Installs what is missing, builds, and starts Dunmarrow. Until the desktop program is built it
# explains how to drive the core through dunmarrow-invoke instead.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
bash scripts/setup.sh
bash scripts/build.sh --no-asan

app="$repo/build/src/shell/dunmarrow"
if [[ -x "$app" ]]; then
    exec "$app" "$@"
fi

invoke="$repo/build/src/dunmarrow-invoke"
cat <<TEXT
The desktop program is not part of this build yet. The core runs through the developer tool:

  $invoke list_connections
  $invoke save_connection '{"req":{"name":"Demo","kind":"sqlite","host":"","database":"","username":"","password":"","filePath":"/path/to/file.db"}}'
  $invoke list_dir '{"path":"/tmp"}'
  printf '%s\n' '{"cmd":"list_snippets","args":{}}' | $invoke --batch

Replies are printed as JSON; failures go to standard error with exit status 1.
TEXT
