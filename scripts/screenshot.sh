#!/bin/sh
# Makes docs/screenshot.png: the real window under a virtual X server, with a
# few demo clips analysed to the end.
#
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT]
#
# BUILD_DIR (default: build) must hold a built stirgram and stirgram-demo-video.
# Needs Xvfb and ImageMagick's `import`. The program's settings go to a
# scratch folder, so the user's own are neither read nor changed.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
output=${2:-"$here/docs/screenshot.png"}
program="$build/src/app/stirgram"
demo="$build/tools/stirgram-demo-video"
width=960
height=640

for tool in Xvfb import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is needed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshot: no program at $program" >&2; exit 1; }
[ -x "$demo" ] || { echo "screenshot: no demo tool at $demo" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A display number that no other server uses.
display=77
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done

"$demo" "$work/garden.mkv" --frames 300 --size 640x360
"$demo" "$work/driveway.mkv" --frames 200 --size 480x270
"$demo" "$work/backyard.mkv" --frames 250 --size 640x360

# The window fills the screen from its top left corner: no window manager
# places it, and the stored geometry says where.
mkdir -p "$work/config/stirgram"
cat > "$work/config/stirgram/stirgram.conf" <<EOF
[General]
geometry_main_window=false
is_maximized_main_window=@Rect(0 0 $width $height)
EOF

DISPLAY=":$display" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb \
    "$program" "$work/garden.mkv" "$work/driveway.mkv" "$work/backyard.mkv" >/dev/null 2>&1 &
app_pid=$!

# Done when the program has used no processor time for two seconds.
cpu_time() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
sleep 3
last=$(cpu_time)
still=0
for _ in $(seq 120); do
    sleep 1
    now=$(cpu_time)
    if [ "$now" = "$last" ]; then
        still=$((still + 1))
        [ "$still" -ge 2 ] && break
    else
        still=0
    fi
    last=$now
done
# Past the status bar's last speed message.
sleep 1

mkdir -p "$(dirname "$output")"
DISPLAY=":$display" import -window root -crop "${width}x${height}+0+0" +repage \
    -define png:exclude-chunks=date,time "$output"
echo "screenshot: wrote $output"
