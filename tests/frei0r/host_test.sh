#!/usr/bin/env bash
# The frei0r module in a real host: ffmpeg (-vf frei0r), MLT (melt -filter frei0r.*) or
# GStreamer (gst-launch-1.0 with frei0r-filter-*) renders generated footage with the values
# that `tidewarp frei0r-args` prints for the host, and every frame, decoded losslessly,
# must equal byte for byte what `tidewarp render` (the host plug-in through the headless
# host, 8-bit) makes of the same input frames at the same values in real units and time.
#
# Usage: host_test.sh ffmpeg|melt|gstreamer|kdenlive|install TIDEWARP MODULE_DIR WORK_DIR
#                     [BUILD_DIR]
#   kdenlive: melt renders a project as Kdenlive writes it, the values as Kdenlive
#             stores them after the factors of the installed effect description
#   install:  `cmake --install BUILD_DIR --component frei0r` (and kdenlive) into WORK_DIR/prefix, a prefix
#             frei0r hosts do not search; ffmpeg does not find the module until the
#             instructions the install printed are followed (a link into ~/.frei0r-1/lib,
#             or FREI0R_PATH), and then loads it both ways; the Kdenlive description must
#             be in share/kdenlive/effects/
# Exits 77 (skipped) when the host's programs are missing; in CI (CI=true) that fails.
set -euo pipefail

host=$1
tidewarp=$2
module_dir=$3
work=$4
build_dir=${5:-}

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../hosts/host_scripts.sh
source "$here/../hosts/host_scripts.sh"
needed=(ffmpeg)
case "$host" in
  melt | kdenlive) needed+=(melt) ;;
  gstreamer) needed+=(gst-launch-1.0 gst-inspect-1.0) ;;
esac
# Debian's python3, which python3-gi serves, whatever python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
need_programs "${needed[@]}"
if [ "$host" = gstreamer ] && ! "$python" -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL: python3-gi is missing; ./build.sh deps installs it"; exit 1; }
  echo "SKIP: python3-gi is not installed (./build.sh deps installs it)"
  exit 77
fi

W=64
H=48
FRAMES=12

rm -rf "$work"
mkdir -p "$work"
cd "$work"

if [ "$host" = install ]; then
  cmake --install "$build_dir" --prefix "$work/prefix" --component frei0r >install.log
  cmake --install "$build_dir" --prefix "$work/prefix" --component kdenlive >>install.log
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
  [ -f "$work/prefix/share/kdenlive/effects/frei0r_qz_tidewarp.xml" ] || {
    echo "FAIL: the install put no frei0r_qz_tidewarp.xml in $work/prefix/share/kdenlive/effects"
    cat install.log
    exit 1
  }
  # Kdenlive does not read that prefix either: the install says where the description goes.
  kdenlive_line=$(sed -n 's/^  \(mkdir -p ~\/.local\/share\/kdenlive\/effects && ln -sf .*\)$/\1/p' install.log)
  [ -n "$kdenlive_line" ] || {
    echo "FAIL: the install into $work/prefix did not say how Kdenlive finds the description"
    cat install.log
    exit 1
  }
fi
export FREI0R_PATH=$module_dir
# GStreamer's plugin list of this run alone, made from FREI0R_PATH.
export GST_REGISTRY=$work/gst_registry.bin

make_footage

# args HOST DISTANCE DIRECTION SPEED TILING: the filter's line for HOST
args() {
  "$tidewarp" frei0r-args "$1" --distance "$2" --direction "$3" --speed "$4" --tiling "$5"
}

# value_of NAME LINE: the value of NAME=... in a line of frei0r-args
value_of() {
  local word
  for word in $2; do
    if [ "${word%%=*}" = "$1" ]; then echo "${word#*=}"; fi
  done
}

