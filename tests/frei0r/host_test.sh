#!/usr/bin/env bash
# The frei0r module in a real host: ffmpeg (-vf frei0r) or MLT (melt -filter frei0r.*)
# renders generated footage, and every frame, decoded losslessly, must equal byte for byte
# what `tidewarp render` (the host plug-in through the headless host, 8-bit) makes of the
# same input frames at the same values and time.
#
# Usage: host_test.sh ffmpeg|melt|install TIDEWARP MODULE_DIR WORK_DIR [BUILD_DIR]
#   install: `cmake --install BUILD_DIR --component frei0r` into WORK_DIR/prefix, a prefix
#            frei0r hosts do not search; ffmpeg does not find the module until the
#            instructions the install printed are followed (a link into ~/.frei0r-1/lib,
#            or FREI0R_PATH), and then loads it both ways
# Exits 77 (skipped) when the host's programs are missing; in CI (CI=true) that fails.
set -euo pipefail

host=$1
tidewarp=$2
module_dir=$3
work=$4
build_dir=${5:-}

needed=(ffmpeg)
[ "$host" = melt ] && needed+=(melt)
for program in "${needed[@]}"; do
  if ! command -v "$program" >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
      echo "FAIL: $program is missing; ./build.sh deps installs it"
      exit 1
    fi
    echo "SKIP: $program is not installed (./build.sh deps installs it)"
    exit 77
  fi
done

W=64
H=48
FRAMES=12
FRAME_BYTES=$((W * H * 4))

rm -rf "$work"
mkdir -p "$work"
cd "$work"

if [ "$host" = install ]; then
  cmake --install "$build_dir" --prefix "$work/prefix" --component frei0r >install.log
  module_dir=$work/prefix/lib/frei0r-1
  [ -f "$module_dir/qz_tidewarp.so" ] || {
    echo "FAIL: the install put no qz_tidewarp.so in $module_dir"
    cat install.log
    exit 1
  }
  # A prefix the hosts do not search: the install says how to make them find the module,
  # and both ways it prints are followed below, as a user would type them.
  link_line=$(sed -n 's/^  \(mkdir -p ~\/.frei0r-1\/lib && ln -sf .*\)$/\1/p' install.log)
  path_line=$(sed -n 's/^  \(export FREI0R_PATH=.*\)$/\1/p' install.log)
  [ -n "$link_line" ] && [ -n "$path_line" ] || {
    echo "FAIL: the install into $work/prefix did not say how frei0r hosts find the module"
    cat install.log
    exit 1
  }
fi
export FREI0R_PATH=$module_dir

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

# Decodes frames (a video or a numbered PNG sequence) to raw R, G, B, A bytes.
to_raw() {
  local input=$1 output=$2
  if [[ $input == *%* ]]; then
    ff -start_number 0 -i "$input" -f rawvideo -pix_fmt rgba "$output"
  else
    ff -i "$input" -f rawvideo -pix_fmt rgba "$output"
  fi
}

# The test footage: a moving test card whose alpha varies across it and over time, with
# fully transparent columns that keep their colour.
ff -f lavfi -i "testsrc2=size=${W}x${H}:rate=24,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,6),0,mod(X*8+Y*5+N*16,256))'" \
  -frames:v $FRAMES -start_number 0 in_%04d.png
to_raw in_%04d.png in.rgba

# A frame rate in the three forms the programs take.
rate_of() { [ "$1" = 29.97 ] && echo 30000/1001 || echo "$1/1"; }

failures=0
compared=0

