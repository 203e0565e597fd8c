#!/bin/bash
# The tarvex-report benchmark, run by hand (never by ctest): builds
# tarvex-report with the host-release preset, generates fleets of SIZES
# documents (default 2500 5000 10000 20000; bench/report/gen.py) and
# prints, for each, the documents' size, the best wall time of RUNS runs
# (default 5) on one core and the peak memory (GNU time's maximum resident
# set). BENCH_BUILD sets the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD:-$root/build/host-release}
runs=${RUNS:-5}
sizes=${SIZES:-2500 5000 10000 20000}
[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (Debian package time)" >&2; exit 1; }
cmake --preset host-release -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvex-report >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/report/tarvex-report" "$work/"
one=()
command -v taskset >/dev/null && one=(taskset -c 0)

printf '%-10s %-9s %-10s %-14s %s\n' documents machines "size (MB)" "best time (s)" "peak memory (MiB)"
for n in $sizes; do
  rm -rf "$work/share"
  bytes=$(python3 "$here/gen.py" "$n" "$work/share")
  best= peak=0
  for _ in $(seq "$runs"); do
    sync
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "${one[@]}" "$work/tarvex-report" /html "$work/f.html" /csv "$work/f.csv" "$work/share" >/dev/null
    read -r t kb <"$work/time.txt"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%-10s %-9s %-10s %-14s %s\n' "$n" $((n / 2)) "$(echo "scale=1; $bytes / 1000000" | bc)" "$best" "$(echo "scale=1; $peak / 1024" | bc)"
done
