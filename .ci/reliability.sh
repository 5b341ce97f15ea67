#!/usr/bin/env bash
# Reliability checks, run by CI after the normal build and tests, each in a build folder of
# its own:
#   asan  the whole test suite built with clang under AddressSanitizer and
#         UndefinedBehaviorSanitizer (nothing recovers; LeakSanitizer on), in build-asan/
#   tsan  the concurrency tests under ThreadSanitizer, in build-tsan/
#   fuzz  each libFuzzer target for FUZZ_SECONDS (default 60) from its seed corpus in
#         fuzz/corpus/ and the corpus it grew in earlier runs, kept in FUZZ_CORPUS_CACHE
#         (default ~/.cache/tidewarp-fuzz, outside the clone; build-fuzz/run/ where that
#         cannot be written), in build-fuzz/; a crash, leak or timeout fails, and its input
#         is kept in build-fuzz/artifacts/
# Every figure printed at the end must be above zero, or the run fails: a stage that ran
# nothing proves nothing.
# The fault sweep and the check of the module's writable data are part of the test
# suite, so they run in the normal build and again under the sanitizers.
#
# Usage: .ci/reliability.sh [asan|tsan|fuzz ...]   (no argument: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
./build.sh deps

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan fuzz)
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
summary=()

# intercept_tls_get_addr=0: LeakSanitizer of clang 14 misreads the dynamic TLS of libraries
# loaded by dlopen on glibc 2.36 (the tool's image library and what it brings), and its scan
# of those ranges crashed every tool process that had read an OpenEXR file ("Tracer caught
# signal 11" at exit). Without the interception it does not track them as ranges; the
# blocks glibc allocates for them stay heap blocks reachable through each thread's vector,
# which it scans, so what they point to is not taken for a leak.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

# The sanitizer runtimes are linked statically into the executables, so the module, which
# they load, is linked without --no-undefined.
configure() {
  local dir=$1 compile=$2 link=$3
  shift 3
  mkdir -p "$dir"
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTIDEWARP_MODULE_NO_UNDEFINED=OFF \
    -DCMAKE_CXX_FLAGS="$compile -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="$link" "$@" \
    >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
}

# Runs ctest with verbose output into a log, shown only when something fails.
ctest_logged() {
  local log=$1
  shift
  ctest "$@" -V >"$log" 2>&1 || { cat "$log"; return 1; }
  grep -E '^[0-9]+: (fault sweep|concurrent renders|one iteration|hostile inputs|full disk)' "$log" | sed 's/^[0-9]*: /  /' || true
}

stage_asan() {
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the whole test suite"
  local san="-fsanitize=address,undefined -fno-sanitize-recover=all"
  configure build-asan "$san" "$san"
  cmake --build build-asan
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'faults|concurrency|hostile'
  ctest_logged build-asan/reliability.log --test-dir build-asan -j "$jobs" -L 'faults|concurrency'
  # The suppressed leak inside OpenImageIO is only recognised with full stacks (see
  # .ci/lsan.supp), which the tool's hostile inputs reach.
  ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0 ctest_logged build-asan/hostile.log \
    --test-dir build-asan -j "$jobs" -L hostile
  local points renders hostile disk
  points=$(sed -nE 's/^[0-9]+: fault sweep: .*: ([0-9]+) fault points.*/\1/p' \
    build-asan/reliability.log | awk '{n += $1} END {print n + 0}')
  renders=$(awk '/^[0-9]+: concurrent renders:/ {print $4}' build-asan/reliability.log)
  summary+=("fault sweep: ${points} fault points, each with a balanced ledger (ASan/UBSan)")
  summary+=("concurrent renders compared under ASan/UBSan: ${renders}")
  # The tool's end-to-end tests with hostile inputs ran above with the tool built with the
  # sanitizers; this is how many inputs the table holds.
  hostile=$(sed -nE 's/^[0-9]+: hostile inputs: ([0-9]+) tried.*/\1/p' build-asan/hostile.log)
  disk=$(sed -nE 's/^[0-9]+: full disk by (.*)/\1/p' build-asan/hostile.log | head -1)
  summary+=("hostile inputs refused by the tool under ASan/UBSan: ${hostile:-0} (full disk by ${disk:-nothing})")
}

