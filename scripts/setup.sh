#!/usr/bin/env bash
# Set-up for a Debian 12 machine: installs the packages Tolvane needs when
# they are missing, configures and builds, then starts the program (`run`)
# or runs every test through ctest (`test`). `test` also builds the engine,
# the worker and the simulated chip with AddressSanitizer and
# UndefinedBehaviorSanitizer in a second folder, runs their tests there, and
# runs each fuzz target for a short time. Safe to run again and again.
set -euo pipefail

mode=${1:-}
case "$mode" in
    run | test) ;;
    *)
        echo "usage: scripts/setup.sh run|test" >&2
        exit 2
        ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
sanitize_build=${TOLVANE_SANITIZE_BUILD_DIR:-$root/build-sanitize}

packages=(
    cmake ninja-build g++ pkg-config
    # the RAM flashers for the RISC-V chips and for the Xtensa ones
    gcc-riscv64-unknown-elf gcc-xtensa-lx106 binutils-xtensa-lx106
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev zlib1g-dev
    # network serial ports (RFC 2217) and the server the tests run them through
    libgensio-dev ser2net
    # symbols and line tables of the firmware's ELF file, for decoded crash reports
    libdw-dev
    # desktop integration checks and the Debian package
    desktop-file-utils appstream dpkg-dev file
    # the window under a virtual display when no display is present
    xvfb xauth
    # the sanitizer build and the fuzz targets
    clang-14 libclang-rt-14-dev libfuzzer-14-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    sudo=()
    if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"

if [ "$mode" = test ]; then
    if [ ! -f "$sanitize_build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER=clang++-14 -DTOLVANE_WINDOW=OFF \
            -DTOLVANE_SANITIZE=ON -DTOLVANE_FUZZ=ON
    fi
    cmake --build "$sanitize_build"
    status=0
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
    echo "Under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets:"
    ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)" || status=1
    exit "$status"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Tolvane under a virtual X server (xvfb-run)."
    exec xvfb-run -a "$build/bin/tolvane_gui" "${@:2}"
fi
exec "$build/bin/tolvane_gui" "${@:2}"
