#!/bin/bash
# tarvex's whole run with the real kesta on the simulated machine:
# capture, edit, update, the one-update-per-boot refusal and the password.
#
#   whole_run.sh host BUILD_DIR   native build; a state file of its own
#   whole_run.sh wine BUILD_DIR   win64 build, inside the Wine test bed
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
[ -n "$kesta" ] && [ -f "$build/configurator/tarvex$exe" ] || { echo "whole_run: build tarvex and kesta first" >&2; exit 2; }
# tarvex starts kesta and reads its definition file from the current folder.
cp "$build/configurator/tarvex$exe" "$kesta" "$root/configurator/vornel7Q.def" "$work/"
cd "$work"

tarvex() {
  if [ "$mode" = wine ]; then "$loader" ./tarvex.exe "$@"; else ./tarvex "$@"; fi </dev/null 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
machine() { simctl load - <<<"$1" >/dev/null; }
byte() { simctl cmos "$1" | tr -d '\r'; }
dumpHas() { simctl dump | tr -d '\r' | grep -q "$1"; }
# CMOS as "LOC VALUE" lines, for comparing two states.
cmosLines() {
  simctl dump | tr -d '\r' | awk '
    function hex(s,  i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
    $1 == "cmos" { base = hex(substr($2, 1, 3)); for (i = 3; i <= NF; i++) printf "%02X %s\n", base + i - 3, $i }'
}
# Locations that differ between two cmosLines outputs, blank-separated.
changed() { diff <(echo "$1") <(echo "$2") | awk '/^>/ {printf "%s ", $2}'; }

failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$2" <<<"$1"; }

# cmosDiskettelessMode: bit 2 (mask 0x04) of CMOS 0x82; the default
# machine holds 0x22 there.
machine ""
check "default machine: disketteless mode off" [ "$(byte 82)" = 22 ]
before=$(cmosLines)
out=$(tarvex /cmosDiskettelessMode enable); rc=$?
check "run: exit code 0" [ "$rc" = 0 ]
check "run: completion line" has "$out" "Tarvex7Q - completed successfully"
check "run: CMOS 0x82 has the setting" [ "$(byte 82)" = 26 ]
check "run: PC/AT checksum valid" dumpHas "^checksum ok"
check "run: NVRAM CRC valid" dumpHas "^nvram-crc .* ok"
# Besides the setting only the check values move: the PC/AT checksum,
# the configurator's CRC word and the NVRAM CRC item.
moved=$(changed "$before" "$(cmosLines)")
check "run: nothing else in CMOS changed ($moved)" bash -c "[[ '$moved' =~ ^(2E |2F |82 |98 |99 |9E |9F )+\$ ]]"

out=$(tarvex /cmosDiskettelessMode disable); rc=$?
check "second run in one boot: exit code 1" [ "$rc" = 1 ]
check "second run: kesta's code 12 message" has "$out" "The BIOS refused the update of the setup settings."
check "second run: probable cause" has "$out" "     Probable cause: MORVIK can only be run once"
check "second run: probable fix" has "$out" "     Probable fix:   reboot to run again"
check "second run: CMOS keeps the first run's setting" [ "$(byte 82)" = 26 ]

simctl restart >/dev/null
out=$(tarvex /cmosDiskettelessMode disable); rc=$?
check "after a restart: exit code 0" [ "$rc" = 0 ]
check "after a restart: setting changed back" [ "$(byte 82)" = 22 ]

machine "password 2D1E2106"
out=$(tarvex /cmosDiskettelessMode enable); rc=$?
check "password machine without /PAP: exit code 1" [ "$rc" = 1 ]
check "password machine without /PAP: kesta's code 9 message" has "$out" "The administrator password is missing or wrong."
check "password machine without /PAP: CMOS unchanged" [ "$(byte 82)" = 22 ]
out=$(tarvex /cmosDiskettelessMode enable /PAP 2D1E2106); rc=$?
check "password machine with /PAP: exit code 0" [ "$rc" = 0 ]
check "password machine with /PAP: setting written" [ "$(byte 82)" = 26 ]
check "password machine with /PAP: password still installed" dumpHas "^password installed"

# The password from a file, through a capture and an update: tarvex hands
# kesta the file's name, so the codes are on no command line (a relay in
# kesta's place logs each as the system gave it) and in no output, even
# with diagnostics in both programs.
relay=$build/tests/capture/kesta_relay$exe
check "the relay is built" [ -f "$relay" ]
simctl restart >/dev/null
machine "password 2D1E2106"
printf '2D1E2106\r\n' >pap.txt
printf '/cmosDiskettelessMode enable\n' >wanted.txt
real=$(basename "$kesta")
mv "$real" "kesta-real$exe"
cp "$relay" "$real"
rm -f command_lines.txt
out=$(tarvex wanted.txt /PAP @pap.txt -verbose); rc=$?
check "/PAP @FILE: exit code 0" [ "$rc" = 0 ]
check "/PAP @FILE: setting written" [ "$(byte 82)" = 26 ]
lines=$(tr -d '\r' <command_lines.txt 2>/dev/null)
check "/PAP @FILE: kesta started twice, with the file's name" \
  [ "$(grep -c -- '/pap @pap.txt' <<<"$lines")" = 2 ]
lacks() { ! tr -d ' \n' <<<"$1" | grep -qi -- "$2"; }
check "/PAP @FILE: a capture and an update" bash -c 'grep -q /Capture command_lines.txt && grep -q /Update command_lines.txt'
check "/PAP @FILE: the codes on no command line" lacks "$lines" 2D1E2106
check "/PAP @FILE: the codes in no output" lacks "$out" 2D1E2106
check "/PAP @FILE: kesta's diagnostics were there to look at" has "$out" "argv[6] ********"
mv "kesta-real$exe" "$real"

# The host build's stand-in for the restart: kesta's own update run
# without /Noreboot, answered through the environment.
if [ "$mode" = host ]; then
  for answer in no yes; do
    simctl restart >/dev/null
    rm -f restart.log
    VORNEL_RESTART_ANSWER=$answer VORNEL_RESTART_LOG=$work/restart.log ./kesta?? vornel7Q.dat /Update /pap 2D1E2106 >/dev/null; rc=$?
    check "restart offer answered $answer: exit code 0" [ "$rc" = 0 ]
    if [ $answer = yes ]; then want=$'MessageBoxA Information\nSeShutdownPrivilege\nExitWindowsEx 2 4'; else want="MessageBoxA Information"; fi
    check "restart offer answered $answer: calls" [ "$(cat restart.log)" = "$want" ]
  done
fi

machine "" # later tests meet the default machine

[ "$failures" = 0 ] && echo "whole_run ($mode): all passed" || echo "whole_run ($mode): $failures failed"
exit $((failures != 0))
