#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
#   scripts/test.sh              g++ build in build/
#   scripts/test.sh --sanitize   clang build with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/
# Options of the form -DNAME=VALUE after these go to CMake (CI adds -DVELMO_WERROR=ON);
# VELMO_JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/configure.sh
bash scripts/install-deps.sh

mode=default
if [ "${1:-}" = "--sanitize" ]; then
  mode=sanitize
  shift
fi
for arg in "$@"; do
  case $arg in
    -D*) ;;
    *) echo "scripts/test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

jobs=${VELMO_JOBS:-$(nproc)}
case $mode in
  sanitize)
    build=build-asan
    velmo_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVELMO_SANITIZE=ON -DVELMO_BUILD_BENCH=OFF -DVELMO_BUILD_FUZZ=ON "$@"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  default)
    build=build
    velmo_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    ;;
esac
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
