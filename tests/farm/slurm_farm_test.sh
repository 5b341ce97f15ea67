#!/usr/bin/env bash
# `tidewarp farm slurm` on a real one-node Slurm cluster on 127.0.0.1: a 48-frame render in
# 6 chunks, 2 at a time, writes the files of one run of the same range, byte for byte; a
# chunk whose render fails (a faulty module), requeued once by Slurm and failing again, is
# reported by frame range with its log; the same command again renders only what is missing;
# a frame older than the render is reported; an output folder named with a single quote
# renders; `farm status` and `farm wait` report a job already submitted, by its id and by
# its log folder; a job held in the queue refuses a second submission of its render, and an
# interrupted wait leaves it running.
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
# The same job seen again, by its id (the controller names its script, in the log folder)
# and, for scripts, as JSON by its log folder.
"$tidewarp" farm status "$job" >status.txt 2>&1 || fail "farm status $job: $(cat status.txt)"
grep -qx "chunk 5/6 (frames 41-48): done; task COMPLETED, exit 0:0, 0 requeued; log farm_logs/chunk_5.log" status.txt ||
  fail "$(cat status.txt)"
grep -qx "job $job: finished; 6 of 6 chunks done, 0 incomplete; 48 of 48 frames written" status.txt ||
  fail "$(cat status.txt)"
"$tidewarp" farm wait --json farm_logs >wait.json || fail "farm wait --json: $(cat wait.json)"
/usr/bin/python3 -c '
import json, sys
r = json.load(open("wait.json"))
assert r["job"] == sys.argv[1] and r["finished"], r
assert [(c["state"], c["written"], c["first"], c["last"]) for c in r["chunks"]] == \
    [("done", 8, 1 + 8 * k, 8 + 8 * k) for k in range(6)], r["chunks"]' "$job" ||
  fail "farm wait --json: $(cat wait.json)"

# An output folder whose name holds a single quote (and a space), which the job's script
# quotes: every task renders its frames.
quoted="it's here"
mkdir "$quoted"
"$tidewarp" farm slurm --chunks 2 --wait -- render in.png --frames 1-4 --speed 33.3 \
  --direction 100 --tiling mirror --plugin "$faulty" -o "$quoted/f_%04d.png" --threads 1 \
  >/dev/null 2>quoted.log || fail "the farm into $quoted/: $(cat quoted.log)"
grep -q "all 4 frames of 1-4 written by this render" quoted.log || fail "$(cat quoted.log)"
for n in 1 2 3 4; do
  cmp -s "single/f_000$n.png" "$quoted/f_000$n.png" ||
    fail "$quoted/f_000$n.png differs from single/f_000$n.png: $(ls "$quoted")"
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
grep -q "remove them (such as stale/f_0003.png) and submit the same command again" stale.log ||
  fail "$(cat stale.log)"

# A job held in the queue (sbatch's --hold): the same render is not submitted twice while
# it is queued, farm status shows its chunks pending, an interrupted farm wait says it still
# runs, and farm wait, once the job is released, finds every frame.
mkdir held
held=(in.png --frames 1-6 --speed 33.3 -o held/f_%04d.png)
held_job=$("$tidewarp" farm slurm --chunks 3 --hold -- render "${held[@]}" 2>held.log) ||
  fail "the held job: $(cat held.log)"
set +e
"$tidewarp" farm slurm --chunks 3 --hold -- render "${held[@]}" >again.out 2>again.log
status=$?
set -e
[ "$status" -eq 5 ] || fail "a second submission: exit $status, not 5: $(cat again.log)"
grep -qF "job $held_job, of this render, is still running (3 of 3 tasks queued or running)" again.log ||
  fail "$(cat again.log)"
grep -qF "\`tidewarp farm wait $held_job\` waits for it" again.log || fail "$(cat again.log)"
[ "$(squeue -h -o %F | sort -u)" = "$held_job" ] || fail "another job was queued: $(squeue)"
set +e
"$tidewarp" farm status "$held_job" >held_status.txt 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "farm status of the held job: exit $status: $(cat held_status.txt)"
[ "$(grep -c 'pending, 0 of 2 frames written' held_status.txt)" -eq 3 ] || fail "$(cat held_status.txt)"
grep -qx "job $held_job: queued or running; 0 of 3 chunks done, 0 incomplete; 0 of 6 frames written" \
  held_status.txt || fail "$(cat held_status.txt)"
"$tidewarp" farm wait "$held_job" >/dev/null 2>interrupted.log &
waiter=$!
# Interrupted once it holds the signals back to take them where it waits.
until grep -q '^SigBlk:.*[1-9a-f]' "/proc/$waiter/status" 2>/dev/null; do sleep 0.05; done
kill -INT "$waiter"
set +e
wait "$waiter"
status=$?
set -e
[ "$status" -eq 130 ] || fail "the interrupted wait: exit $status, not 130: $(cat interrupted.log)"
grep -qF "stopped waiting; job $held_job still runs on the cluster: \`tidewarp farm wait $held_job\` waits for it again, \`scancel $held_job\` cancels it" \
  interrupted.log || fail "$(cat interrupted.log)"
[ "$(squeue -h -r -j "$held_job" | wc -l)" -eq 3 ] || fail "the job is not queued: $(squeue)"
scontrol release "$held_job"
"$tidewarp" farm wait "$held_job" 2>held_wait.log || fail "farm wait: $(cat held_wait.log)"
grep -q "all 6 frames of 1-6 written by this render" held_wait.log || fail "$(cat held_wait.log)"
[ "$(ls held/f_* | wc -l)" -eq 6 ] || fail "held/ holds $(ls held)"
echo "PASS"
