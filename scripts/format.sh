#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format 14 and the style in .clang-format.
#   scripts/format.sh           rewrites every tracked source in place
#   scripts/format.sh --check   changes nothing; lists the files that differ and fails if any does
# GLSL texts, NC programs and the fuzz seeds (NC programs named .h) are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "scripts/format.sh: clang-format is not installed (apt-get install clang-format)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' ':!:tests/fuzz/*_seeds/*')

if [ "${1:-}" = "--check" ]; then
  differ=()
  for f in "${files[@]}"; do
    "$formatter" --style=file "$f" | cmp -s - "$f" || differ+=("$f")
  done
  if ((${#differ[@]})); then
    printf '%s\n' "${differ[@]}"
    echo "${#differ[@]} of ${#files[@]} files differ from .clang-format; scripts/format.sh rewrites them" >&2
    exit 1
  fi
  echo "all ${#files[@]} files match .clang-format"
else
  "$formatter" -i --style=file "${files[@]}"
fi
