#!/usr/bin/env bash
# Compares the dynamic symbols a library defines with the entry points its public header declares.
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sort -u)
declared=$( (tr '\n' ' ' < "$header" | grep -oE 'VELMO_API[^;{(]*\(' || true) \
  | sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | sort -u)
if [ "$exported" != "$declared" ]; then
  echo "exported symbols differ from the header's entry points (< exported, > declared):"
  diff <(echo "$exported") <(echo "$declared") || true
  exit 1
fi
echo "$(echo "$declared" | grep -c . || true) entry points exported"
