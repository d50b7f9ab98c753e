# Sourced by the scripts: configures one build tree with Ninja, and with ccache when it is installed.
#   velmo_configure BUILD_DIR [CMAKE_ARGS...]
# Warnings stay warnings unless the caller passes -DVELMO_WERROR=ON (CI does); the setting is given
# on every configure, so a tree that CI configured once does not keep it for a developer's build.
velmo_configure() {
  local build=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DVELMO_WERROR=OFF "${launcher[@]}" "$@"
}
