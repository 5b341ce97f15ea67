# shellcheck shell=bash
# What the scripts that run a binding in its real host (ffmpeg, melt, gst-launch-1.0, the
# installed packages) share: the programs they need, the footage, its clips and MLT
# profiles, melt's renders, and the byte-for-byte comparison of a host's frames with the
# tool's. Sourced, not run; the script sets W, H and FRAMES before it makes the footage.

# need_programs PROGRAM...: exits 77 (skipped) when one is missing; in CI (CI=true) that
# fails, since ./build.sh deps installs them all.
need_programs() {
  local program
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      if [ "${CI:-}" = true ]; then
        echo "FAIL: $program is missing; ./build.sh deps installs it"
        exit 1
      fi
      echo "SKIP: $program is not installed (./build.sh deps installs it)"
      exit 77
    fi
  done
}

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

# to_raw INPUT OUTPUT: frames (a clip, or a PNG sequence numbered from 0) as raw R, G, B, A
# bytes.
to_raw() {
  if [[ $1 == *%* ]]; then
    ff -start_number 0 -i "$1" -f rawvideo -pix_fmt rgba "$2"
  else
    ff -i "$1" -f rawvideo -pix_fmt rgba "$2"
  fi
}

# make_footage: the test footage, W x H and FRAMES long, in in_%04d.png and in.rgba: a moving
# test card whose alpha varies across it and over time, with fully transparent columns that
# keep their colour.
make_footage() {
  ff -f lavfi -i "testsrc2=size=${W}x${H}:rate=24,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,6),0,mod(X*8+Y*5+N*16,256))'" \
    -frames:v "$FRAMES" -start_number 0 in_%04d.png
  to_raw in_%04d.png in.rgba
}

# rate_of FPS: a frame rate as the programs take it (29.97 is 30000/1001).
rate_of() { [ "$1" = 29.97 ] && echo 30000/1001 || echo "$1/1"; }

# clip_of RATE [GLOB]: makes the footage (or GLOB's PNG sequence) a QuickTime clip of PNG
# frames at RATE, once, and prints its name.
clip_of() {
  local glob=${2:-in_%04d.png}
  local clip="${glob%%_*}_${1/\//_}.mov"
  [ -f "$clip" ] || ff -framerate "$1" -start_number 0 -i "$glob" -c:v png "$clip"
  echo "$clip"
}

# profile_of RATE: MLT's settings for the footage (its size, square pixels, RATE) in a file
# made once; prints its path.
profile_of() {
  local rate=$1 name="$PWD/profile_${1/\//_}"
  [ -f "$name" ] || cat >"$name" <<EOF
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
  echo "$name"
}

# melt_clip CLIP MELT_ARGUMENTS...: melt, its output in melt.log, renders the clip CLIP that
# its arguments' avformat consumer names. melt 7.12 at times ends with exit 0 before that
# consumer's thread has written the clip's index ("moov atom not found" when it is read),
# most often on a loaded machine: such a clip is rendered again, up to three times in all.
# A non-zero exit, or a third unfinished clip, fails.
melt_clip() {
  local clip=$1 attempt
  shift
  rm -f melt.log.unfinished
  for attempt in 1 2 3; do
    rm -f "$clip"
    melt "$@" </dev/null >melt.log 2>&1 || return 1
    ffprobe -v quiet "$clip" && return 0
    echo "melt ended before it finished $clip (attempt $attempt of 3)" >>melt.log.unfinished
  done
  cat melt.log.unfinished >>melt.log
  return 1
}

# reference FIRST COUNT DISTANCE DIRECTION SPEED TILING FPS [TIDEWARP OPTIONS...]: what
# `$tidewarp render --depth 8` makes of frames FIRST to FIRST + COUNT - 1 of REFERENCE_INPUT
# (the footage, in_%04d.png), in ref_%04d.png; its messages go to tidewarp.log, and to the
# output when it fails.
# shellcheck disable=SC2154 # tidewarp is the sourcing script's
reference() {
  local first=$1 count=$2 d=$3 dir=$4 speed=$5 tiling=$6 fps=$7
  shift 7
  "$tidewarp" render "${REFERENCE_INPUT:-in_%04d.png}" -o ref_%04d.png --frame "$first" \
    --frames "$count" --distance "$d" --direction "$dir" --speed "$speed" --tiling "$tiling" \
    --fps "$fps" --depth 8 "$@" >/dev/null 2>>tidewarp.log || {
    cat tidewarp.log
    return 1
  }
}

failures=0
compared=0

# compare NAME GOT WANT [BYTES_A_PIXEL [WIDTH HEIGHT]]: the host's raw frames GOT are WANT's
# byte for byte, FRAMES frames of WIDTH x HEIGHT (W x H) pixels of BYTES_A_PIXEL (4) bytes,
# and not the footage's own (in.rgba), which would mean that the effect did not run.
compare() {
  local name=$1 got=$2 want=$3 pixel=${4:-4} w=${5:-$W} h=${6:-$H}
  local frame_bytes=$((w * h * pixel)) size
  size=$(stat -c %s "$got" 2>/dev/null || echo 0)
  if [ "$size" -ne $((FRAMES * frame_bytes)) ]; then
    echo "FAIL $name: the host wrote $size bytes, not $FRAMES frames of $frame_bytes"
    failures=$((failures + 1))
    return
  fi
  if [ -f in.rgba ] && cmp -s "$got" in.rgba; then
    echo "FAIL $name: the host's frames are the input's: the effect did not run"
    failures=$((failures + 1))
    return
  fi
  if ! cmp -s "$got" "$want"; then
    local first offset in_frame
    first=$(cmp "$got" "$want" 2>/dev/null | awk '/differ/ {print $5}' | tr -d , || true)
    offset=$((${first:-1} - 1))
    in_frame=$((offset % frame_bytes))
    echo "FAIL $name: frame $((offset / frame_bytes)) differs first at x" \
      "$((in_frame / pixel % w)), y $((in_frame / pixel / w)), byte $((in_frame % pixel))" \
      "of the pixel"
    failures=$((failures + 1))
    return
  fi
  compared=$((compared + FRAMES))
  echo "ok   $name: $FRAMES frames equal"
}
