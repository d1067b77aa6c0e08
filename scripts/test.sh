#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of each fuzz target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"

mkdir -p build
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure --parallel "$jobs"

bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_BUILD_BENCHMARKS=OFF
ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"

# The fuzz targets are instrumented with clang and each runs for a few seconds.
fuzzers=(fuzz_record_chunks fuzz_plugin_file fuzz_load_order fuzz_console_line fuzz_settings_ini fuzz_settings_round_trip)
CC=clang CXX=clang++ cmake -S "$root" -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTREL_BUILD_FUZZERS=ON -DKESTREL_BUILD_BENCHMARKS=OFF -DKESTREL_FUZZ_SECONDS=15 > build/fuzz.configure.log 2>&1 \
    || { cat build/fuzz.configure.log; exit 1; }
cmake --build build/fuzz --parallel "$jobs" --target "${fuzzers[@]}"
ctest --test-dir build/fuzz --output-on-failure --parallel "$jobs" -R '^fuzz_'
