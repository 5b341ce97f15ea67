#!/usr/bin/env bash
# The element tidewarp in gst-launch-1.0 pipelines: generated footage through the element,
# every frame, decoded losslessly, byte for byte what `tidewarp render --depth 8` makes of
# the same input frames at the same values and times.
#
# Usage: launch_test.sh cases|formats|install TIDEWARP PLUGIN_DIR WORK_DIR [BUILD_DIR]
#   cases    gst-inspect-1.0 tidewarp clean (the controls in their units, nothing on stderr);
#            every edge mode, whole and part-pixel shifts, Speed at 24 and 29.97 fps, in RGBA;
#            I420 through videoconvert plays, straight into the element does not link
#   formats  every 8-bit format the element takes, on a whole and a part-pixel case; the
#            formats without alpha against the render of the opaque footage, their colour
#            alone (they drop the alpha of the result), their padding byte white
#   install  `cmake --install BUILD_DIR --component gstreamer` into WORK_DIR/prefix, a prefix
#            GStreamer does not search: GStreamer does not find the element until the line the
#            install printed is followed, then renders with it; a DESTDIR install says nothing
#            and puts the plugin under DESTDIR at the prefix's plugin folder
# Exits 77 (skipped) when GStreamer's programs are missing; in CI (CI=true) that fails.
set -euo pipefail

mode=$1
tidewarp=$2
plugin_dir=$3
work=$4
build_dir=${5:-}

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../hosts/host_scripts.sh
source "$here/../hosts/host_scripts.sh"
need_programs ffmpeg gst-launch-1.0 gst-inspect-1.0

# The formats' footage is of odd size, so that the rows of 3-byte formats are padded.
W=64
H=48
[ "$mode" = formats ] && W=61 H=47
FRAMES=12

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# GStreamer's plugin list of this run alone.
export GST_REGISTRY=$work/gst_registry.bin
export GST_PLUGIN_PATH=$plugin_dir

# The test footage, and the same with its alpha dropped.
make_footage
ff -start_number 0 -i in_%04d.png -pix_fmt rgb24 -start_number 0 opaque_%04d.png

# reference_raw INPUT PIX_FMT DISTANCE DIRECTION SPEED TILING FPS: tidewarp's frames of INPUT
# (a PNG sequence) as raw PIX_FMT (rgba, or rgb24: the colour alone) in ref.raw
reference_raw() {
  rm -f ref_*.png
  REFERENCE_INPUT=$1 reference 0 $FRAMES "$3" "$4" "$5" "$6" "$7"
  ff -start_number 0 -i ref_%04d.png -f rawvideo -pix_fmt "$2" ref.raw
}

# launch FPS FORMAT OUT_FORMAT ELEMENT_PROPERTIES...: the footage at FPS converted to
# FORMAT, through the element, converted to OUT_FORMAT into host.raw
launch() {
  local fps=$1 format=$2 out_format=$3
  shift 3
  rm -f host.raw
  gst-launch-1.0 -q filesrc location="$(clip_of "$(rate_of "$fps")")" ! qtdemux ! pngdec ! \
    videoconvert ! "video/x-raw,format=$format" ! tidewarp "$@" ! videoconvert ! \
    "video/x-raw,format=$out_format" ! filesink location=host.raw >gst.log 2>&1 || cat gst.log
  [ -f host.raw ] || : >host.raw
}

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

