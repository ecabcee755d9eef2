#!/bin/sh
# Makes docs/report.png: the batch program's HTML report of a few demo clips,
# rendered by headless chromium.
#
#   scripts/report-screenshot.sh [BUILD_DIR] [OUTPUT]
#
# BUILD_DIR (default: build) must hold a built stirgram-batch and
# stirgram-demo-video. Needs chromium. The browser's profile goes to a
# scratch folder, and it is kept off the network.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
output=${2:-"$here/docs/report.png"}
batch="$build/src/app/batch/stirgram-batch"
demo="$build/tools/stirgram-demo-video"
width=1100
height=1080

command -v chromium >/dev/null || { echo "report-screenshot: chromium is needed" >&2; exit 1; }
[ -x "$batch" ] || { echo "report-screenshot: no program at $batch" >&2; exit 1; }
[ -x "$demo" ] || { echo "report-screenshot: no demo tool at $demo" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Clips whose motion comes and goes, one that never moves, and a file that
# is not a video, so that the page shows every kind of card.
mkdir -p "$work/archive/cam1" "$work/archive/cam2"
"$demo" "$work/archive/cam1/garden.mkv" --frames 750 --size 640x360 --still 0-8 --still 14-22
"$demo" "$work/archive/cam1/driveway.mkv" --frames 500 --size 640x360 --still 4-16
"$demo" "$work/archive/cam2/backyard.mkv" --frames 600 --size 640x360
"$demo" "$work/archive/cam2/hallway.mkv" --frames 250 --size 640x360 --still 0-11
printf 'not a video\n' > "$work/archive/cam2/notes.txt"

# The run fails (exit 1) for the file that is not a video.
# --quiet still lists the failure.
"$batch" --quiet --timeline --output "$work/maps" --report "$work/maps/index.html" "$work/archive" || true
[ -f "$work/maps/index.html" ] || { echo "report-screenshot: no report written" >&2; exit 1; }

sandbox=
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox # its sandbox refuses to run as root
mkdir -p "$(dirname "$output")"
# shellcheck disable=SC2086
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" $sandbox \
    --hide-scrollbars --window-size="$width,$height" --virtual-time-budget=10000 \
    --screenshot="$output" "file://$work/maps/index.html" >/dev/null 2>&1
[ -s "$output" ] || { echo "report-screenshot: chromium wrote no picture" >&2; exit 1; }
echo "report-screenshot: wrote $output"
