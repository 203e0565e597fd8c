#!/bin/bash
# Fuzzes every target (or the ones named) for FUZZ_SECONDS (default 600)
# each, FUZZ_JOBS at a time (default: the number of targets or of
# processors, whichever is smaller), from its checked-in corpus (and
# <target>.dict, else its family's: fuzz_query.dict for fuzz_query_json),
# then prints one table: target, executions, executions a second, findings. What a run learns goes to
# build/fuzz/corpus/<target> (merge it into tests/fuzz/corpus by hand with
# -merge=1 when it is worth keeping); findings go to
# build/fuzz/findings/<target>, and the log of each to build/fuzz/logs.
# Exit status 1 when a target found something or ended otherwise than by
# its time running out.
# Usage: run.sh <fuzz build dir> [target...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-600}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$src"/corpus/*/; do targets+=("$(basename "$d")"); done
fi
jobs=${FUZZ_JOBS:-}
if [ -z "$jobs" ]; then
  jobs=$(nproc)
  [ "${#targets[@]}" -lt "$jobs" ] && jobs=${#targets[@]}
fi
mkdir -p "$build/logs"

fuzz_one() {
  local t=$1
  local work=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  mkdir -p "$work" "$findings"
  local rc=0 dict=() family=$t
  # <target>.dict, else the family's: fuzz_query_json takes fuzz_query.dict.
  while [ ! -f "$src/$family.dict" ] && [[ $family == *_*_* ]]; do family=${family%_*}; done
  [ -f "$src/$family.dict" ] && dict=(-dict="$src/$family.dict")
  "$build/tests/fuzz/$t" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -artifact_prefix="$findings/" "$work" "$src/corpus/$t" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$build/logs/$t.rc"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || true
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || true; done

status=0
printf '%-24s %14s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  found=$(find "$build/findings/$t" -type f | wc -l)
  rc=$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)
  printf '%-24s %14s %10s %9s\n' "$t" "${runs:-?}" "${rate:-?}" "$found"
  [ "$rc" -ne 0 ] || [ "$found" -ne 0 ] && status=1
done
echo "$seconds s each, $jobs at a time on $(nproc) processors; load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
