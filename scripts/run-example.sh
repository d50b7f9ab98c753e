#!/usr/bin/env bash
# Installs the dependencies, builds the libraries and runs the example host on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/configure.sh
bash scripts/install-deps.sh
velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "${VELMO_JOBS:-$(nproc)}" --target velmo_example_host
./build/bin/velmo_example_host "${1:-examples/sample.nc}" "${2:-build/toolpath.png}"
