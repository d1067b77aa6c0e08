#!/usr/bin/env bash
# Builds the libraries, the tools and every unit test for Windows with Debian's MinGW-w64
# cross compiler, and runs the tests under Wine. The Windows builds of the dependencies
# are made from Debian's own source packages, once per set of versions, in a cache
# folder outside the clone:
#   ${KESTREL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/kestrel/windows}
# With --prepare it stops once they and Wine's own Windows installation are there, which
# scripts/test.sh has done while it builds for Linux.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
source scripts/step.sh
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The toolchain, Wine, and dpkg-source to unpack the source packages; ISA-L's own build
# needs autotools and, for Windows, yasm.
packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build autoconf automake libtool yasm
          libtsl-hopscotch-map-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev libxxhash-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
updated=""
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    updated=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source packages need a source entry: one that mirrors each of the machine's own
# Debian entries, whatever archive they name.
sources_file=/etc/apt/sources.list.d/kestrel-deb-src.sources
if [ ! -e "$sources_file" ] && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    entries=""
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -e "$list" ] || continue
        grep -q '^URIs:.*debian' "$list" || continue
        entries+="$(sed 's/^Types: deb$/Types: deb-src/' "$list")"$'\n\n'
    done
    if [ -e /etc/apt/sources.list ]; then
        # One-line entries become one-line source entries in a list of their own.
        grep '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            $sudo tee /etc/apt/sources.list.d/kestrel-deb-src.list > /dev/null || true
    fi
    [ -z "$entries" ] || printf '%s' "$entries" | $sudo tee "$sources_file" > /dev/null
    updated=""
fi
if [ -z "$updated" ] && ! apt-cache showsrc mimalloc 2>/dev/null | grep -q '^Version:'; then
    $sudo apt-get update -qq
fi

# Wine wants a home as well; a bare environment may name none.
[ -n "${HOME:-}" ] || export HOME="$(getent passwd "$(id -u)" | cut -d: -f6)"
cache="${KESTREL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/windows}"
mkdir -p "$cache"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"

# Debian source package, then what is built of it. The header-only ones are copied from
# their installed packages.
source_packages=(mimalloc fmtlib spdlog googletest zlib libdeflate libisal)
versions="$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
for package in "${source_packages[@]}"; do
    version="$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -V | tail -n 1)"
    [ -n "$version" ] || { echo "No source package $package" >&2; exit 1; }
    versions+=" $package=$version"
done
for package in libtsl-hopscotch-map-dev libsimpleini-dev libcli11-dev nlohmann-json3-dev libxxhash-dev; do
    versions+=" $package=$(dpkg-query -W -f='${Version}' "$package")"
done
# A change to how the libraries are built (build_dependencies, or the toolchain file's
# flags) counts up the recipe, which is part of the key.
recipe=1
key="$(echo "$versions recipe=$recipe" | sha256sum | cut -c1-16)"
# One prefix, at one path (the build tree keeps the paths it found there); .key in it
# says which versions it holds.
prefix="$cache/deps"
export KESTREL_WINDOWS_PREFIX="$prefix"

