#!/bin/sh
# Installs the Debian packages that the step at hand needs and that are
# missing, then configures and builds incrementally.
#   scripts/setup.sh PROFILE BUILD_DIR [cmake options...]
# PROFILE is `run` (build and start the programs) or `test` (also the test
# suite, the sanitizers, fuzzing with clang, the benchmarks, the Debian
# package with its checks and the Qt 6 build). With -DSTIRGRAM_QT=6 among
# the cmake options `run` installs Qt 6 as well.
set -eu

usage() {
    echo "usage: $0 run|test BUILD_DIR [cmake options...]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
profile=$1
build=$2
shift 2

run="build-essential cmake pkg-config qtbase5-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev \
libopencv-dev libsqlite3-dev"
# Validators of the desktop files, the sqlite3 tool to read the batch
# tool's catalogue, GNU parallel for the README's examples,
# bash-completion and the man tools for the completion and page checks,
# clang for fuzzing, ffmpeg for the benchmarks' baseline, Xvfb for the
# screenshot, chromium to open the batch report's page, what cpack and
# lintian need for the package, Qt 6 for the second build, and a one-node
# SLURM cluster for the job-array recipe.
qt6="qt6-base-dev"
test="$run desktop-file-utils appstream parallel bash-completion groff-base man-db clang-14 libclang-rt-14-dev \
ffmpeg xvfb xauth chromium sqlite3 dpkg-dev file lintian $qt6 slurmctld slurmd slurm-client munge"
case "$profile" in
    run) packages=$run ;;
    test) packages=$test ;;
    *) usage ;;
esac
if [ "$profile" = run ]; then
    for option in "$@"; do
        if [ "$option" = "-DSTIRGRAM_QT=6" ]; then
            packages="$packages $qt6"
        fi
    done
fi

root=$(cd "$(dirname "$0")/.." && pwd)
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
