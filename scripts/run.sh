#!/usr/bin/env bash
# The main job: builds the project, writes the sample data set into work/sample/data
# and runs both check programs against it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

mkdir -p build
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

bin="$root/build/release"
sample="$root/work/sample"
"$bin/tools/make_sample_data/make_sample_data" "$sample/data"

status=0
(cd "$sample" && "$bin/Code/components/es_loader/plugin_probe") || status=$?
"$bin/Code/components/console/command_probe" || status=$?
exit $status
