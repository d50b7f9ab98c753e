#!/usr/bin/env bash
# check_install.sh BUILD CONSUMER_SOURCE WORK CC CFLAGS [CMAKE_ARGS...]
# Installs BUILD into WORK/prefix, then builds and runs the consumer against that prefix: with CMake
# through find_package(Velmo), and with the C compiler through the pkg-config files.
set -euo pipefail
build=$1 source=$2 work=$3 cc=$4 cflags=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
for lib in velmo_toolpath_opengl_v91 velmo_mesh_engine_v5 velmo_stock_engine_v14 velmo_explorer_compare_v1; do
  found=$(find "$prefix" -name "lib$lib.so")
  [ -n "$found" ] || { echo "lib$lib.so was not installed"; exit 1; }
  # An installed library must not point back into the build tree.
  if readelf -d "$found" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    echo "lib$lib.so still points into the build tree"; exit 1
  fi
done

cmake -S "$source" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" > "$work/configure.log" \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake"
"$work/cmake/velmo_consumer_c"
"$work/cmake/velmo_consumer_cxx"

packages=(velmo-toolpath velmo-mesh-engine velmo-stock-engine velmo-explorer-compare)
pcdir=$(dirname "$(find "$prefix" -name velmo-toolpath.pc)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir velmo-toolpath)
read -r -a flags <<< "$cflags $(pkg-config --cflags --libs "${packages[@]}")"
"$cc" -std=c11 "$source/consumer.c" "${flags[@]}" -Wl,-rpath,"$libdir" -o "$work/pkg_config_consumer"
"$work/pkg_config_consumer"