# compare NAME HOST_RAW REFERENCE_RAW
compare() {
  local name=$1 got=$2 want=$3
  local size
  size=$(stat -c %s "$got")
  if [ "$size" -ne $((FRAMES * FRAME_BYTES)) ]; then
    echo "FAIL $name: the host wrote $size bytes, not $FRAMES frames of $FRAME_BYTES"
    failures=$((failures + 1))
    return
  fi
  if cmp -s "$got" in.rgba; then
    echo "FAIL $name: the host's frames are the input's: the filter did not run"
    failures=$((failures + 1))
    return
  fi
  if ! cmp -s "$got" "$want"; then
    local first
    first=$(cmp "$got" "$want" 2>/dev/null | awk '/differ/ {print $5}' | tr -d , || true)
    if [ -n "$first" ]; then
      local offset=$((first - 1))
      local frame=$((offset / FRAME_BYTES)) in_frame=$((offset % FRAME_BYTES))
      local pixel=$((in_frame / 4)) channel=$((in_frame % 4))
      echo "FAIL $name: frame $frame differs first at x $((pixel % W)), y $((pixel / W))," \
        "channel $(echo RGBA | cut -c$((channel + 1)))"
    else
      echo "FAIL $name: the frames differ"
    fi
    failures=$((failures + 1))
    return
  fi
  compared=$((compared + FRAMES))
  echo "ok   $name: $FRAMES frames equal"
}

# reference FIRST COUNT DISTANCE DIRECTION SPEED TILING FPS: tidewarp's frames FIRST to
# FIRST + COUNT - 1 into ref_%04d.png
reference() {
  "$tidewarp" render in_%04d.png -o ref_%04d.png --frame "$1" --frames "$2" --distance "$3" \
    --direction "$4" --speed "$5" --tiling "$6" --fps "$7" --depth 8 >/dev/null
}

# MLT's settings for the footage: its size, square pixels, the frame rate.
write_profile() {
  local rate=$1
  cat >"profile_${rate/\//_}" <<EOF
description=${W}x${H} at $rate
frame_rate_num=${rate%/*}
frame_rate_den=${rate#*/}
width=$W
height=$H
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$W
display_aspect_den=$H
colorspace=709
EOF
}

# melt_render RATE REAL_TIME OUTPUT_RAW FILTER_PROPERTIES...
melt_render() {
  local rate=$1 real_time=$2 output=$3
  shift 3
  local clip="in_${rate/\//_}.mov"
  [ -f "$clip" ] || ff -framerate "$rate" -start_number 0 -i in_%04d.png -c:v png "$clip"
  [ -f "profile_${rate/\//_}" ] || write_profile "$rate"
  melt -quiet -silent -profile "profile_${rate/\//_}" "$clip" -filter frei0r.qz_tidewarp "$@" \
    -consumer avformat:host.mov vcodec=png pix_fmt=rgba an=1 real_time="$real_time" \
    </dev/null >melt.log 2>&1 || {
    cat melt.log
    return 1
  }
  to_raw host.mov "$output"
}

if [ "$host" = melt ]; then
  # melt renders without a filter it cannot find, silently: it must be listed.
  filters=$(melt -query filters 2>/dev/null </dev/null || true)
  grep -q 'frei0r\.qz_tidewarp$' <<<"$filters" || {
    echo "FAIL: melt does not list frei0r.qz_tidewarp from FREI0R_PATH=$FREI0R_PATH"
    exit 1
  }
fi

# name distance direction speed tiling fps: every edge mode, whole and part-pixel shifts,
# Speed at 24 and 29.97 fps (120 px/s at 24 fps is 5 px a frame).
cases=(
  "whole_repeat 7 90 0 repeat 24"
  "subpixel_mirror 3.5 135 0 mirror 24"
  "pan_off 0 90 120 off 24"
  "pan_slide 1.25 200 120 slide 29.97"
  "subpixel_off -0.3 30 -45.5 off 29.97"
  "diagonal_repeat -12.75 300 33.3 repeat 24"
  "mirror_up 2 0 75 mirror 29.97"
)

