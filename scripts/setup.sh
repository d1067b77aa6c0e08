#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. Safe to run again.
# With --test, also what only the test command needs: chromium, in which a test renders
# plugin_dump's HTML page (skipped where it is missing), and lintian, which judges the
# Debian packages.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang clang-format-14
    libgtest-dev libgmock-dev libbenchmark-dev
    libspdlog-dev libfmt-dev libmimalloc-dev zlib1g-dev libdeflate-dev libisal-dev
    libtsl-hopscotch-map-dev libsimpleini-dev
    nlohmann-json3-dev libcli11-dev libedit-dev libxxhash-dev
    python3-dev pybind11-dev python3-pytest
    python3-venv python3-pip python3-setuptools python3-wheel
    strace ccache
)
if [ "${1:-}" = "--test" ]; then
    packages+=(chromium lintian)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
