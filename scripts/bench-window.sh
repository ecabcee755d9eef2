#!/bin/sh
# Runs bench_window under a virtual X server of 1600 x 1000, as a user's
# screen: the window's time to its first picture and the memory of waiting
# entries, for 500, 2,000 and 20,000 files. With --entries, bench_entries
# instead: the memory of finished entries and the list's paint, page by page.
#
#   scripts/bench-window.sh [BUILD_DIR] [--entries] [options...]
#
# BUILD_DIR (default: build-bench) must be configured with
# -DSTIRGRAM_BUILD_BENCH=ON and have the benchmark built. Pinned to two cores
# by taskset where it is there, as the figures of other benchmarks are.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-bench"}
[ $# -gt 0 ] && shift
program=bench_window
if [ "${1:-}" = --entries ]; then
    program=bench_entries
    shift
fi
bench="$build/bench/$program"
[ -x "$bench" ] || { echo "bench-window: no $program in $build/bench" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "bench-window: xvfb-run is needed" >&2; exit 1; }

pin=""
command -v taskset >/dev/null && pin="taskset -c 0,1"
uptime
# The settings of a scratch folder: the user's own are neither read nor changed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
XDG_CONFIG_HOME="$work" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" $pin "$bench" "$@"
