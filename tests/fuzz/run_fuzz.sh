#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for the given number of seconds over a corpus
# seeded with well-formed replies. Any crash, leak, sanitizer report or time-out fails.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$cxx" ]]; then
  echo "clang++ not found: install the packages of scripts/deps/apt-tds.txt" >&2
  exit 1
fi
cmake -S "$here/project" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" fuzz_decoders
corpus="$build/corpus"
mkdir -p "$corpus"
cp "$here"/seeds/* "$corpus"/ 2>/dev/null || true
"$build/fuzz_decoders" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 -timeout=10 \
  -print_final_stats=1 "$corpus"
