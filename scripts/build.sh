#!/usr/bin/env bash
# Configures and builds the project with Ninja:
#   build/        the app, the core, dunmarrow-invoke and every test
#   build-asan/   the same without the desktop shell, with AddressSanitizer and UBSan
# Usage: scripts/build.sh [--no-asan]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
with_asan=1
for arg in "$@"; do
    case "$arg" in
        --no-asan) with_asan=0 ;;
        *) echo "usage: $0 [--no-asan]" >&2; exit 2 ;;
    esac
done

for tool in cmake ninja g++; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build: $tool is missing (run scripts/setup.sh)" >&2
        exit 1
    fi
done

configure_and_build() {
    local dir="$1"
    shift
    echo "build: configuring $dir"
    cmake -S "$repo" -B "$repo/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    echo "build: building $dir"
    cmake --build "$repo/$dir" --parallel "$(nproc)"
}

configure_and_build build
if [[ $with_asan == 1 ]]; then
    configure_and_build build-asan -DDUNMARROW_SANITIZE=ON -DDUNMARROW_WITH_SHELL=OFF
fi
echo "build: done"
