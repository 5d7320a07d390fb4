#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds (also the sanitizer build), then runs
# every CTest test of build/ and the unit tests of build-asan/. Exits non-zero on any failure;
# a missing tool or server fails its tests, never skips them.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
started=$(date +%s)

bash scripts/setup.sh
bash scripts/build.sh

jobs="$(nproc)"
status=0

count_tests() { ctest --test-dir "$1" -N "${@:2}" | sed -n 's/^Total Tests: *//p'; }

total="$(count_tests build)"
if [[ -z "$total" || "$total" -eq 0 ]]; then
    echo "test: no tests were found in build/" >&2
    exit 1
fi
echo "test: running $total tests in build/"
if ! ctest --test-dir build --output-on-failure -j"$jobs" --no-tests=error; then
    status=1
fi

unit_total="$(count_tests build-asan -L unit)"
if [[ -z "$unit_total" || "$unit_total" -eq 0 ]]; then
    echo "test: no unit tests were found in build-asan/" >&2
    exit 1
fi
echo "test: running $unit_total unit tests in build-asan/ (AddressSanitizer + UBSan)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if ! ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs" --no-tests=error; then
    status=1
fi

elapsed=$(( $(date +%s) - started ))
if [[ $status -ne 0 ]]; then
    echo "test: FAILED (after ${elapsed}s)" >&2
    exit 1
fi
echo "test: every test passed in ${elapsed}s"
echo "test: $((total + unit_total)) passed, 0 failed"