case "$mode" in
  cases)
    gst-inspect-1.0 tidewarp >inspect.log 2>inspect.err || {
      echo "FAIL: GStreamer has no element tidewarp from GST_PLUGIN_PATH=$GST_PLUGIN_PATH"
      cat inspect.log inspect.err
      exit 1
    }
    # gst-inspect-1.0 clean: nothing on stderr, the controls in their units, the metadata.
    for want in "Long-name *QZ Tidewarp" "Klass *Filter/Effect/Video" "in pixels of the frame" \
      "in degrees clockwise" "in pixels per second" '(1): off' '(4): slide' "SINK template" \
      "RGBA64_LE"; do
      if ! grep -q -- "$want" inspect.log; then
        echo "FAIL: gst-inspect-1.0 tidewarp does not show: $want"
        failures=$((failures + 1))
      fi
    done
    if [ -s inspect.err ]; then
      echo "FAIL: gst-inspect-1.0 tidewarp wrote to stderr:"
      cat inspect.err
      failures=$((failures + 1))
    fi
    for c in "${cases[@]}"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference_raw in_%04d.png rgba "$d" "$dir" "$speed" "$tiling" "$fps"
      launch "$fps" RGBA RGBA distance="$d" direction="$dir" speed="$speed" tiling="$tiling"
      compare "$name" host.raw ref.raw 4
    done
    # Formats the element does not take go through a converter, as usual; without one the
    # pipeline does not link.
    if gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=$W,height=$H ! \
      videoconvert ! tidewarp distance=3.5 ! videoconvert ! video/x-raw,format=I420 ! \
      fakesink >gst.log 2>&1; then
      echo "ok   I420 through videoconvert plays"
    else
      echo "FAIL: I420 through videoconvert does not play"
      cat gst.log
      failures=$((failures + 1))
    fi
    if gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=$W,height=$H ! \
      tidewarp ! fakesink >gst.log 2>&1; then
      echo "FAIL: I420 straight into the element played"
      failures=$((failures + 1))
    elif grep -q "could not link" gst.log; then
      echo "ok   I420 straight into the element does not link"
    else
      echo "FAIL: I420 straight into the element ended otherwise:"
      cat gst.log
      failures=$((failures + 1))
    fi
    ;;
  formats)
    for c in "${cases[0]}" "${cases[5]}"; do
      read -r name d dir speed tiling fps <<<"$c"
      values=(distance="$d" direction="$dir" speed="$speed" tiling="$tiling")
      reference_raw in_%04d.png rgba "$d" "$dir" "$speed" "$tiling" "$fps"
      for format in ARGB BGRA ABGR; do
        launch "$fps" $format RGBA "${values[@]}"
        compare "${name}_$format" host.raw ref.raw 4
      done
      reference_raw opaque_%04d.png rgb24 "$d" "$dir" "$speed" "$tiling" "$fps"
      for format in RGBx BGRx xRGB xBGR RGB BGR; do
        # GStreamer pads rows of RGB to 4 bytes: the colour is taken from RGBA frames.
        launch "$fps" $format RGBA "${values[@]}"
        ff -f rawvideo -pix_fmt rgba -s ${W}x$H -i host.raw -f rawvideo -pix_fmt rgb24 host.rgb
        compare "${name}_$format" host.rgb ref.raw 3
      done
      # The padding byte as the element writes it, without a converter after it.
      for format in RGBx xBGR; do
        rm -f host.raw
        gst-launch-1.0 -q filesrc location="$(clip_of "$(rate_of "$fps")")" ! qtdemux ! \
          pngdec ! videoconvert ! "video/x-raw,format=$format" ! tidewarp "${values[@]}" ! \
          filesink location=host.raw >gst.log 2>&1 || cat gst.log
        place=$([ $format = RGBx ] && echo 3 || echo 0)
        padding=$(od -An -v -tu1 -w4 host.raw | awk -v p=$((place + 1)) '{print $p}' | sort -u | tr '\n' ' ')
        if [ "$padding" = "255 " ]; then
          echo "ok   ${name}_$format: every padding byte is 255"
        else
          echo "FAIL ${name}_$format: the padding bytes are: $padding"
          failures=$((failures + 1))
        fi
      done
    done
    ;;
  install)
    read -r name d dir speed tiling fps <<<"${cases[1]}"
    reference_raw in_%04d.png rgba "$d" "$dir" "$speed" "$tiling" "$fps"
    cmake --install "$build_dir" --prefix "$work/prefix" --component gstreamer >install.log
    plugin=$(find "$work/prefix" -name libgsttidewarp.so)
    [ -n "$plugin" ] || {
      echo "FAIL: the install put no libgsttidewarp.so under $work/prefix"
      cat install.log
      exit 1
    }
    path_line=$(sed -n 's/^  \(export GST_PLUGIN_PATH=.*\)$/\1/p' install.log)
    [ -n "$path_line" ] || {
      echo "FAIL: the install into $work/prefix did not say how GStreamer finds the plugin"
      cat install.log
      exit 1
    }
    # A home of the test's own, and no GST_PLUGIN_PATH: the element is not found...
    export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share
    mkdir -p "$HOME"
    unset GST_PLUGIN_PATH
    if gst-inspect-1.0 tidewarp >/dev/null 2>&1; then
      echo "FAIL: GStreamer found tidewarp before the install's line was followed" \
        "(is it installed in $(pkg-config --variable=pluginsdir gstreamer-1.0)?)"
      failures=$((failures + 1))
    fi
    # ... until the line is followed.
    eval "$path_line"
    launch "$fps" RGBA RGBA distance="$d" direction="$dir" speed="$speed" tiling="$tiling"
    compare "${name}_after_install" host.raw ref.raw 4
    # A staged install (DESTDIR, as packages are built) at prefix /usr says nothing and puts
    # the plugin where Debian's GStreamer looks, under DESTDIR.
    DESTDIR=$work/stage cmake --install "$build_dir" --prefix /usr --component gstreamer \
      >stage.log
    system_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
    if [ -f "$work/stage$system_dir/libgsttidewarp.so" ] && ! grep -q GST_PLUGIN_PATH stage.log; then
      echo "ok   DESTDIR install at prefix /usr: $system_dir/libgsttidewarp.so, no message"
    else
      echo "FAIL: a DESTDIR install at prefix /usr did not put the plugin in $system_dir silently"
      find "$work/stage" -type f
      cat stage.log
      failures=$((failures + 1))
    fi
    ;;
  *)
    echo "usage: $0 cases|formats|install TIDEWARP PLUGIN_DIR WORK_DIR [BUILD_DIR]" >&2
    exit 2
    ;;
esac

echo "$mode: $compared frames equal to tidewarp render, $failures cases failed"
[ "$failures" -eq 0 ]
