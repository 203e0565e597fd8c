#!/bin/bash
# The configurator benchmark, run by hand (never by ctest):
#   bench/run.sh            builds tarvex with the host-release preset and
#                           prints medians, the ratio against nvramtool and
#                           tarvex's scaling with the definition file's size,
#                           and tarvex-query's listing beside both; then one
#                           table of ratios, each the fastest of ROUNDS runs
#                           of two commands taking turns in one process
#                           (bench_alternate), against their targets, and
#                           the floor line against nvramtool: the best any
#                           program that must read and save can reach here.
# RUNS (default 9) sets the runs per median, ROUNDS (default 31) the turns
# per ratio, BENCH_BUILD the build folder. Without nvramtool (Debian's
# coreboot-utils) its figures are left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build/host-release}
runs=${RUNS:-9}
rounds=${ROUNDS:-31}

have_nvramtool=1
command -v nvramtool >/dev/null || { have_nvramtool=0; echo "bench: nvramtool missing (Debian package coreboot-utils): its figures are left out" >&2; }
cmake --preset host-release -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvex tarvex-query bench_floor bench_alternate >/dev/null
alternate=$build/bench/bench_alternate
# The host build talks to the simulator's default machine.
unset VORNEL_SIM_STATE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The programs run as copies, as they do once installed: a program just
# written by the linker starts measurably slower from the page cache than
# the same bytes copied (some 0.03 ms here), which would favour nvramtool.
mkdir "$work/bin"
cp "$build/configurator/tarvex" "$build/configurator/tarvex-query" "$build/bench/bench_floor" "$work/bin/"
tarvex=$work/bin/tarvex
query=$work/bin/tarvex-query
floor=$work/bin/bench_floor

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_runs DIR FRESH_FILE COMMAND... : median wall time in ms over $runs
# runs, each on a fresh copy of FRESH_FILE.
# Times each run with bash's own clock, in the case's folder: no extra
# process per run, so the start-up measured is the program's own.
time_runs() {
  local dir=$1 fresh=$2; shift 2
  (
    cd "$dir" || exit 1
    local i t0 t1
    for ((i = 0; i < runs; i++)); do
      cp "$fresh.orig" "$fresh"
      t0=$EPOCHREALTIME
      "$@" >/dev/null || { echo "bench: run failed in $dir: $*" >&2; exit 1; }
      t1=$EPOCHREALTIME
      echo "${t0/./} ${t1/./}"
    done
  ) | awk '{ printf "%.3f\n", ($2 - $1) / 1000 }' | median
}