stage_tsan() {
  echo "== ThreadSanitizer: the concurrency tests"
  configure build-tsan "-fsanitize=thread" "-fsanitize=thread"
  cmake --build build-tsan --target concurrency_tests frei0r_concurrency_tests mlt_concurrency_tests \
    ofx_concurrency_tests gst_concurrency_tests
  # The headless host's iterate hands bands to oneTBB workers, and oneTBB is not built
  # with ThreadSanitizer, which then cannot see its hand-overs and reports races inside
  # oneTBB. So here each host iterates on its own thread; the renders still run on many
  # threads at once over one module, and one iteration is also split over plain threads.
  TIDEWARP_ITERATE_THREADS=1 ctest_logged build-tsan/concurrency.log --test-dir build-tsan \
    -L concurrency
  local renders
  renders=$(awk '/^[0-9]+: concurrent renders:/ {print $4}' build-tsan/concurrency.log)
  summary+=("concurrent renders compared under TSan: ${renders}")
}

stage_fuzz() {
  echo "== libFuzzer: each target for ${fuzz_seconds} s from its seeds and grown corpus"
  configure build-fuzz "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
    "-fsanitize=address,undefined" -DTIDEWARP_BUILD_FUZZ=ON -DTIDEWARP_BUILD_TESTS=OFF
  local targets=(engine entry frei0r mlt ofx gst image_read render_args png_write tiff_write)
  cmake --build build-fuzz --target "${targets[@]/%/_fuzzer}"
  mkdir -p build-fuzz/artifacts
  local cache=${FUZZ_CORPUS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tidewarp-fuzz}
  if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then cache=build-fuzz/run; fi
  local target pids=() failed=0
  for target in "${targets[@]}"; do
    # New inputs go into the first folder, the grown corpus; the seeds in the repository
    # are read (and so replayed) but stay as they are.
    mkdir -p "$cache/$target"
    # The image reader: full stacks for the suppressed leak (see .ci/lsan.supp), a small
    # quarantine, and room for OpenEXR's header reader, which allocates an attribute at
    # the size the file claims (up to 2 GiB) before finding the file too short; any larger
    # allocation fails the run.
    local asan=$ASAN_OPTIONS limits=()
    if [ "$target" = image_read ]; then
      asan=$asan:fast_unwind_on_malloc=0:quarantine_size_mb=16
      limits=(-rss_limit_mb=3072 -malloc_limit_mb=2100)
    fi
    # MLT's library: full stacks for its suppressed leak (see .ci/lsan.supp).
    [ "$target" = mlt ] && asan=$asan:fast_unwind_on_malloc=0
    ASAN_OPTIONS=$asan "build-fuzz/fuzz/${target}_fuzzer" "${limits[@]}" \
      -max_total_time="$fuzz_seconds" -timeout=30 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/${target}-" \
      "$cache/$target" "fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1 &
    pids+=($!)
  done
  local i=0
  for target in "${targets[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "fuzz target $target failed:"
      grep -vE '^#[0-9]+' "build-fuzz/$target.log" | tail -60
      ls -l build-fuzz/artifacts/
      failed=1
    fi
    i=$((i + 1))
    local runs
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "build-fuzz/$target.log")
    local grown
    grown=$(find "$cache/$target" -type f | wc -l)
    summary+=("fuzz executions, ${target}_fuzzer: ${runs:-0} in ${fuzz_seconds} s (corpus kept: ${grown} inputs in $cache/$target)")
  done
  return $failed
}

start=$SECONDS
for stage in "${stages[@]}"; do
  case "$stage" in
    asan | tsan | fuzz) "stage_$stage" ;;
    *)
      echo "usage: $0 [asan|tsan|fuzz ...]" >&2
      exit 2
      ;;
  esac
done

echo "== Reliability figures ($((SECONDS - start)) s)"
printf '  %s\n' "${summary[@]}"
# The first number of every figure must be above zero.
zero=0
for line in "${summary[@]}"; do
  value=$(grep -oE '[0-9]+' <<<"${line#*: }" | head -1)
  if [ -z "$value" ] || [ "$value" -eq 0 ]; then
    echo "figure is zero or missing: $line"
    zero=1
  fi
done
exit $zero