case "$host" in
  install)
    read -r name d dir speed tiling fps <<<"${cases[1]}"
    reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
    to_raw ref_%04d.png ref.rgba
    run_ffmpeg() {
      ff -framerate "$(rate_of "$fps")" -start_number 0 -i in_%04d.png \
        -vf "frei0r=qz_tidewarp:$d|$dir|$speed|$tiling|1000" -f rawvideo -pix_fmt rgba host.rgba
    }
    # A home of the test's own, and no FREI0R_PATH: the module is not found...
    export HOME=$work/home
    mkdir -p "$HOME"
    unset FREI0R_PATH
    if run_ffmpeg 2>/dev/null; then
      echo "FAIL: ffmpeg found qz_tidewarp.so before the install's instructions were followed" \
        "(is it installed in /usr/local/lib/frei0r-1 or /usr/lib/frei0r-1?)"
      failures=$((failures + 1))
    fi
    # ... until it is linked into the home's ~/.frei0r-1/lib,
    eval "$link_line"
    if run_ffmpeg; then
      compare "${name}_linked_into_home" host.rgba ref.rgba
    else
      echo "FAIL: ffmpeg did not find the module after: $link_line"
      failures=$((failures + 1))
    fi
    # MLT looks there too when FREI0R_PATH is unset.
    if command -v melt >/dev/null 2>&1; then
      listed=$(melt -query filters 2>/dev/null </dev/null || true)
      if grep -q 'frei0r\.qz_tidewarp$' <<<"$listed"; then
        echo "ok   melt lists frei0r.qz_tidewarp from ~/.frei0r-1/lib"
      else
        echo "FAIL: melt does not list frei0r.qz_tidewarp after: $link_line"
        failures=$((failures + 1))
      fi
    fi
    rm -rf "$HOME/.frei0r-1" host.rgba
    # ... or FREI0R_PATH names the installed folder.
    if (
      eval "$path_line"
      run_ffmpeg
    ); then
      compare "${name}_through_FREI0R_PATH" host.rgba ref.rgba
    else
      echo "FAIL: ffmpeg did not find the module after: $path_line"
      failures=$((failures + 1))
    fi
    ;;
  ffmpeg)
    for c in "${cases[@]}"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
      to_raw ref_%04d.png ref.rgba
      # ffmpeg passes milliseconds: Timescale 1000.
      ff -framerate "$(rate_of "$fps")" -start_number 0 -i in_%04d.png \
        -vf "frei0r=qz_tidewarp:$d|$dir|$speed|$tiling|1000" -f rawvideo -pix_fmt rgba host.rgba
      compare "$name" host.rgba ref.rgba
    done
    # New values from frame 5 on (0.2 s at 24 fps), sent while the filter runs.
    reference 0 5 7 90 0 repeat 24
    reference 5 7 2.5 45 60 slide 24
    to_raw ref_%04d.png ref.rgba
    ff -framerate 24 -start_number 0 -i in_%04d.png \
      -vf "sendcmd=c='0.2 frei0r filter_params 2.5|45|60|slide|1000',frei0r=qz_tidewarp:7|90|0|repeat|1000" \
      -f rawvideo -pix_fmt rgba host.rgba
    compare values_between_frames host.rgba ref.rgba
    ;;
  melt)
    for c in "${cases[@]}"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
      to_raw ref_%04d.png ref.rgba
      # MLT passes seconds, the default Timescale.
      melt_render "$(rate_of "$fps")" 0 host.rgba Distance="$d" Direction="$dir" Speed="$speed" \
        Tiling="$tiling"
      compare "$name" host.rgba ref.rgba
    done
    # Three render threads, each with an instance of its own.
    read -r name d dir speed tiling fps <<<"${cases[3]}"
    reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
    to_raw ref_%04d.png ref.rgba
    melt_render "$(rate_of "$fps")" -3 host.rgba Distance="$d" Direction="$dir" Speed="$speed" \
      Tiling="$tiling"
    compare "${name}_three_render_threads" host.rgba ref.rgba
    # New values from frame 5 on, as discrete keyframes: MLT sets them before every frame.
    reference 0 5 7 90 0 mirror 24
    reference 5 7 2.5 45 60 mirror 24
    to_raw ref_%04d.png ref.rgba
    melt_render 24/1 0 host.rgba "Distance=0|=7;5|=2.5" "Direction=0|=90;5|=45" \
      "Speed=0|=0;5|=60" Tiling=mirror
    compare values_between_frames host.rgba ref.rgba
    ;;
  *)
    echo "usage: $0 ffmpeg|melt|install TIDEWARP MODULE_DIR WORK_DIR [BUILD_DIR]" >&2
    exit 2
    ;;
esac

echo "$host: $compared frames equal to tidewarp render, $failures cases failed"
[ "$failures" -eq 0 ]
