#!/usr/bin/env bash
# The MLT filter qz_tidewarp in melt: melt renders generated footage through the filter
# built in BUILD_DIR (MLT pointed at the build's module and metadata folders, never an
# installed copy), and every frame, decoded losslessly, must equal byte for byte what
# `tidewarp render --depth 8` (the host plug-in through the headless host) makes of the same
# input frames at the same values in real units and time.
#
# Usage: melt_test.sh melt|kdenlive|install TIDEWARP BUILD_DIR WORK_DIR
#   melt:     the filter's metadata; every edge mode, whole and part-pixel moves, Speed at
#             24 and 29.97 fps; three render threads; keyframed Distance against per-frame
#             renders at MLT's linearly interpolated values; a consumer at half the
#             profile's size against `--downsample 1/2`; a filter whose in point is not 0
#   kdenlive: melt renders projects as Kdenlive 22.12 writes them for the effect
#             description in mlt/kdenlive/, keyframes as times of the clip
#   install:  `cmake --install BUILD_DIR --component mlt` (and kdenlive) into WORK_DIR/prefix, a prefix MLT
#             does not search; melt does not find the filter until the lines the install
#             printed are followed, and then renders with it; the Kdenlive description is
#             in share/kdenlive/effects/
# Exits 77 (skipped) when melt or ffmpeg is missing; in CI (CI=true) that fails.
set -euo pipefail

mode=$1
tidewarp=$2
build=$(cd "$3" && pwd)
work=$4

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../hosts/host_scripts.sh
source "$here/../hosts/host_scripts.sh"
need_programs melt ffmpeg ffprobe

W=64
H=48
FRAMES=12

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The build's folders, which hold the module and links to MLT's own modules and data.
use_build() {
  export MLT_REPOSITORY=$build/mlt-7 MLT_DATA=$build/share/mlt-7
}

make_footage

# melt_render OUTPUT_RAW CLIP PROFILE CONSUMER_OPTIONS -- FILTER_PROPERTIES...
melt_render() {
  local output=$1 clip=$2 profile=$3
  shift 3
  local consumer=()
  while [ "$1" != -- ]; do
    consumer+=("$1")
    shift
  done
  shift
  melt_clip host.mov -quiet -silent -profile "$profile" "$clip" -filter qz_tidewarp "$@" \
    -consumer avformat:host.mov vcodec=png pix_fmt=rgba an=1 real_time=0 "${consumer[@]}" || {
    cat melt.log
    return 1
  }
  to_raw host.mov "$output"
}

# One case of the table below: name distance direction speed tiling fps.
run_case() {
  local name=$1 d=$2 dir=$3 speed=$4 tiling=$5 fps=$6
  shift 6
  reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps"
  to_raw ref_%04d.png ref.rgba
  local rate
  rate=$(rate_of "$fps")
  melt_render host.rgba "$(clip_of "$rate")" "$(profile_of "$rate")" "$@" -- \
    distance="$d" direction="$dir" speed="$speed" tiling="$tiling"
  compare "$name" host.rgba ref.rgba
}