build_dependencies() {
    local work="$cache/work"
    # Built where they will be used, as some of their files name that place.
    local install="$prefix"
    # What an interrupted run of this key left is kept; anything else is built afresh.
    if [ "$(cat "$install/.partial" 2> /dev/null)" != "$key" ]; then
        rm -rf "$work" "$install"
    fi
    mkdir -p "$work" "$install/include" "$install/lib"
    echo "$key" > "$install/.partial"
    local package
    for package in "${source_packages[@]}"; do
        [ ! -e "$install/.built-$package" ] || continue
        rm -rf "$work/$package"
        mkdir -p "$work/$package"
        # Newest first; an archive may list a version whose files it does not serve.
        local fetched="" version
        for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
            if (cd "$work/$package" && apt-get source -qq "$package=$version" > "$work/$package.log" 2>&1); then
                fetched=1
                break
            fi
        done
        [ -n "$fetched" ] || { cat "$work/$package.log"; echo "apt-get source $package failed" >&2; exit 1; }
    done
    local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKESTREL_WINDOWS_PREFIX="$install"
                  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$install" -DCMAKE_PREFIX_PATH="$install"
                  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)
    # cmake_build PACKAGE TARGET CMAKE_ARGUMENTS...: configures and builds the target (all
    # for "all") of the package's source in its build-windows folder.
    cmake_build() {
        local package="$1" target="$2"
        shift 2
        local source
        source="$(echo "$work/$package"/*/)"
        cmake -S "$source" -B "$source/build-windows" "${common[@]}" "$@" > "$work/$package.configure.log" 2>&1 ||
            { cat "$work/$package.configure.log"; exit 1; }
        cmake --build "$source/build-windows" --parallel "$jobs" --target "$target" > "$work/$package.build.log" 2>&1 ||
            { tail -n 50 "$work/$package.build.log"; exit 1; }
        built="$source/build-windows"
    }
    local built
    echo "Windows dependencies: building $versions"
    if [ ! -e "$install/.built-mimalloc" ]; then
        cmake_build mimalloc all -DMI_BUILD_SHARED=OFF -DMI_BUILD_OBJECT=OFF -DMI_BUILD_TESTS=OFF \
            -DMI_OVERRIDE=OFF -DMI_INSTALL_TOPLEVEL=ON
        cmake --install "$built" > /dev/null && touch "$install/.built-mimalloc"
    fi
    if [ ! -e "$install/.built-fmtlib" ]; then
        cmake_build fmtlib all -DFMT_DOC=OFF -DFMT_TEST=OFF
        cmake --install "$built" > /dev/null && touch "$install/.built-fmtlib"
    fi
    if [ ! -e "$install/.built-spdlog" ]; then
        cmake_build spdlog all -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF \
            -DSPDLOG_BUILD_BENCH=OFF
        cmake --install "$built" > /dev/null && touch "$install/.built-spdlog"
    fi
    if [ ! -e "$install/.built-googletest" ]; then
        cmake_build googletest all -Dgtest_disable_pthreads=OFF
        cmake --install "$built" > /dev/null && touch "$install/.built-googletest"
    fi
    if [ ! -e "$install/.built-zlib" ]; then
        # Debian's zlib source lacks the resource files of the DLL: the static library
        # alone is built, and put in place by hand.
        cmake_build zlib zlibstatic
        cp "$built/libzlibstatic.a" "$install/lib/libz.a"
        cp "$built/zconf.h" "$built/../zlib.h" "$install/include/"
        touch "$install/.built-zlib"
    fi
    if [ ! -e "$install/.built-libdeflate" ]; then
        # This release builds with its own Makefile; the static library, its header and
        # its pkg-config file are put in place by hand.
        local libdeflate
        libdeflate="$(echo "$work"/libdeflate/*/)"
        make -C "$libdeflate" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
            libdeflatestatic.lib > "$work/libdeflate.build.log" 2>&1 ||
            { tail -n 50 "$work/libdeflate.build.log"; exit 1; }
        cp "$libdeflate/libdeflatestatic.lib" "$install/lib/libdeflate.a"
        cp "$libdeflate/libdeflate.h" "$install/include/"
        mkdir -p "$install/lib/pkgconfig"
        sed -e "s|@PREFIX@|$install|" -e "s|@LIBDIR@|$install/lib|" -e "s|@INCDIR@|$install/include|" \
            -e "s|@VERSION@|$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$libdeflate/libdeflate.h")|" \
            "$libdeflate/libdeflate.pc.in" > "$install/lib/pkgconfig/libdeflate.pc"
        touch "$install/.built-libdeflate"
    fi
    if [ ! -e "$install/.built-libisal" ]; then
        # Autotools; its configure assembles with yasm for MinGW. The static library only.
        local libisal
        libisal="$(echo "$work"/libisal/*/)"
        (cd "$libisal" && ./autogen.sh &&
            ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
                --prefix="$install" --disable-shared --enable-static &&
            make -j "$jobs" && make install) > "$work/libisal.build.log" 2>&1 ||
            { tail -n 50 "$work/libisal.build.log"; exit 1; }
        touch "$install/.built-libisal"
    fi
    # Header-only: the installed headers and CMake files, which name no absolute path.
    mkdir -p "$install/share/cmake"
    cp -r /usr/include/tsl /usr/include/CLI /usr/include/nlohmann /usr/include/SimpleIni.h /usr/include/xxhash.h "$install/include/"
    cp -r /usr/share/cmake/tsl-hopscotch-map /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json \
        "$install/share/cmake/"
    rm -f "$install"/.built-* "$install/.partial"
    echo "$key" > "$prefix/.key"
    rm -rf "$work"
}

if [ "$(cat "$prefix/.key" 2> /dev/null)" != "$key" ]; then
    step build_dependencies
else
    echo "Windows dependencies: reusing $prefix"
fi

# Wine keeps its own Windows installation; it is made once. The server is started before
# anything runs a Windows program, so that the first start does not outlast the test
# listing's timeout.
export WINEPREFIX="$cache/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    echo "Wine: making $WINEPREFIX"
    wineboot --init > /dev/null 2>&1
    # Its server ends once idle; the one below stays.
    wineserver -w
fi
[ "${1:-}" != "--prepare" ] || exit 0
# Fails when a server of this prefix is running already, which serves as well.
wineserver -p 2> /dev/null || true
trap 'wineserver -k 2> /dev/null || true' EXIT
# The first program started also starts Wine's own services, which would hold its output
# open long after it ends: started here, they hold nothing the tests read.
wine cmd /c exit > /dev/null 2>&1 || true

step bash scripts/build.sh windows
# Now and then Wine fails to start a program at all: the test fails at once, with no
# output (seen once in many runs). Such a test runs once more; one that fails twice
# fails the step.
step ctest --preset windows --parallel "$jobs" --repeat until-pass:2

# plugin_dump's JSON on real plugins made by others is the same bytes on both systems.
corpus="$root/../shared/corpus/blank"
if [ -d "$corpus" ]; then
    linux_dump="$root/build/release/tools/plugin_dump/plugin_dump"
    if [ ! -x "$linux_dump" ]; then
        cmake --preset release > build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
        cmake --build --preset release --target plugin_dump
    fi
    scratch="$(mktemp -d)"
    "$linux_dump" --json --data "$corpus" > "$scratch/linux.json"
    wine "$root/build/windows/tools/plugin_dump/plugin_dump.exe" --json --data "$corpus" > "$scratch/windows.json"
    if ! cmp "$scratch/linux.json" "$scratch/windows.json"; then
        echo "plugin_dump --json differs between Linux and Windows on $corpus:" >&2
        diff "$scratch/linux.json" "$scratch/windows.json" | head -n 20 >&2 || true
        rm -rf "$scratch"
        exit 1
    fi
    echo "plugin_dump --json gives the same $(wc -c < "$scratch/linux.json") bytes on Linux and Windows for $corpus."
    rm -rf "$scratch"
else
    echo "No corpus at $corpus: the JSON of Linux and Windows is not compared."
fi
