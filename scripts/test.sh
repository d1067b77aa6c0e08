#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of each fuzz target.
# Each step is a preset of CMakePresets.json.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"

bash scripts/build.sh release
ctest --preset release --parallel "$jobs"

bash scripts/build.sh sanitize
ctest --preset sanitize --parallel "$jobs"

# The fuzz targets are instrumented with clang and each runs for a few seconds.
bash scripts/build.sh fuzz
ctest --preset fuzz --parallel "$jobs"
