#!/usr/bin/env bash
# Kdenlive itself with the MLT filter (not in CI): starts Kdenlive 22.12 under Xvfb with a
# 1280 x 720 project whose clip carries qz_tidewarp with Distance keyframed from 160 px at
# 0 s to 320 px at 5 s, Direction 90, Speed 0 and Mirror (as Kdenlive stores them), the
# build's module and metadata given to MLT and the effect descriptions in the user's data
# home. It selects the clip, opens the effect stack and saves:
#   docs/kdenlive_panel.png            the project monitor and the effect stack, with the
#                                      preview at half resolution (Kdenlive's 360p)
#   docs/kdenlive_preview_scaling.png  the project monitor at full and at half preview
#                                      resolution, side by side: the same framing; and,
#                                      for comparison, the frei0r module at the same
#                                      values at half preview, which moves the picture
#                                      twice as far
#
# Usage: tests/mlt/kdenlive_screenshot.sh [BUILD_DIR]   (default: build)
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

# MLT loads the build's module and metadata (with MLT's own), the frei0r module from the
# build too: its description, hidden, keeps Kdenlive from listing it a second time.
export MLT_REPOSITORY=$build/mlt-7 MLT_DATA=$build/share/mlt-7 FREI0R_PATH=$build/frei0r-1

# Ten seconds of a 1280 x 720 test card at 24 fps, long enough to be clicked on.
W=1280
H=720
frames=240
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=${W}x${H}:rate=24" \
  -frames:v $frames -c:v png "$work/card.mov"
sed -e "s|@ROOT@|$work|g; s|@W@|$W|g; s|@H@|$H|g; s|@RATE_NUM@|24|g; s|@RATE_DEN@|1|g" \
  -e "s|@FRAMES@|$frames|g; s|@LAST@|$((frames - 1))|g; s|@CLIP@|card.mov|g" \
  -e "s|@DISTANCE@|00:00:00.000=160;00:00:05.000=320|; s|@DIRECTION@|00:00:00.000=90|" \
  -e "s|@SPEED@|00:00:00.000=0|; s|@TILING@|mirror|" \
  "$root/tests/mlt/kdenlive_project.in" >"$work/panel.kdenlive"
# The frei0r module at Distance 160, as Kdenlive stores it for the frei0r description.
sed -e "s|@ROOT@|$work|g; s|@W@|$W|g; s|@H@|$H|g; s|@RATE_NUM@|24|g; s|@RATE_DEN@|1|g" \
  -e "s|@FRAMES@|$frames|g; s|@LAST@|$((frames - 1))|g; s|@CLIP@|card.mov|g" \
  -e "s|@DISTANCE@|0.0016|; s|@DIRECTION@|0.0009|; s|@SPEED@|0|; s|@TILING@|0.625|" \
  "$root/tests/frei0r/kdenlive_project.in" >"$work/panel_frei0r.kdenlive"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display
kdenlive=
trap 'kill $kdenlive $xvfb 2>/dev/null || true' EXIT
sleep 2

# shoot SCALING NAME [PROJECT]: Kdenlive on PROJECT (panel), as a user of its own whose
# preview resolution is Kdenlive's setting SCALING (1: the project's, 8: 360p), with the
# clip selected and its effect stack open; the screen into $work/NAME.png.
shoot() {
  local scaling=$1 name=$2 project=${3:-panel}
  export HOME=$work/$name XDG_DATA_HOME=$work/$name/.local/share XDG_CONFIG_HOME=$work/$name/.config
  export XDG_RUNTIME_DIR=$work/$name/run
  mkdir -p "$XDG_DATA_HOME/kdenlive/effects" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  cp "$root/mlt/kdenlive/qz_tidewarp.xml" "$root/frei0r/kdenlive/frei0r_qz_tidewarp.xml" \
    "$XDG_DATA_HOME/kdenlive/effects/"
  printf '[unmanaged]\npreviewScaling=%s\n' "$scaling" >"$XDG_CONFIG_HOME/kdenliverc"
  dbus-run-session kdenlive "$work/$project.kdenlive" >"$work/$name.log" 2>&1 &
  kdenlive=$!
  local window=
  for _ in $(seq 120); do
    window=$(xdotool search --name "^$project /" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 1
  done
  [ -n "$window" ] || { echo "Kdenlive opened no window"; cat "$work/$name.log"; exit 1; }
  sleep 8
  xdotool windowsize "$window" 1600 1000
  sleep 3
  # The clip on track V1, then the effect stack's tab at the bottom right.
  xdotool mousemove 227 551 click 1
  sleep 2
  xdotool mousemove 1362 952 click 1
  sleep 4
  import-im6.q16 -window root "$work/$name.png"
  xdotool key --window "$window" ctrl+q
  wait "$kdenlive" || true
  kdenlive=
}

shoot 8 half
shoot 1 full
shoot 8 frei0r_half panel_frei0r
mkdir -p "$root/docs"
# The project monitor above the effect stack, at half preview resolution.
convert-im6.q16 "$work/half.png" -crop 646x700+954+0 +repage "$root/docs/kdenlive_panel.png"
# The project monitor's picture at both resolutions, labelled.
label() {
  convert-im6.q16 "$work/$1.png" -crop 497x280+1028+37 +repage -background '#31363b' \
    -fill white -font DejaVu-Sans -pointsize 16 -gravity north -splice 0x28 \
    -annotate +0+5 "$2" "$work/$1_monitor.png"
}
label full "qz_tidewarp, full preview (1280 x 720)"
label half "qz_tidewarp, half preview (640 x 360)"
label frei0r_half "frei0r module, half preview (640 x 360)"
convert-im6.q16 "$work/full_monitor.png" "$work/half_monitor.png" "$work/frei0r_half_monitor.png" \
  -background '#31363b' -splice 8x0 +append "$root/docs/kdenlive_preview_scaling.png"
echo "wrote $root/docs/kdenlive_panel.png and $root/docs/kdenlive_preview_scaling.png" \
  "(the whole screens: $work/full.png, $work/half.png)"
