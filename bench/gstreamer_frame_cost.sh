#!/usr/bin/env bash
# The cost per frame of the element tidewarp in GStreamer against the frei0r module in
# GStreamer (frei0r-filter-qz-tidewarp) on the same pipeline: videotestsrc frames of 1920 x
# 1080 RGBA into fakesink, with no filter (the pipeline's own cost), with the element and
# with the frei0r filter at the same values. Every run is pinned to the same cores; both
# filters render on oneTBB over all of them (the frei0r module's Threads 0). The runs of all
# three are interleaved, REPEAT of each; the cost of a filter is the median of its runs
# less the median of the runs without it, over the frames. Prints each run's peak memory
# and the machine's load before and after. Run by hand; CI does not.
#
# Usage: gstreamer_frame_cost.sh BUILD_DIR [CPUS [FRAMES [REPEAT]]]   (CPUS as taskset
# takes them, default 0-3; 240 frames; 5 runs of each)
set -euo pipefail

build=$(cd "$1" && pwd)
cpus=${2:-0-3}
frames=${3:-240}
repeat=${4:-5}
export GST_PLUGIN_PATH=$build/gstreamer-1.0
export FREI0R_PATH=$build/frei0r-1
GST_REGISTRY=$(mktemp -d)/registry.bin
export GST_REGISTRY

source="videotestsrc num-buffers=$frames pattern=smpte ! video/x-raw,format=RGBA,width=1920,height=1080,framerate=24/1"

# name distance direction speed tiling: a whole-pixel shift (the copy path) and a
# part-pixel diagonal one (the bilinear path)
cases=("copy 7 90 0 repeat" "diagonal 3.5 135 0 mirror")

# run FILTER...: seconds and peak kilobytes of one pipeline
run() {
  # shellcheck disable=SC2086 # the pipeline as separate words
  /usr/bin/time -f "%e %M" -o time.out taskset -c "$cpus" gst-launch-1.0 -q $source "$@" \
    ! fakesink sync=false >/dev/null
  cat time.out
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

cd "$(mktemp -d)"
gst-inspect-1.0 tidewarp >/dev/null && gst-inspect-1.0 frei0r-filter-qz-tidewarp >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores $cpus; $frames frames of 1920 x 1080 RGBA a run"
for c in "${cases[@]}"; do
  read -r name d dir speed tiling <<<"$c"
  frei0r=$("$build/tools/tidewarp" frei0r-args gstreamer --distance "$d" --direction "$dir" \
    --speed "$speed" --tiling "$tiling")
  : >none.t
  : >element.t
  : >frei0r.t
  for _ in $(seq "$repeat"); do
    run >>none.t
    # shellcheck disable=SC2086
    run ! tidewarp distance="$d" direction="$dir" speed="$speed" tiling="$tiling" >>element.t
    # shellcheck disable=SC2086
    run ! $frei0r >>frei0r.t
  done
  base=$(median <none.t)
  for tool in element frei0r; do
    t=$(median <"$tool.t")
    peak=$(awk '{print $2}' "$tool.t" | sort -n | tail -1)
    awk -v n="$name" -v tool="$tool" -v t="$t" -v b="$base" -v f="$frames" -v p="$peak" \
      'BEGIN { printf "%-9s %-7s %7.2f ms a frame (run %.2f s, pipeline alone %.2f s), peak %d MB\n", n, tool, (t - b) * 1000 / f, t, b, p / 1024 }'
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
