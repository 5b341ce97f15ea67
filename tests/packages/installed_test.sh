#!/usr/bin/env bash
# The Debian packages as a user meets them: run as root on a Debian 12 where
# `apt-get install ./qz-tidewarp*.deb` has just installed them, with no environment
# setting at all. Every host must find its binding where the package put it, and every
# render must equal, byte for byte, what the installed tool renders of the same frames.
#
# Usage: installed_test.sh WORK_DIR PACKAGE...
#   PACKAGE: the names of the installed packages; each one's checks run, and a package
#            this script has no check for fails it.
set -euo pipefail

work=$1
shift
packages=("$@")

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"

W=64
H=48
FRAMES=6

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
# Frames (a numbered PNG sequence or a clip) as raw R, G, B, A bytes.
to_raw() {
  if [[ $1 == *%* ]]; then
    ff -start_number 0 -i "$1" -f rawvideo -pix_fmt rgba "$2"
  else
    ff -i "$1" -f rawvideo -pix_fmt rgba "$2"
  fi
}
# same NAME GOT WANT: the two raw files are equal and hold the frames.
same() {
  if [ ! -s "$2" ]; then
    fail "$1: nothing was rendered"
  elif [ "$(stat -c %s "$2")" -ne $((W * H * 4 * FRAMES)) ]; then
    fail "$1: $(stat -c %s "$2") bytes, not $FRAMES frames of ${W}x$H"
  elif cmp -s "$2" in.rgba; then
    fail "$1: the frames are the input's: the effect did not run"
  elif ! cmp -s "$2" "$3"; then
    fail "$1: the frames differ from the tool's"
  else
    ok "$1: $FRAMES frames equal to the tool's"
  fi
}

# Footage whose alpha varies across the frame and over time, at 24 fps.
ff -f lavfi -i "testsrc2=size=${W}x${H}:rate=24,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,6),0,mod(X*8+Y*5+N*16,256))'" \
  -frames:v $FRAMES -start_number 0 in_%04d.png
to_raw in_%04d.png in.rgba
ff -framerate 24 -start_number 0 -i in_%04d.png -c:v png in.mov

# The case every host renders: a part-pixel distance growing at 30 px/s, mirrored.
DISTANCE=10.5
DIRECTION=135
SPEED=30
TILING=mirror
tidewarp render in_%04d.png -o ref_%04d.png --frames $FRAMES --fps 24 --depth 8 \
  --distance $DISTANCE --direction $DIRECTION --speed $SPEED --tiling $TILING >/dev/null
to_raw ref_%04d.png ref.rgba

