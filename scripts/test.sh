#!/usr/bin/env bash
# Checks that the tracked C++ files are laid out as .clang-format says, then builds
# everything and runs every test: the normal build, the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of each fuzz target,
# then the Windows build under Wine (scripts/windows.sh).
# Each step is a preset of CMakePresets.json.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

source scripts/step.sh

step bash scripts/setup.sh

# The version is pinned: another clang-format may lay the same code out differently.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
echo "Formatting: every tracked C++ file is laid out as .clang-format says."

step bash scripts/build.sh release
step ctest --preset release --parallel "$jobs"

step bash scripts/build.sh sanitize
step ctest --preset sanitize --parallel "$jobs"

# The fuzz targets are instrumented with clang and each runs for a few seconds.
step bash scripts/build.sh fuzz
step ctest --preset fuzz --parallel "$jobs"

# The same sources built for Windows, their tests run under Wine.
step bash scripts/windows.sh
