#!/bin/sh
# Builds the program and starts it on the given videos, or on a generated
# demo clip when none is given. Usage: scripts/run.sh [VIDEO...]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" run "$build" -DSTIRGRAM_BUILD_TESTS=OFF

if [ $# -eq 0 ]; then
    demo="$build/demo/stirgram-demo.mp4"
    if [ ! -s "$demo" ]; then
        mkdir -p "$build/demo"
        "$build/tools/stirgram-demo-video" "$demo"
    fi
    set -- "$demo"
fi
exec "$build/src/app/stirgram" "$@"