# melt_render RATE REAL_TIME OUTPUT_RAW FILTER_PROPERTIES...
melt_render() {
  local rate=$1 real_time=$2 output=$3
  shift 3
  local clip
  clip=$(clip_of "$rate")
  melt_clip host.mov -quiet -silent -profile "$(profile_of "$rate")" "$clip" -filter "$@" \
    -consumer avformat:host.mov vcodec=png pix_fmt=rgba an=1 real_time="$real_time" || {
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
  "pan_repeat 7 90 120 repeat 24"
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
        -vf "$(args ffmpeg "$d" "$dir" "$speed" "$tiling")" -f rawvideo -pix_fmt rgba host.rgba
    }
    # A home of the test's own, and no FREI0R_PATH: the module is not found...
    export HOME=$work/home
    mkdir -p "$HOME"
    unset FREI0R_PATH
    # ... unless a copy is installed where ffmpeg and MLT look without FREI0R_PATH (as
    # `cmake --install` to /usr/local leaves one): they find that one whatever the
    # instructions say, so those two checks can tell nothing and say so; ffmpeg looks in
    # the home first and FREI0R_PATH replaces the folders, so the rest is tested still.
    system_copies=""
    for folder in /usr/local/lib/frei0r-1 /usr/lib/frei0r-1 /usr/local/lib64/frei0r-1 \
      /usr/lib64/frei0r-1 /opt/local/lib/frei0r-1; do
      if [ -e "$folder/qz_tidewarp.so" ]; then system_copies+=" $folder/qz_tidewarp.so"; fi
    done
    if [ -n "$system_copies" ]; then
      echo "not tested: that ffmpeg and melt find the module only after the install's" \
        "instructions, for a copy is installed where they look by default:$system_copies"
    elif run_ffmpeg 2>/dev/null; then
      echo "FAIL: ffmpeg found qz_tidewarp.so before the install's instructions were followed"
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
    # MLT looks there too when FREI0R_PATH is unset (last, after the system's folders).
    if [ -z "$system_copies" ] && command -v melt >/dev/null 2>&1; then
      listed=$(melt -query filters 2>/dev/null </dev/null || true)
      if grep -q 'frei0r\.qz_tidewarp$' <<<"$listed"; then
        echo "ok   melt lists frei0r.qz_tidewarp from ~/.frei0r-1/lib"
      else
        echo "FAIL: melt does not list frei0r.qz_tidewarp after: $link_line"
        failures=$((failures + 1))
      fi
    fi
    rm -rf "$HOME/.frei0r-1" host.rgba
    eval "$kdenlive_line"
    if [ -f "$HOME/.local/share/kdenlive/effects/frei0r_qz_tidewarp.xml" ]; then
      echo "ok   the Kdenlive description is in the data home after: $kdenlive_line"
    else
      echo "FAIL: no Kdenlive description in $HOME/.local/share/kdenlive/effects after: $kdenlive_line"
      failures=$((failures + 1))
    fi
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
      # frei0r-args' line says that ffmpeg passes milliseconds.
      ff -framerate "$(rate_of "$fps")" -start_number 0 -i in_%04d.png \
        -vf "$(args ffmpeg "$d" "$dir" "$speed" "$tiling")" -f rawvideo -pix_fmt rgba host.rgba
      compare "$name" host.rgba ref.rgba
    done
    # New values from frame 5 on (0.2 s at 24 fps), sent while the filter runs.
    reference 0 5 7 90 0 repeat 24
    reference 5 7 2.5 45 60 slide 24
    to_raw ref_%04d.png ref.rgba
    later=$(args ffmpeg 2.5 45 60 slide)
    ff -framerate 24 -start_number 0 -i in_%04d.png \
      -vf "sendcmd=c='0.2 frei0r filter_params ${later#*:}',$(args ffmpeg 7 90 0 repeat)" \
      -f rawvideo -pix_fmt rgba host.rgba
    compare values_between_frames host.rgba ref.rgba
    ;;
  melt)
    for c in "${cases[@]}"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
      to_raw ref_%04d.png ref.rgba
      # MLT passes seconds, the module's default.
      # shellcheck disable=SC2046 # the filter and its properties, as separate words
      melt_render "$(rate_of "$fps")" 0 host.rgba $(args melt "$d" "$dir" "$speed" "$tiling")
      compare "$name" host.rgba ref.rgba
    done
    # Three render threads, each with an instance of its own.
    read -r name d dir speed tiling fps <<<"${cases[4]}"
    reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
    to_raw ref_%04d.png ref.rgba
    # shellcheck disable=SC2046 # the filter and its properties, as separate words
    melt_render "$(rate_of "$fps")" -3 host.rgba $(args melt "$d" "$dir" "$speed" "$tiling")
    compare "${name}_three_render_threads" host.rgba ref.rgba
    # New values from frame 5 on, as discrete keyframes: MLT sets them before every frame.
    reference 0 5 7 90 0 mirror 24
    reference 5 7 2.5 45 60 mirror 24
    to_raw ref_%04d.png ref.rgba
    before=$(args melt 7 90 0 mirror)
    after=$(args melt 2.5 45 60 mirror)
    keyframes=()
    for name in Distance Direction Speed Tiling; do
      keyframes+=("$name=0|=$(value_of "$name" "$before");5|=$(value_of "$name" "$after")")
    done
    melt_render 24/1 0 host.rgba frei0r.qz_tidewarp "${keyframes[@]}"
    compare values_between_frames host.rgba ref.rgba
    ;;
  kdenlive)
    # The values as Kdenlive stores them: the shown value over the description's factor,
    # with 6 significant digits (below 0 for a negative value); Tiling the list's value.
    factor=$(sed -n 's/.*name="Distance".*factor="\([^"]*\)".*/\1/p' \
      "$here/../../frei0r/kdenlive/frei0r_qz_tidewarp.xml")
    stored() { awk -v x="$1" -v f="$factor" 'BEGIN { printf "%g", x / f }'; }
    tiling_value() { case $1 in off) echo 0.125 ;; repeat) echo 0.375 ;; mirror) echo 0.625 ;; slide) echo 0.875 ;; esac; }
    # The panel of the screenshot, and a part-pixel pan at 29.97 fps.
    for c in "panel 40 90 120 mirror 24" "subpixel_slide 3.5 135 33.3 slide 29.97" \
      "pan_off_left -12.5 270 -60 off 24"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
      to_raw ref_%04d.png ref.rgba
      rate=$(rate_of "$fps")
      clip=$(clip_of "$rate")
      sed -e "s|@ROOT@|$work|g; s|@W@|$W|g; s|@H@|$H|g; s|@RATE_NUM@|${rate%/*}|g" \
        -e "s|@RATE_DEN@|${rate#*/}|g; s|@FRAMES@|$FRAMES|g; s|@LAST@|$((FRAMES - 1))|g" \
        -e "s|@CLIP@|$clip|g; s|@DISTANCE@|$(stored "$d")|; s|@DIRECTION@|$(stored "$dir")|" \
        -e "s|@SPEED@|$(stored "$speed")|; s|@TILING@|$(tiling_value "$tiling")|" \
        "$here/kdenlive_project.in" >"$name.kdenlive"
      melt_clip host.mov -quiet -silent "$name.kdenlive" -consumer avformat:host.mov vcodec=png \
        pix_fmt=rgba an=1 real_time=0 || cat melt.log
      to_raw host.mov host.rgba
      compare "$name" host.rgba ref.rgba
    done
    ;;
  gstreamer)
    gst-inspect-1.0 frei0r-filter-qz-tidewarp >inspect.log 2>&1 || {
      echo "FAIL: GStreamer has no frei0r-filter-qz-tidewarp from FREI0R_PATH=$FREI0R_PATH"
      cat inspect.log
      exit 1
    }
    for c in "${cases[@]}"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
      to_raw ref_%04d.png ref.rgba
      # The clip's timestamps, from its time scale: GStreamer passes them in seconds.
      # shellcheck disable=SC2046 # the element and its properties, as separate words
      gst-launch-1.0 -q filesrc location="$(clip_of "$(rate_of "$fps")")" ! qtdemux ! pngdec ! \
        videoconvert ! video/x-raw,format=RGBA ! $(args gstreamer "$d" "$dir" "$speed" "$tiling") ! \
        filesink location=host.rgba >gst.log 2>&1 || cat gst.log
      compare "$name" host.rgba ref.rgba
    done
    # New values from frame 5 on, set on the element while the pipeline plays; Tiling too.
    reference 0 5 7 90 0 repeat 24
    reference 5 7 2.5 45 60 slide 24
    to_raw ref_%04d.png ref.rgba
    rm -f host.rgba
    "$python" "$here/gst_change_while_playing.py" "$(clip_of 24/1)" 5 "$(args gstreamer 7 90 0 repeat)" \
      "$(args gstreamer 2.5 45 60 slide)" host.rgba || echo "FAIL: the program ended with $?"
    [ -f host.rgba ] || : >host.rgba
    compare values_while_playing host.rgba ref.rgba
    ;;
  *)
    echo "usage: $0 ffmpeg|melt|gstreamer|kdenlive|install TIDEWARP MODULE_DIR WORK_DIR [BUILD_DIR]" >&2
    exit 2
    ;;
esac

echo "$host: $compared frames equal to tidewarp render, $failures cases failed"
[ "$failures" -eq 0 ]
