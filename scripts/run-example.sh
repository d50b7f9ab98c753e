#!/usr/bin/env bash
# Installs the dependencies, builds the libraries and runs the example host on the bundled sample.
#   scripts/run-example.sh [--engines LIST] [--voxel SIZE] [--moves N] [PROGRAM [PICTURE.png]]
# Options go to the example host unchanged; the program defaults to the bundled sample and the
# picture to build/toolpath.png.
set -euo pipefail
cd "$(dirname "$0")/.."
options=()
while [ $# -gt 0 ] && [ "${1#--}" != "$1" ]; do
  options+=("$1")
  [ $# -gt 1 ] && options+=("$2") && shift
  shift
done
source scripts/lib/configure.sh
bash scripts/install-deps.sh
velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "${VELMO_JOBS:-$(nproc)}" --target velmo_example_host
./build/bin/velmo_example_host "${options[@]}" "${1:-examples/sample.nc}" "${2:-build/toolpath.png}"
