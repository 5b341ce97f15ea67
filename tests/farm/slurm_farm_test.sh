#!/usr/bin/env bash
# `tidewarp farm slurm` on a real one-node Slurm cluster on 127.0.0.1: a 48-frame render in
# 6 chunks, 2 at a time, writes the files of one run of the same range, byte for byte; a
# chunk whose render fails (a faulty module), requeued once by Slurm and failing again, is
# reported by frame range with its log; the same command again renders only what is missing;
# a frame older than the render is reported.
#
# Usage: slurm_farm_test.sh TIDEWARP FAULTY_MODULE WORK_DIR
# Exits 77 (skipped) when the cluster cannot be started (not root, Slurm or munge missing);
# in CI (CI=true) that fails. Stops the daemons it started, by process id, on every way out.
set -euo pipefail

tidewarp=$1
faulty=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=slurm_cluster.sh
source "$here/slurm_cluster.sh"

rm -rf "$work"
mkdir -p "$work"
trap cluster_stop EXIT
trap 'exit 130' INT TERM

if ! cluster_start "$work/cluster" 1; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: the Slurm cluster did not start: $(cat "$work/cluster/why")"
    exit 1
  fi
  echo "SKIP: no Slurm cluster: $(cat "$work/cluster/why") (./build.sh deps installs slurm-wlm and munge; it needs root)"
  exit 77
fi

cd "$work"
# A failure says what the cluster's daemons said last, for a cause outside the tool.
fail() {
  echo "FAIL: $*"
  tail -n 20 "$work"/cluster/*.log 2>/dev/null || true
  exit 1
}
oiiotool --pattern checker:width=7:height=5 61x37 4 --ch R,G,B,A=0.8 -o in.png
render=(in.png --frames 1-48 --speed 33.3 --direction 100 --tiling mirror --plugin "$faulty")
mkdir single farm retry
"$tidewarp" render "${render[@]}" -o single/f_%04d.png --threads 2 2>single.log ||
  fail "the single run failed: $(cat single.log)"

# 48 frames in 6 chunks, 2 tasks at a time.
job=$("$tidewarp" farm slurm --chunks 6 --throttle 2 --wait --logs farm_logs -- \
  render "${render[@]}" -o farm/f_%04d.png --threads 1 2>farm.log) ||
  fail "the farm failed: $(cat farm.log)"
grep -q "all 48 frames of 1-48 written by this render" farm.log || fail "$(cat farm.log)"
[ "$(scontrol -o show job "$job" | grep -c 'ArrayTaskThrottle=2 ')" -eq 6 ] ||
  fail "not 6 tasks 2 at a time: $(scontrol -o show job "$job")"
[ "$(ls farm | wc -l)" -eq 48 ] || fail "farm/ holds $(ls farm | wc -l) files"
for f in single/*; do
  cmp -s "$f" "farm/${f#single/}" || fail "farm/${f#single/} differs from $f"
done
for k in 0 1 2 3 4 5; do
  [ "$(grep -c '^frame ' "farm_logs/chunk_$k.log")" -eq 8 ] || fail "chunk $k: $(cat "farm_logs/chunk_$k.log")"
done

# Frame 20 (chunk 2, frames 17-24) fails at every try: at 24 fps its time is 20.
set +e
TIDEWARP_TEST_FAULT=24:512@20 "$tidewarp" farm slurm --chunks 6 --throttle 2 --wait \
  --logs retry_logs -- render "${render[@]}" -o retry/f_%04d.png --threads 1 >retry.out 2>retry.log
status=$?
set -e
[ "$status" -eq 5 ] || fail "exit $status, not 5: $(cat retry.log)"
grep -q "chunk 2/6 (frames 17-24): frames 20 to 24 missing;.* log retry_logs/chunk_2.log" retry.log ||
  fail "no report of chunk 2: $(cat retry.log)"
[ "$(grep -c 'tidewarp: error: chunk' retry.log)" -eq 1 ] || fail "$(cat retry.log)"
grep -q "requeued once" retry_logs/chunk_2.log || fail "chunk 2 was not requeued: $(cat retry_logs/chunk_2.log)"
[ "$(grep -c 'returned code 512' retry_logs/chunk_2.log)" -eq 2 ] ||
  fail "chunk 2 did not run twice: $(cat retry_logs/chunk_2.log)"
[ "$(ls retry | wc -l)" -eq 43 ] || fail "retry/ holds $(ls retry | wc -l) files"
stat -c '%n %i %Y.%y' retry/* >before.txt

# The same command, the module now sound: only frames 20 to 24 are rendered.
"$tidewarp" farm slurm --chunks 6 --throttle 2 --wait --logs retry_logs -- \
  render "${render[@]}" -o retry/f_%04d.png --threads 1 >/dev/null 2>again.log ||
  fail "the re-run failed: $(cat again.log)"
stat -c '%n %i %Y.%y' $(cut -d' ' -f1 before.txt) | cmp -s - before.txt ||
  fail "frames that existed were written again"
for f in single/*; do
  cmp -s "$f" "retry/${f#single/}" || fail "retry/${f#single/} differs from $f"
done
# A frame left by another render (older than this one's submission) is kept by -n and
# reported, not taken for this render's.
mkdir stale
cp single/f_0003.png stale/f_0003.png
touch -d '1 hour ago' stale/f_0003.png
set +e
"$tidewarp" farm slurm --chunks 2 --wait --logs stale_logs -- \
  render in.png --frames 1-4 --speed 33.3 -o stale/f_%04d.png >/dev/null 2>stale.log
status=$?
set -e
[ "$status" -eq 5 ] || fail "exit $status, not 5: $(cat stale.log)"
grep -q "chunk 1/2 (frames 3-4): frames 3 older than this render" stale.log || fail "$(cat stale.log)"
echo "PASS"
