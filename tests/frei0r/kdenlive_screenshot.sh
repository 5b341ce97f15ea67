#!/usr/bin/env bash
# Kdenlive itself showing the filter's panel (not in CI): starts Kdenlive under Xvfb with a
# project whose clip carries the filter at Distance 40, Direction 90, Speed 120 and
# Mirror (as Kdenlive stores them), selects the clip, opens the effect stack and saves a
# screenshot of the screen to docs/kdenlive_panel.png. Then types -12.5 px and -45.5
# degrees into the panel, saves the project, prints what Kdenlive stored and checks that
# melt renders the saved project's first 12 frames byte-equal to `tidewarp render`.
#
# Usage: tests/frei0r/kdenlive_screenshot.sh [BUILD_DIR]   (default: build)
# Installs kdenlive, xvfb, xauth, xdotool and imagemagick when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
packages=()
for p in kdenlive xvfb xauth xdotool imagemagick dbus; do
  dpkg -s "$p" >/dev/null 2>&1 || packages+=("$p")
done
if [ ${#packages[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
fi

# A user of its own: the description where Kdenlive looks in the user's data home, the
# module by FREI0R_PATH.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_RUNTIME_DIR=$work/run FREI0R_PATH=$build/frei0r-1
mkdir -p "$XDG_DATA_HOME/kdenlive/effects" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$root/frei0r/kdenlive/frei0r_qz_tidewarp.xml" "$XDG_DATA_HOME/kdenlive/effects/"

# Ten seconds of a test card at 24 fps, long enough to be clicked on in the timeline.
frames=240
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=320x240:rate=24" \
  -frames:v $frames -c:v png "$work/card.mov"
stored() { awk -v x="$1" 'BEGIN { printf "%g", x / 100000 }'; }
sed -e "s|@ROOT@|$work|g; s|@W@|320|g; s|@H@|240|g; s|@RATE_NUM@|24|g; s|@RATE_DEN@|1|g" \
  -e "s|@FRAMES@|$frames|g; s|@LAST@|$((frames - 1))|g; s|@CLIP@|card.mov|g" \
  -e "s|@DISTANCE@|$(stored 40)|; s|@DIRECTION@|$(stored 90)|; s|@SPEED@|$(stored 120)|" \
  -e "s|@TILING@|0.625|" "$root/tests/frei0r/kdenlive_project.in" >"$work/panel.kdenlive"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display
sleep 2
dbus-run-session kdenlive "$work/panel.kdenlive" >"$work/kdenlive.log" 2>&1 &
kdenlive=$!
trap 'kill $kdenlive $xvfb 2>/dev/null || true' EXIT
window=
for _ in $(seq 120); do
  window=$(xdotool search --name "^panel" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 1
done
[ -n "$window" ] || { echo "Kdenlive opened no window"; cat "$work/kdenlive.log"; exit 1; }
sleep 8
xdotool windowsize "$window" 1600 1000
sleep 3
# The clip on track V1, then the effect stack's tab at the bottom right.
xdotool mousemove 260 547 click 1
sleep 2
xdotool mousemove 1362 951 click 1
sleep 3
mkdir -p "$root/docs"
import-im6.q16 -window root "$work/screen.png"
# The effect stack's panel and the project monitor above it.
convert-im6.q16 "$work/screen.png" -crop 600x1000+1000+0 +repage "$root/docs/kdenlive_panel.png"
echo "wrote $root/docs/kdenlive_panel.png (the whole screen: $work/screen.png)"

# Values typed into the panel's Distance and Direction fields, and the project saved.
type_into() {
  xdotool mousemove 1555 "$1" click --repeat 2 1
  sleep 1
  xdotool key ctrl+a
  xdotool type -- "$2"
  xdotool key Return
  sleep 2
}
type_into 587 -12.5
type_into 617 -45.5
xdotool key ctrl+s
sleep 4
echo "Kdenlive stored:"
grep -E 'name="(Distance|Direction|Speed|Tiling)"' "$work/panel.kdenlive"

cd "$work"
ffmpeg -hide_banner -loglevel error -y -i card.mov -frames:v 12 -start_number 0 card_%04d.png
"$build/tools/tidewarp" render card_%04d.png -o ref_%04d.png --frames 12 --distance -12.5 \
  --direction -45.5 --speed 120 --tiling mirror --fps 24 --depth 8 >/dev/null
melt -quiet -silent panel.kdenlive out=11 -consumer avformat:host.mov vcodec=png pix_fmt=rgba \
  an=1 real_time=0 </dev/null >melt.log 2>&1
ffmpeg -hide_banner -loglevel error -y -i host.mov -f rawvideo -pix_fmt rgba host.rgba
ffmpeg -hide_banner -loglevel error -y -start_number 0 -i ref_%04d.png -f rawvideo -pix_fmt rgba \
  ref.rgba
if [ "$(stat -c %s host.rgba)" -eq $((12 * 320 * 240 * 4)) ] && cmp -s host.rgba ref.rgba; then
  echo "ok: melt renders the project Kdenlive saved as tidewarp render does, 12 frames"
else
  echo "FAIL: melt's render of the project Kdenlive saved differs from tidewarp render"
  exit 1
fi