# name distance direction speed tiling fps: every edge mode, whole and part-pixel moves,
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
  melt)
    use_build
    # melt renders without a filter it cannot find, silently: its metadata must be there,
    # every control with its unit, range, default and animation.
    melt -query filter=qz_tidewarp </dev/null >query.yml 2>/dev/null || true
    for control in "distance px -30000 30000 0" "direction degrees -360 360 90" \
      "speed px/s -30000 30000 0"; do
      read -r id unit low high dephault <<<"$control"
      block=$(awk -v id="$id" '$0 ~ "identifier: "id"$" {on = 1; next} /identifier:/ {on = 0} on' query.yml)
      for want in "unit: $unit" "minimum: $low" "maximum: $high" "default: $dephault" "animation: yes"; do
        grep -qx "    $want" <<<"$block" || {
          echo "FAIL: melt -query filter=qz_tidewarp gives $id no '$want'"
          failures=$((failures + 1))
        }
      done
    done
    grep -q "^      - slide$" query.yml || {
      echo "FAIL: melt -query filter=qz_tidewarp does not list the tiling names"
      cat query.yml
      failures=$((failures + 1))
    }

    for c in "${cases[@]}"; do
      # shellcheck disable=SC2086 # the case's fields
      run_case $c
    done
    # Three render threads, each with frames of the one filter.
    # shellcheck disable=SC2086
    run_case ${cases[4]/pan_slide/pan_slide_three_render_threads} real_time=-3

    # Keyframed Distance over the 12 frames in MLT's syntax, linear between keyframes at
    # frames 0, 8 and 16 (past the clip's end): the value at frame n is
    # 2 + (10.5 - 2) n / 8 up to frame 8, then 10.5 + (-5.5 - 10.5) (n - 8) / 8. The
    # values are sums of halves and sixteenths, exact in binary.
    distances=(2 3.0625 4.125 5.1875 6.25 7.3125 8.375 9.4375 10.5 8.5 6.5 4.5)
    for n in $(seq 0 $((FRAMES - 1))); do
      "$tidewarp" render in_%04d.png -o ref_%04d.png --frame "$n" --frames 1 \
        --distance "${distances[$n]}" --direction 60 --speed 24 --tiling mirror --fps 24 \
        --depth 8 >/dev/null 2>>tidewarp.log
    done
    to_raw ref_%04d.png ref.rgba
    melt_render host.rgba "$(clip_of 24/1)" "$(profile_of 24/1)" -- \
      "distance=0=2;8=10.5;16=-5.5" direction=60 speed=24 tiling=mirror
    compare keyframed_distance host.rgba ref.rgba

    # A consumer at half the profile's size (MLT's preview scaling, the consumer's scale)
    # moves the picture by the same part of it: the half-size render equals the tool's at
    # render resolution 1/2. MLT is given the footage at that size already (the tool's own
    # scaling of it, at Distance 0), so that both render from the same pixels whatever
    # scaler MLT would use. (A consumer's width and height are another thing: melt makes
    # them the profile's, and the project is then rendered at that size as its own.)
    "$tidewarp" render in_%04d.png -o half_%04d.png --frames $FRAMES --distance 0 --speed 0 \
      --downsample 1/2 --depth 8 >/dev/null 2>>tidewarp.log
    for c in "half_pan_mirror 9 110 120 mirror 24" "half_subpixel_off 3.25 200 -45.5 off 29.97"; do
      read -r name d dir speed tiling fps <<<"$c"
      reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" "$fps" --downsample 1/2
      to_raw ref_%04d.png ref.rgba
      rate=$(rate_of "$fps")
      melt_render host.rgba "$(clip_of "$rate" half_%04d.png)" "$(profile_of "$rate")" \
        scale=0.5 -- distance="$d" direction="$dir" speed="$speed" \
        tiling="$tiling"
      compare "$name" host.rgba ref.rgba 4 $((W / 2)) $((H / 2))
    done

    # A filter whose in point is frame 4 counts time and keyframes from there: frame n of
    # the clip is at (n - 4) / 24 s, Distance 0=6;4=8 linear, 8 from the filter's frame 4.
    # Frames before the in point pass through.
    cp in_0000.png ref_0000.png
    cp in_0001.png ref_0001.png
    cp in_0002.png ref_0002.png
    cp in_0003.png ref_0003.png
    shifted=(6 6.5 7 7.5 8 8 8 8)
    for n in $(seq 4 $((FRAMES - 1))); do
      "$tidewarp" render in_%04d.png -o "ref_$(printf %04d "$n").png" --frame "$n" --frames 1 \
        --distance "${shifted[$((n - 4))]}" --direction 250 --speed 60 --tiling slide \
        --fps 24 --time-origin 4 --depth 8 >/dev/null 2>>tidewarp.log
    done
    to_raw ref_%04d.png ref.rgba
    melt_render host.rgba "$(clip_of 24/1)" "$(profile_of 24/1)" -- in=4 \
      "distance=0=6;4=8" direction=250 speed=60 tiling=slide
    compare filter_in_point host.rgba ref.rgba
    ;;
  kdenlive)
    use_build
    # The descriptions against the filter: the native one names the service and the
    # properties the metadata declares, carries the words the effect search finds in its
    # name (Kdenlive 22.12 searches names and ids), and the frei0r one is hidden from the
    # list, so that the effect is listed once.
    python=/usr/bin/python3
    [ -x "$python" ] || python=python3
    melt -query filter=qz_tidewarp </dev/null >query.yml 2>/dev/null || true
    if ! problems=$("$python" - "$here/../../mlt/kdenlive/qz_tidewarp.xml" \
      "$here/../../frei0r/kdenlive/frei0r_qz_tidewarp.xml" query.yml <<'PY'
import re, sys
import xml.etree.ElementTree as ET
native, frei0r, query = sys.argv[1:]
problems = []
e = ET.parse(native).getroot()
if e.get("tag") != "qz_tidewarp":
    problems.append("the description's tag is %r, not qz_tidewarp" % e.get("tag"))
declared = set(re.findall(r"^  - identifier: (\S+)$", open(query).read(), re.M))
params = {p.get("name"): p for p in e.findall("parameter")}
if set(params) != declared:
    problems.append("its parameters %s are not the filter's %s" % (sorted(params), sorted(declared)))
for name in ("distance", "direction", "speed"):
    if name in params and params[name].get("type") != "animated":
        problems.append("%s is not keyframable" % name)
if "tiling" in params and params["tiling"].get("paramlist") != "off;repeat;mirror;slide":
    problems.append("tiling lists %r" % params["tiling"].get("paramlist"))
title = e.findtext("name").lower()
for word in ("offset", "shift", "move", "pan", "scroll", "tile"):
    if word not in title:
        problems.append("the name does not hold %r" % word)
if ET.parse(frei0r).getroot().get("type") != "hidden":
    problems.append("the frei0r description is not hidden")
print("; ".join(problems))
sys.exit(1 if problems else 0)
PY
    ); then
      echo "FAIL: Kdenlive's descriptions: $problems"
      failures=$((failures + 1))
    else
      echo "ok   the Kdenlive descriptions match the filter"
    fi
    # Kdenlive writes each animated value as keyframes at times of the clip with the
    # shown value as it is (the description has no factor), and Tiling as the list's
    # value. The project's keyframes: Distance at 0, 1/3 s (frame 8) and 2/3 s (frame
    # 16) as Kdenlive writes them in milliseconds, which MLT rounds to the nearest frame.
    fps=24
    distances=(2 3.0625 4.125 5.1875 6.25 7.3125 8.375 9.4375 10.5 8.5 6.5 4.5)
    for c in "panel 40 90 120 mirror" "keyframes K 45 33.5 slide" "left -12.5 270 -60 off"; do
      read -r name d dir speed tiling <<<"$c"
      if [ "$d" = K ]; then
        keyframes="00:00:00.000=2;00:00:00.333=10.5;00:00:00.667=-5.5"
        for n in $(seq 0 $((FRAMES - 1))); do
          "$tidewarp" render in_%04d.png -o ref_%04d.png --frame "$n" --frames 1 \
            --distance "${distances[$n]}" --direction "$dir" --speed "$speed" \
            --tiling "$tiling" --fps $fps --depth 8 >/dev/null 2>>tidewarp.log
        done
      else
        keyframes="00:00:00.000=$d"
        reference 0 $FRAMES "$d" "$dir" "$speed" "$tiling" $fps
      fi
      to_raw ref_%04d.png ref.rgba
      sed -e "s|@ROOT@|$work|g; s|@W@|$W|g; s|@H@|$H|g; s|@RATE_NUM@|$fps|g; s|@RATE_DEN@|1|g" \
        -e "s|@FRAMES@|$FRAMES|g; s|@LAST@|$((FRAMES - 1))|g; s|@CLIP@|$(clip_of $fps/1)|g" \
        -e "s|@DISTANCE@|$keyframes|; s|@DIRECTION@|00:00:00.000=$dir|" \
        -e "s|@SPEED@|00:00:00.000=$speed|; s|@TILING@|$tiling|" \
        "$here/kdenlive_project.in" >"$name.kdenlive"
      melt_clip host.mov -quiet -silent "$name.kdenlive" -consumer avformat:host.mov vcodec=png \
        pix_fmt=rgba an=1 real_time=0 || cat melt.log
      to_raw host.mov host.rgba
      compare "kdenlive_$name" host.rgba ref.rgba
    done
    ;;
  install)
    # A package's install, staged (prefix /usr, DESTDIR): MLT's own folders as pkg-config
    # gives them, Kdenlive's, and nothing printed.
    modules=$(pkg-config --variable=moduledir mlt-framework-7)
    data=$(pkg-config --variable=mltdatadir mlt-framework-7)
    DESTDIR=$work/stage cmake --install "$build" --prefix /usr --component mlt >staged.log
    DESTDIR=$work/stage cmake --install "$build" --prefix /usr --component kdenlive >>staged.log
    for file in "$modules/libmltqz_tidewarp.so" "$data/qz_tidewarp/filter_qz_tidewarp.yml" \
      /usr/share/kdenlive/effects/qz_tidewarp.xml; do
      [ -f "$work/stage$file" ] || {
        echo "FAIL: the staged install with prefix /usr put nothing at $file"
        failures=$((failures + 1))
      }
    done
    if grep -v -e '^-- Install' -e '^-- Up-to-date' staged.log | grep -q .; then
      echo "FAIL: the staged install printed more than what it installed:"
      cat staged.log
      failures=$((failures + 1))
    else
      echo "ok   a staged install with prefix /usr lands in $modules and $data, silently"
    fi
    cmake --install "$build" --prefix "$work/prefix" --component mlt >install.log
    cmake --install "$build" --prefix "$work/prefix" --component kdenlive >>install.log
    module=$(find "$work/prefix" -name libmltqz_tidewarp.so | head -1)
    metadata=$(find "$work/prefix" -path '*/qz_tidewarp/filter_qz_tidewarp.yml' | head -1)
    [ -n "$module" ] && [ -n "$metadata" ] || {
      echo "FAIL: the install put no module or no metadata under $work/prefix"
      cat install.log
      exit 1
    }
    [ -f "$work/prefix/share/kdenlive/effects/qz_tidewarp.xml" ] || {
      echo "FAIL: the install put no qz_tidewarp.xml in $work/prefix/share/kdenlive/effects"
      failures=$((failures + 1))
    }
    # A prefix MLT does not search: the install says how to make it find the module, and
    # the lines it prints are followed as a user would type them, in a home of the test's
    # own.
    mapfile -t lines < <(sed -n 's/^  \(mkdir -p ~\/.local\/lib\/mlt-7 .*\)$/\1/p; s/^  \(export MLT_REPOSITORY=.*\)$/\1/p' install.log)
    [ ${#lines[@]} -eq 2 ] || {
      echo "FAIL: the install into $work/prefix did not say how MLT finds the module"
      cat install.log
      exit 1
    }
    export HOME=$work/home
    mkdir -p "$HOME"
    unset MLT_REPOSITORY MLT_DATA
    if melt -query filters </dev/null 2>/dev/null | grep -q '^  - qz_tidewarp$'; then
      echo "FAIL: melt lists qz_tidewarp before the install's instructions were followed" \
        "(is it installed in MLT's own module folder?)"
      failures=$((failures + 1))
    fi
    for line in "${lines[@]}"; do eval "$line"; done
    melt -query filter=qz_tidewarp </dev/null >query.yml 2>/dev/null || true
    if grep -q "^identifier: qz_tidewarp$" query.yml && grep -q "unit: px/s" query.yml; then
      echo "ok   melt describes qz_tidewarp after: ${lines[*]}"
    else
      echo "FAIL: melt has no metadata of qz_tidewarp after: ${lines[*]}"
      failures=$((failures + 1))
    fi
    # shellcheck disable=SC2086
    run_case ${cases[1]/pan_repeat/installed_pan_repeat}
    grep -q "ln -sf .*qz_tidewarp.xml ~/.local/share/kdenlive/effects/" install.log || {
      echo "FAIL: the install into $work/prefix did not say how Kdenlive finds the description"
      failures=$((failures + 1))
    }
    ;;
  *)
    echo "usage: $0 melt|kdenlive|install TIDEWARP BUILD_DIR WORK_DIR" >&2
    exit 2
    ;;
esac

echo "$mode: $compared frames equal to tidewarp render, $failures cases failed"
[ "$failures" -eq 0 ]
