#!/bin/bash
# Fuzzes each target for FUZZ_SECONDS (default 600), FUZZ_JOBS targets at
# a time (default 1), from its checked-in corpus (and <target>.dict when
# there is one). What a run learns goes to
# build/fuzz/corpus/<target> (merge it into tests/fuzz/corpus by hand with
# -merge=1 when it is worth keeping); findings go to
# build/fuzz/findings/<target>, and the log of each to build/fuzz/logs.
# Usage: run.sh <fuzz build dir> [target...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-1}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$src"/corpus/*/; do targets+=("$(basename "$d")"); done
fi

fuzz_one() {
  local t=$1
  local work=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  mkdir -p "$work" "$findings" "$build/logs"
  local rc=0 runs dict=()
  [ -f "$src/$t.dict" ] && dict=(-dict="$src/$t.dict")
  "$build/tests/fuzz/$t" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -artifact_prefix="$findings/" "$work" "$src/corpus/$t" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-24s %s executions, exit %d, findings: %s\n' "$t" "${runs:-?}" "$rc" \
    "$(ls "$findings" | wc -l)"
  return $rc
}

status=0
pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