check_tool() {
  if tidewarp demo -o demo >demo.log 2>&1 && [ -s demo/contact_sheet.png ]; then
    ok "tidewarp demo"
  else
    fail "tidewarp demo: $(tail -n 3 demo.log)"
  fi
  local page
  page=$(man -w tidewarp 2>/dev/null || true)
  if [ "$page" = /usr/share/man/man1/tidewarp.1.gz ] && MANWIDTH=80 man tidewarp 2>/dev/null |
    grep -q '^NAME'; then
    ok "man tidewarp shows $page"
  else
    fail "man tidewarp: found '${page}'"
  fi
  # What bash-completion does at the first `tidewarp <TAB>`: load the completion by the
  # command's name from its system folder, then complete.
  local words
  words=$(bash -c '
    . /usr/share/bash-completion/bash_completion
    __load_completion tidewarp || exit 1
    COMP_WORDS=(tidewarp ren); COMP_CWORD=1; COMP_LINE="tidewarp ren"; COMP_POINT=12
    _tidewarp tidewarp ren tidewarp
    echo "${COMPREPLY[*]}"' 2>&1 || true)
  if [ "$words" = render ]; then
    ok "bash completes 'tidewarp ren' to render"
  else
    fail "bash completes 'tidewarp ren' to '$words'"
  fi
}

check_frei0r() {
  local args
  args=$(tidewarp frei0r-args ffmpeg --distance $DISTANCE --direction $DIRECTION \
    --speed $SPEED --tiling $TILING)
  ff -i in.mov -vf "$args" -start_number 0 ffmpeg_%04d.png
  to_raw ffmpeg_%04d.png ffmpeg.rgba
  same "ffmpeg -vf frei0r=qz_tidewarp" ffmpeg.rgba ref.rgba
}

check_ofx() {
  local binary=/usr/OFX/Plugins/QZ_Tidewarp.ofx.bundle/Contents/Linux-x86-64/QZ_Tidewarp.ofx
  # An OpenFX host loads the binary and asks how many plug-ins it holds.
  local count
  count=$(python3 -c '
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
print(lib.OfxGetNumberOfPlugins())' "$binary" 2>&1 || true)
  if [ "$count" = 1 ]; then
    ok "the OpenFX bundle is at /usr/OFX/Plugins/QZ_Tidewarp.ofx.bundle and loads"
  else
    fail "the OpenFX bundle: $count"
  fi
}

check_mlt() {
  cat >profile <<EOF
description=${W}x${H} at 24
frame_rate_num=24
frame_rate_den=1
width=$W
height=$H
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$W
display_aspect_den=$H
colorspace=709
EOF
  melt -quiet -profile "$PWD/profile" in.mov out=$((FRAMES - 1)) \
    -filter qz_tidewarp distance=$DISTANCE direction=$DIRECTION speed=$SPEED tiling=$TILING \
    -consumer "avformat:$PWD/melt.mov" vcodec=png pix_fmt=rgba an=1 real_time=0 \
    >melt.log 2>&1 || fail "melt: $(tail -n 3 melt.log)"
  to_raw melt.mov melt.rgba
  same "melt -filter qz_tidewarp" melt.rgba ref.rgba
}

check_kdenlive() {
  if [ -f /usr/share/kdenlive/effects/qz_tidewarp.xml ]; then
    ok "Kdenlive's effect description is in /usr/share/kdenlive/effects"
  else
    fail "no qz_tidewarp.xml in /usr/share/kdenlive/effects: $(ls /usr/share/kdenlive/effects)"
  fi
}

check_gstreamer() {
  gst-launch-1.0 -q filesrc location=in.mov ! qtdemux ! pngdec ! videoconvert \
    ! video/x-raw,format=RGBA \
    ! tidewarp distance=$DISTANCE direction=$DIRECTION speed=$SPEED tiling=$TILING \
    ! filesink location=gst.rgba >gst.log 2>&1 || fail "gst-launch-1.0: $(tail -n 3 gst.log)"
  same "gst-launch-1.0 ... ! tidewarp" gst.rgba ref.rgba
}

check_python() {
  python3 - "$DISTANCE" "$DIRECTION" "$SPEED" "$TILING" "$W" "$H" "$FRAMES" >python.log 2>&1 <<'EOF' ||
import sys
import numpy
import tidewarp

distance, direction, speed = (float(v) for v in sys.argv[1:4])
tiling = sys.argv[4]
w, h, frames = (int(v) for v in sys.argv[5:8])
pixels = numpy.fromfile("in.rgba", numpy.uint8).reshape(frames, h, w, 4)
out = numpy.stack([tidewarp.shift(pixels[n], distance=distance, direction=direction,
                                  speed=speed, tiling=tiling, frame=n, fps=24)
                   for n in range(frames)])
out.tofile("python.rgba")
EOF
    fail "python3 tidewarp.shift: $(tail -n 3 python.log)"
  same "python3 tidewarp.shift" python.rgba ref.rgba
}

for package in "${packages[@]}"; do
  case "$package" in
    qz-tidewarp) check_tool ;;
    qz-tidewarp-frei0r) check_frei0r ;;
    qz-tidewarp-ofx) check_ofx ;;
    qz-tidewarp-mlt) check_mlt ;;
    qz-tidewarp-kdenlive) check_kdenlive ;;
    qz-tidewarp-gstreamer) check_gstreamer ;;
    qz-tidewarp-python3) check_python ;;
    *) fail "no check for the package $package" ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "PASS: ${#packages[@]} packages, each found by its host with no setting"
