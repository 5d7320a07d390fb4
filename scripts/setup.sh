#!/usr/bin/env bash
# Installs everything the project needs on Debian 12: the union of scripts/deps/apt-*.txt, Node.js
# and npm when node is missing, and the npm modules of every package.json in the repository.
# Safe to run again: packages already installed are left alone, and apt-get update only runs
# when something has to be installed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export DEBIAN_FRONTEND=noninteractive

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
        sudo_cmd=(sudo -E)
    else
        echo "setup: not root and no sudo: cannot install packages" >&2
        exit 1
    fi
fi
apt_opts=(-y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

# Every package named in the dependency lists (comments and blank lines ignored), once.
mapfile -t wanted < <(cat "$repo"/scripts/deps/apt-*.txt 2>/dev/null | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    wanted+=(nodejs npm)
fi

missing=()
for pkg in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
    if [[ "$status" != "installed" ]]; then
        missing+=("$pkg")
    fi
done

if [[ ${#missing[@]} -gt 0 ]]; then
    echo "setup: installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
else
    echo "setup: all ${#wanted[@]} Debian packages present"
fi

for tool in node npm; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "setup: $tool is still missing after installing packages" >&2
        exit 1
    fi
done

# npm modules: ui/ first, then every other folder with a package.json (outside node_modules).
mapfile -t npm_dirs < <(
    cd "$repo"
    {
        [[ -f ui/package.json ]] && echo ui
        find . -name node_modules -prune -o -name .git -prune -o -path './build*' -prune -o \
            -name package.json -type f -print | sed -e 's|^\./||' -e 's|/package.json$||' | grep -v '^ui$' | sort
    } | grep -v '^package.json$' || true
)
if [[ -f "$repo/package.json" ]]; then npm_dirs+=(.); fi

for dir in "${npm_dirs[@]}"; do
    [[ -n "$dir" ]] || continue
    # Skip a folder whose modules were installed after its package files last changed.
    stamp="$repo/$dir/node_modules/.package-lock.json"
    if [[ -f "$stamp" && "$stamp" -nt "$repo/$dir/package.json" &&
          ( ! -f "$repo/$dir/package-lock.json" || "$stamp" -nt "$repo/$dir/package-lock.json" ) ]]; then
        echo "setup: npm modules in $dir are up to date"
        continue
    fi
    echo "setup: npm modules in $dir"
    if [[ -f "$repo/$dir/package-lock.json" ]]; then
        (cd "$repo/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    else
        (cd "$repo/$dir" && npm install --no-audit --no-fund --loglevel=error)
    fi
done
# The demo database of the quick start, rebuilt only when its script changed.
if [[ ! -f "$repo/examples/demo.sqlite" || "$repo/examples/demo.sql" -nt "$repo/examples/demo.sqlite" ]]; then
    bash "$repo/scripts/make-demo-db.sh"
fi
echo "setup: done"
