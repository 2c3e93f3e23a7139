#!/usr/bin/env bash
# Set-up for a Debian 12 machine: installs the packages Tolvane needs when
# they are missing, configures and builds, then starts the program (`run`)
# or runs every test through ctest (`test`). Safe to run again and again.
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

packages=(
    cmake ninja-build g++ pkg-config
    # the RAM flasher for the RISC-V chips
    gcc-riscv64-unknown-elf
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev zlib1g-dev
    # network serial ports (RFC 2217) and the server the tests run them through
    libgensio-dev ser2net
    # desktop integration checks and the Debian package
    desktop-file-utils appstream dpkg-dev file
    # the window under a virtual display when no display is present
    xvfb xauth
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
    exec ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Tolvane under a virtual X server (xvfb-run)."
    exec xvfb-run -a "$build/bin/tolvane_gui" "${@:2}"
fi
exec "$build/bin/tolvane_gui" "${@:2}"
