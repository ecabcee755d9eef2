#!/bin/sh
# Installs the Debian packages that are missing, then configures and builds
# incrementally. Usage: scripts/setup.sh BUILD_DIR [cmake options...]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift

packages="build-essential cmake pkg-config qtbase5-dev libavformat-dev libavcodec-dev libavutil-dev \
libswscale-dev libopencv-dev ffmpeg xvfb xauth desktop-file-utils appstream clang-14 libclang-rt-14-dev \
parallel"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
