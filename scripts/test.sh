#!/usr/bin/env bash
# Checks that the tracked C++ files are laid out as .clang-format says, then builds
# everything and runs every test: the normal build (with the package tests and the docs'
# samples), the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short run of each fuzz target, then the Windows build under Wine
# (scripts/windows.sh). Each step is a preset of CMakePresets.json; every tree compiles
# through ccache, which the set-up installs (cmake/CompilerCache.cmake). The end lists
# each stage's time and the total, and what the compiler cache served (docs/build.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

source scripts/step.sh

stage "set-up and formatting"
step bash scripts/setup.sh --test
cache_stats

# The version is pinned: another clang-format may lay the same code out differently.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
echo "Formatting: every tracked C++ file is laid out as .clang-format says."

# The Windows dependencies and Wine's own installation need nothing of the Linux builds,
# and making them is much waiting (downloads, single-threaded steps, Wine's first start):
# made meanwhile at the lowest priority, they take only what the builds leave idle. In a
# session of its own, so that a failure of this script ends it too.
mkdir -p build
setsid nice -n 19 bash scripts/windows.sh --prepare > build/windows-prepare.log 2>&1 &
prepare=$!
trap 'kill -- -$prepare 2> /dev/null || true' EXIT

stage release
step bash scripts/build.sh release
step ctest --preset release --parallel "$jobs"

stage sanitize
step bash scripts/build.sh sanitize
step ctest --preset sanitize --parallel "$jobs"

# The fuzz targets are instrumented with clang and each runs for a few seconds.
stage fuzz
step bash scripts/build.sh fuzz
step ctest --preset fuzz --parallel "$jobs"

# The same sources built for Windows, their tests run under Wine.
stage windows
status=0
step wait "$prepare" || status=$?
cat build/windows-prepare.log
[ "$status" -eq 0 ] || { echo "Preparing the Windows build failed ($status)" >&2; exit 1; }
step bash scripts/windows.sh

stages
cache_summary
