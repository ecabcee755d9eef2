#!/bin/sh
# Installs what is missing, builds with warnings as errors and runs every
# test. Usage: scripts/test.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
jobs=$(nproc)

"$root/scripts/setup.sh" "$build" -DSTIRGRAM_WERROR=ON -DSTIRGRAM_BUILD_TESTS=ON
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
