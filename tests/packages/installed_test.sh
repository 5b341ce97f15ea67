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

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../hosts/host_scripts.sh
source "$here/../hosts/host_scripts.sh"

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

# Footage whose alpha varies across the frame and over time, at 24 fps.
make_footage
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
  compare "ffmpeg -vf frei0r=qz_tidewarp" ffmpeg.rgba ref.rgba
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
  melt_clip melt.mov -quiet -profile "$(profile_of 24/1)" in.mov out=$((FRAMES - 1)) \
    -filter qz_tidewarp distance=$DISTANCE direction=$DIRECTION speed=$SPEED tiling=$TILING \
    -consumer "avformat:$PWD/melt.mov" vcodec=png pix_fmt=rgba an=1 real_time=0 ||
    fail "melt: $(tail -n 3 melt.log)"
  to_raw melt.mov melt.rgba
  compare "melt -filter qz_tidewarp" melt.rgba ref.rgba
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
  compare "gst-launch-1.0 ... ! tidewarp" gst.rgba ref.rgba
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
  compare "python3 tidewarp.shift" python.rgba ref.rgba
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