peak_kb() {
  local dir=$1 fresh=$2; shift 2
  cp "$dir/$fresh.orig" "$dir/$fresh"
  (cd "$dir" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
}

tarvex_case() { # DIR LINES TOKENS
  python3 "$here/gen.py" tarvex "$1" "$2" "$3" >/dev/null
  cp "$1/DATA.DAT" "$1/DATA.DAT.orig"
}

echo "Equal work: 1000 one-bit options, 249 of them set"
tarvex_case "$work/eq" 8003 500
t_tv=$(time_runs "$work/eq" DATA.DAT "$tarvex" CONFIG.TXT)
printf '  tarvex    (file-only, %s-line definition file)  median %8.3f ms\n' "$(wc -l < "$work/eq/vornel7Q.def")" "$t_tv"
if ((have_nvramtool)); then
  python3 "$here/gen.py" nvramtool "$work/nv" 1000 249
  cp "$work/nv/cmos.bin" "$work/nv/cmos.bin.orig"
  t_nv=$(time_runs "$work/nv" cmos.bin nvramtool -y layout.txt -D cmos.bin -p settings.txt)
  printf '  nvramtool (-y layout -D cmos.bin -p settings)      median %8.3f ms\n' "$t_nv"
  printf '  ratio tarvex / nvramtool: %s (target at most 0.5)\n' "$(echo "scale=3; $t_tv / $t_nv" | bc)"
fi

echo "Scaling: 500 command tokens, definition files of 1k, 10k and 100k lines"
declare -A t m sizes
for lines in 1000 10000 100000; do
  tarvex_case "$work/s$lines" "$lines" 500
  t[$lines]=$(time_runs "$work/s$lines" DATA.DAT "$tarvex" CONFIG.TXT)
  size=$(stat -c %s "$work/s$lines/vornel7Q.def")
  kb=$(peak_kb "$work/s$lines" DATA.DAT "$tarvex" CONFIG.TXT)
  m[$lines]=$kb
  sizes[$lines]=$size
  printf '  %6s lines (%8s bytes): median %8.3f ms, peak RSS %6s KiB (%s x the file)\n' \
    "$lines" "$size" "${t[$lines]}" "$kb" "$(echo "scale=1; $kb * 1024 / $size" | bc)"
done
printf '  100k / 10k time (medians): %s\n' "$(echo "scale=2; ${t[100000]} / ${t[10000]}" | bc)"
# Wall time on a shared machine is noisy; instruction counts are not.
if command -v valgrind >/dev/null; then
  instructions() { # DIR
    cp "$1/DATA.DAT.orig" "$1/DATA.DAT"
    (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tarvex" CONFIG.TXT 2>&1 >/dev/null) |
      awk '/Collected :/ { print $NF }'
  }
  i10=$(instructions "$work/s10000")
  i100=$(instructions "$work/s100000")
  printf '  100k / 10k instructions (callgrind): %s / %s = %s\n' "$i100" "$i10" "$(echo "scale=2; $i100 / $i10" | bc)"
fi
# The process's own start-up memory is in every figure; what the file adds:
printf '  memory added from 1k to 100k lines: %s KiB, %s x the growth of the file\n' \
  "$((m[100000] - m[1000]))" \
  "$(echo "scale=1; (${m[100000]} - ${m[1000]}) * 1024 / (${sizes[100000]} - ${sizes[1000]})" | bc)"

# The listing reads every selection; its output is as long as the file's
# selections are many (standard error says a listing over 500 tokens needs
# splitting before tarvex reads it).
echo "tarvex-query's listing (/file on the same extended data files)"
q_eq=$(time_runs "$work/eq" DATA.DAT "$query" /file DATA.DAT 2>/dev/null)
if ((have_nvramtool)); then
  q_nv=$(time_runs "$work/nv" cmos.bin nvramtool -y layout.txt -D cmos.bin -a)
  printf '  1000 options: tarvex-query median %8.3f ms, nvramtool -a median %8.3f ms\n' "$q_eq" "$q_nv"
else
  printf '  1000 options: tarvex-query median %8.3f ms\n' "$q_eq"
fi
q10=$(time_runs "$work/s10000" DATA.DAT "$query" /file DATA.DAT 2>/dev/null)
kb=$(peak_kb "$work/s10000" DATA.DAT "$query" /file DATA.DAT)
printf '  10k lines: tarvex-query median %8.3f ms (tarvex %8.3f ms), peak RSS %s KiB\n' "$q10" "${t[10000]}" "$kb"

# ---------------------------------------------------------------- ratios
# Each row: two commands taking turns in one process, the fastest run of
# each, so that the machine's slow moments fall on both alike.
# The equal-work case: N two-bit options of four words each, all N set
# (tarvex: a control file of 500 tokens with the /file pair inside it).
n=249
python3 "$here/gen.py" tarvex-words "$work/w" "$n"
cp "$work/w/DATA.DAT" "$work/w/DATA.DAT.orig"
if ((have_nvramtool)); then
  python3 "$here/gen.py" nvramtool-words "$work/wn" "$n"
  cp "$work/wn/cmos.bin" "$work/wn/cmos.bin.orig"
fi

ratio_row() { # LABEL TARGET (empty: none) then the bench_alternate arguments
  local label=$1 target=$2; shift 2
  local a b
  read -r a b < <("$alternate" "$rounds" "$@") || { echo "bench: $label failed" >&2; exit 1; }
  local r; r=$(echo "scale=3; $a / $b" | bc)
  local verdict=""
  if [[ -n $target ]]; then
    verdict=$(echo "$r <= $target" | bc -l | sed 's/1/met/; s/0/MISSED/')
  fi
  printf "  %-46s %9.3f %9.3f %7.3f %8s %s\n" "$label" "$a" "$b" "$r" "${target:+<= $target}" "$verdict"
}

echo "Ratios: fastest of $rounds runs each, the two commands taking turns"
printf '  %-46s %9s %9s %7s %8s\n' "case (first / second)" "first ms" "second ms" "ratio" "target"
if ((have_nvramtool)); then
  ratio_row "tarvex / nvramtool, N=$n equal work" "" \
    "$work/w" DATA.DAT "$tarvex" CONFIG.TXT -- \
    "$work/wn" cmos.bin nvramtool -y layout.txt -D cmos.bin -p settings.txt
fi
ratio_row "tarvex / floor (read three files, save), N=$n" 1.5 \
  "$work/w" DATA.DAT "$tarvex" CONFIG.TXT -- \
  "$work/w" DATA.DAT "$floor" vornel7Q.def CONFIG.TXT DATA.DAT
# What the machine allows against nvramtool: no program that starts, reads
# the three files and saves can do better than the floor's ratio.
if ((have_nvramtool)); then
  ratio_row "floor / nvramtool, N=$n (this machine's bound)" "" \
    "$work/w" DATA.DAT "$floor" vornel7Q.def CONFIG.TXT DATA.DAT -- \
    "$work/wn" cmos.bin nvramtool -y layout.txt -D cmos.bin -p settings.txt
fi
ratio_row "tarvex 100k lines / tarvex 10k lines" 10 \
  "$work/s100000" DATA.DAT "$tarvex" CONFIG.TXT -- \
  "$work/s10000" DATA.DAT "$tarvex" CONFIG.TXT
if [[ -x $query ]]; then
  ratio_row "tarvex-query listing / tarvex edit, 10k lines" 1.1 \
    "$work/s10000" DATA.DAT "$query" /file DATA.DAT -- \
    "$work/s10000" DATA.DAT "$tarvex" CONFIG.TXT
fi
if command -v valgrind >/dev/null; then
  cp "$work/w/DATA.DAT.orig" "$work/w/DATA.DAT"
  i_tv=$(cd "$work/w" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tarvex" CONFIG.TXT 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }')
  cp "$work/w/DATA.DAT.orig" "$work/w/DATA.DAT"
  i_fl=$(cd "$work/w" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$floor" vornel7Q.def CONFIG.TXT DATA.DAT 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }')
  printf '  instructions at N=%s (callgrind): tarvex %s, floor %s\n' "$n" "$i_tv" "$i_fl"
fi
