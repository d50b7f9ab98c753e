#!/usr/bin/env bash
# Builds Release (-O3, tests left out) in build-release/ and runs every benchmark once, printing one
# line per figure with the target its benchmark declares (bench/bench_target.h):
#   BM_ReadPlainG1Lines/1000000 lines/s: 2.31e+06 (target >= 2e6)
#
#   scripts/bench.sh                run every benchmark
#   scripts/bench.sh REGEX          run only the benchmarks whose names match REGEX
#   scripts/bench.sh --build-only   build and run nothing (CI builds Release this way)
# Options of the form -DNAME=VALUE go to CMake; VELMO_JOBS sets the number of build jobs. The raw
# reports stay in build-release/bench-results/. Figures follow the machine's load: compare runs made
# on the same machine, and read the header line.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/configure.sh

buildOnly=0
filter=.
cmakeArgs=()
for arg in "$@"; do
  case $arg in
    --build-only) buildOnly=1 ;;
    -D*) cmakeArgs+=("$arg") ;;
    -*) echo "scripts/bench.sh: unknown option $arg" >&2; exit 2 ;;
    *) filter=$arg ;;
  esac
done

bash scripts/install-deps.sh
build=build-release
velmo_configure "$build" -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=ON \
  "${cmakeArgs[@]}"
cmake --build "$build" -j "${VELMO_JOBS:-$(nproc)}"
((buildOnly)) && exit 0

results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"
echo "$(git rev-parse --short HEAD 2>/dev/null || echo unknown) on $(nproc) cores," \
  "LP_NUM_THREADS=${LP_NUM_THREADS:-unset}, load $(cut -d' ' -f1-3 /proc/loadavg)"

# One line per figure: rates and counts in %.4g, times in their own unit.
print_figures() {
  local run figure value unit target
  while IFS=$'\x1f' read -r run figure value unit target; do
    if [ "$figure" = error ]; then
      echo "$run: failed: $value"
      continue
    fi
    value=$(printf '%.4g' "$value")
    [ "$figure" = time ] && figure="" || figure=" $figure"
    echo "$run$figure: $value${unit:+ $unit}${target:+ (target $target)}"
  done
}

failed=0
while read -r program; do
  name=$(basename "$program")
  if ! "$program" --benchmark_filter="$filter" --benchmark_out="$results/$name.json" \
      --benchmark_out_format=json > "$results/$name.txt" 2>&1; then
    echo "$name: failed (see $results/$name.txt)"
    failed=1
    continue
  fi
  # A filter that matches nothing in this program leaves no report.
  [ -s "$results/$name.json" ] || continue
  cmake -DRESULT="$results/$name.json" -P scripts/lib/bench_report.cmake 2>&1 | print_figures
done < "$build/bench/benchmarks.txt"
exit $failed
