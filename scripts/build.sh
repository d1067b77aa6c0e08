#!/usr/bin/env bash
# Configures one preset's build tree (CMakePresets.json) and builds it:
#   build.sh CONFIGURE_PRESET [BUILD_PRESET]
# The build preset defaults to the one of the same name. The configure output goes to
# build/CONFIGURE_PRESET.configure.log and is shown only when configuring fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
configure="$1"
build="${2:-$1}"
mkdir -p build
log="build/$configure.configure.log"
cmake --preset "$configure" > "$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset "$build" --parallel "$(nproc)"
