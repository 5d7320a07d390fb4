#!/usr/bin/env bash
# Builds the demo SQLite database from examples/demo.sql.
#   scripts/make-demo-db.sh [OUTPUT]
# OUTPUT defaults to examples/demo.sqlite in the repository. An existing file is
# replaced only once the new one is complete.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/examples/demo.sqlite}"

if ! command -v sqlite3 >/dev/null 2>&1; then
  echo "make-demo-db: the sqlite3 command-line tool is missing (Debian package sqlite3)" >&2
  exit 1
fi

mkdir -p "$(dirname "$out")"
tmp="$(mktemp "${out}.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
sqlite3 -bail "$tmp" < "$here/examples/demo.sql"
mv -f "$tmp" "$out"
trap - EXIT
echo "demo database: $out"
