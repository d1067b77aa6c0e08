#!/usr/bin/env bash
# The main job: builds the sample-data writer, both check programs and the Python module
# (nothing else), writes the sample data set into work/sample/data and runs both checks
# against it. A link to the module in the repository root lets `python3 -c "import
# kestrel"` find it from there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

bash scripts/build.sh release run

bin="$root/build/release"
for module in build/release/python/kestrel.*.so; do
    [ -e "$module" ] || continue
    ln -sfn "$module" "$(basename "$module")"
done
sample="$root/work/sample"
"$bin/tools/make_sample_data/make_sample_data" "$sample/data"

status=0
(cd "$sample" && "$bin/Code/components/es_loader/plugin_probe") || status=$?
"$bin/Code/components/console/command_probe" || status=$?
exit $status
