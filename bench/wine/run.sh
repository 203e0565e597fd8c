#!/bin/bash
# The Windows programs' benchmark, run by hand (never by ctest):
#   bench/wine/run.sh   builds the win64 programs with the benchmarks
#                       (BENCH_BUILD, default build/win64-bench) and, inside
#                       one Wine test-bed session with the simulated BIOS
#                       driver on a build-7Q machine, times each shipped
#                       program's run against bare starts of a do-nothing
#                       program (bench_bare: KERNEL32 and msvcrt only),
#                       the two taking turns in one Windows process
#                       (bench_turns), the fastest of ROUNDS of each:
#   (a) a changing tarvex run (capture, update) / three bare starts,
#       beside the time of its 720 CMOS requests (bench_cmos_requests);
#   (b) a tarvex /ifneeded run that changes nothing / two bare starts;
#   (c) tarvex on a data file alone, the shipped definition file / one;
#   (d) tarvex-query /check of the machine's own listing / two.
# ROUNDS (default 31) sets the turns per ratio. CPU=N runs the whole
# session on processor N alone: on a virtual machine Wine's requests to a
# driver (program, wineserver, winedevice taking turns) cost 3-4 times
# less without wake-ups across processors, and process starts about half.
# Beside each ratio its floor: the bare starts and the CMOS requests the
# case cannot do without, at this session's cost of one request.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ ${1:-} != --session ]]; then
  build=${BENCH_BUILD:-$root/build/win64-bench}
  cmake --preset win64 -S "$root" -B "$build" -DVORNEL_BENCH=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target tarvex tarvex-query kesta_7Q \
    simctl simsvc sim_bios_driver bench_bare bench_turns bench_cmos_requests >/dev/null
  # The bare start is the yardstick only while it imports what any C
  # program does and nothing more.
  imports=$(x86_64-w64-mingw32-objdump -p "$build/bench/bench_bare.exe" | awk '/DLL Name:/ {print $3}' | sort | tr '\n' ' ')
  [[ $imports == "KERNEL32.dll msvcrt.dll " ]] || { echo "bench: bench_bare imports $imports" >&2; exit 1; }
  pin=()
  [[ -n ${CPU:-} ]] && pin=(taskset -c "$CPU")
  exec "${pin[@]}" "$root/tests/wine/testbed.sh" run "$build" -- bash "$here/run.sh" --session "$build"
fi

# ------------------------------------------------ inside the test bed
. "$root/tests/support/sim_session.sh" wine "$2" 7Q
rounds=${ROUNDS:-31}
wine() { "$loader" "$@" </dev/null 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# The programs run as copies in one folder, as they do from a fleet's share.
cd "$work"
cp "$build/configurator/tarvex.exe" "$build/configurator/tarvex-query.exe" "$kesta" "$def" \
  "$build/bench/bench_bare.exe" "$build/bench/bench_turns.exe" "$build/bench/bench_cmos_requests.exe" \
  "$build/sim/simctl.exe" .
printf '%s\n' "$machine" >machine.txt
simctl load machine.txt >/dev/null
# An extended data file whose block names 7Q, for the file-only runs.
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import gen; gen.data_file(".")' "$root/bench"

turns() { # LABEL TARGET COUNT then bench_turns' command lines; sets bare
  local label=$1 target=$2 count=$3; shift 3
  local a r verdict
  read -r a bare < <(wine ./bench_turns.exe "$rounds" runs.log ./bench_bare.exe "$count" "$@") ||
    { echo "bench: $label failed" >&2; exit 1; }
  r=$(echo "scale=3; $a / $bare" | bc)
  verdict=$(echo "$r <= $target" | bc -l | sed 's/1/met/; s/0/MISSED/')
  printf "  %-44s %9.3f %9.3f %7.3f %8s %s\n" "$label" "$a" "$bare" "$r" "<= $target" "$verdict"
}
floor() { # REQUESTS WHAT: the bare starts of the last ratio and REQUESTS requests
  printf '      its floor, the bare starts and %s: %.3f\n' "$2" "$(echo "scale=4; ($bare + $1 * $request) / $bare" | bc)"
}

echo "Ratios under Wine: fastest of $rounds runs each, the program and the bare starts taking turns${CPU:+, on processor $CPU alone}"
printf '  %-44s %9s %9s %7s %8s\n' "case (program / bare starts)" "prog ms" "bare ms" "ratio" "target"
# Each run changes the setting back; the simulated BIOS takes one update
# per boot, so the machine restarts (untimed) before each.
turns "(a) changing run / 3 bare starts" 2.4 3 -before "./simctl.exe restart" \
  "./tarvex.exe /cmosDiskettelessMode enable" "./tarvex.exe /cmosDiskettelessMode disable"
cmos=$(wine ./bench_cmos_requests.exe "$rounds") || { echo "bench: the CMOS requests failed" >&2; exit 1; }
request=$(echo "scale=6; $cmos / 720" | bc)
printf '      its 720 CMOS requests alone (240 + 240 reads, 240 writes): %.3f ms, %.1f us each\n' \
  "$cmos" "$(echo "scale=2; $request * 1000" | bc)"
floor 720 "the 720 requests"

# A run that changes nothing: the machine has the setting already.
wine ./simctl.exe restart >/dev/null
wine ./tarvex.exe /cmosDiskettelessMode enable >/dev/null || true
wine ./simctl.exe restart >/dev/null
if wine ./tarvex.exe /ifneeded /cmosDiskettelessMode enable | grep -q '^The machine already has these settings; nothing was written\.$'; then
  turns "(b) /ifneeded, nothing to change / 2 bare" 1.6 2 "./tarvex.exe /ifneeded /cmosDiskettelessMode enable"
  floor 240 "the capture's 240 reads"
else
  echo "  (b) needs /ifneeded"
fi

turns "(c) file only, shipped definition / 1 bare" 1.2 1 \
  "./tarvex.exe /cmosDiskettelessMode enable /file DATA.DAT" "./tarvex.exe /cmosDiskettelessMode disable /file DATA.DAT"

wine ./tarvex-query.exe >golden.txt || { echo "bench: tarvex-query's listing failed" >&2; exit 1; }
turns "(d) tarvex-query /check listing / 2 bare" 1.6 2 "./tarvex-query.exe /check golden.txt"
floor 240 "the capture's 240 reads"
