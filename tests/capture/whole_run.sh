#!/bin/bash
# tarvex's whole run with the real kesta on the simulated machine:
# capture, edit, update, the one-update-per-boot refusal, the password and
# its masking, on a machine of one BIOS build.
#
#   whole_run.sh host BUILD_DIR ID   native build; a state file of its own
#   whole_run.sh wine BUILD_DIR ID   win64 build, inside the Wine test bed
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
[ -n "$kesta" ] && [ -f "$build/configurator/tarvex$exe" ] || { echo "whole_run: build tarvex and kesta first" >&2; exit 2; }
# tarvex starts kesta and reads its definition file from the current folder.
cp "$build/configurator/tarvex$exe" "$kesta" "$def" "$work/"
cd "$work"

tarvex() {
  if [ "$mode" = wine ]; then "$loader" ./tarvex.exe "$@"; else ./tarvex "$@"; fi </dev/null 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
machine() { simctl load - <<<"$machine"$'\n'"$1" >/dev/null; }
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

. "$root/tests/support/checks.sh"

# cmosDiskettelessMode where the build's definition file puts it.
loc=$(printf %02X "$(defLine cmosDiskettelessMode byte)")
mask=$(defLine cmosDiskettelessMode mask)
machine ""
off=$(byte "$loc")
on=$(printf %02X $(( (0x$off & ~mask) | $(defLine cmosDiskettelessMode enable) )))
check "default machine: disketteless mode off" [ $(( 0x$off & mask )) = $(( $(defLine cmosDiskettelessMode disable) )) ]
before=$(cmosLines)
out=$(tarvex /cmosDiskettelessMode enable); rc=$?
check "run: exit code 0" [ "$rc" = 0 ]
check "run: completion line" has "$out" "Tarvex$id - completed successfully"
check "run: CMOS 0x$loc has the setting" [ "$(byte "$loc")" = "$on" ]
check "run: PC/AT checksum valid" dumpHas "^checksum ok"
check "run: NVRAM CRC valid" dumpHas "^nvram-crc .* ok"
# Besides the setting only the check values move: the PC/AT checksum,
# the configurator's CRC word and the NVRAM CRC item.
moved=$(changed "$before" "$(cmosLines)")
allowed=$(tr ' ' '|' <<<"2E 2F $loc 98 99 $crc_field")
check "run: nothing else in CMOS changed ($moved)" bash -c "[[ '$moved' =~ ^(($allowed) )+\$ ]]"

out=$(tarvex /cmosDiskettelessMode disable); rc=$?
check "second run in one boot: exit code 1" [ "$rc" = 1 ]
check "second run: kesta's code 12 message" has "$out" "The BIOS refused the update of the setup settings."
check "second run: probable cause" has "$out" "     Probable cause: MORVIK can only be run once"
check "second run: probable fix" has "$out" "     Probable fix:   reboot to run again"
check "second run: CMOS keeps the first run's setting" [ "$(byte "$loc")" = "$on" ]

simctl restart >/dev/null
out=$(tarvex /cmosDiskettelessMode disable); rc=$?
check "after a restart: exit code 0" [ "$rc" = 0 ]
check "after a restart: setting changed back" [ "$(byte "$loc")" = "$off" ]

machine "password 2D1E2106"
out=$(tarvex /cmosDiskettelessMode enable); rc=$?
check "password machine without /PAP: exit code 1" [ "$rc" = 1 ]
check "password machine without /PAP: kesta's code 9 message" has "$out" "The administrator password is missing or wrong."
check "password machine without /PAP: CMOS unchanged" [ "$(byte "$loc")" = "$off" ]
out=$(tarvex /cmosDiskettelessMode enable /PAP 2D1E2106); rc=$?
check "password machine with /PAP: exit code 0" [ "$rc" = 0 ]
check "password machine with /PAP: setting written" [ "$(byte "$loc")" = "$on" ]
check "password machine with /PAP: password still installed" dumpHas "^password installed"

# kesta's diagnostics on a machine with both passwords: the lines keep
# their shape, masked at the build's password locations, and nothing shows
# the password, its stored form or the user's codes.
machine $'password 2D1E2106\nuserpassword 1E3021'
hexAt() { cmosLines | awk -v a=$(( $1 )) -v n="$2" '{v = ("0x" $1) + 0} v >= a && v < a + n {printf "%s", $2}'; }
stored=$(hexAt "$(defLine cmosSuperPassword byte)" 7)
if [ "$mode" = wine ]; then "$loader" "./kesta$id.exe" v.dat /Capture /pap 2D1E2106 /v; else "./kesta$id" v.dat /Capture /pap 2D1E2106 /v; fi </dev/null >v.txt 2>&1
rc=$?
flat=$(tr -d ' \r\n' <v.txt | tr 'a-f' 'A-F')
check "kesta /v on a password machine: exit code 0" [ "$rc" = 0 ]
check "kesta /v: the capture's dump masks the password bytes" grep -q '\*\* \*\* \*\* \*\* \*\* \*\* \*\*' v.txt
for secret in 2D1E2106 1E3021 "$stored"; do
  check "kesta /v: no $secret in its lines" bash -c '! grep -qF -- "$1" <<<"$2"' - "$secret" "$flat"
done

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
check "/PAP @FILE: setting written" [ "$(byte "$loc")" = "$on" ]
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
    VORNEL_RESTART_ANSWER=$answer VORNEL_RESTART_LOG=$work/restart.log "./kesta$id" "vornel$id.dat" /Update /pap 2D1E2106 >/dev/null; rc=$?
    check "restart offer answered $answer: exit code 0" [ "$rc" = 0 ]
    if [ $answer = yes ]; then want=$'MessageBoxA Information\nSeShutdownPrivilege\nExitWindowsEx 2 4'; else want="MessageBoxA Information"; fi
    check "restart offer answered $answer: calls" [ "$(cat restart.log)" = "$want" ]
  done
fi

# A data file that is a link (made the Unix way, also under Wine, whose
# Windows calls see no reparse point on it): the link stays, its target
# gets the capture and the edit.
machine ""
rm -f "vornel$id.dat"
mkdir -p shared
printf 'golden' > shared/golden.dat
ln -s shared/golden.dat "vornel$id.dat"
out=$(tarvex /cmosDiskettelessMode enable); rc=$?
check "linked data file: exit code 0" [ "$rc" = 0 ]
check "linked data file: still a link" [ -L "vornel$id.dat" ]
check "linked data file: the target holds the capture" [ "$(stat -c %s shared/golden.dat 2>/dev/null)" = 307 ]
out=$(tarvex /cmosNumLockAtBoot on /file "vornel$id.dat"); rc=$?
check "linked data file, /file: still a link" [ -L "vornel$id.dat" ]
check "linked data file, /file: the target is there" [ -f shared/golden.dat ]
rm -f "vornel$id.dat" shared/golden.dat

# An update whose write and write-back fail in the password locations:
# kesta's own code for a partly written CMOS reaches tarvex's user in
# plain words, without the restart hint.
# Writes go from 0x10 up: refuse the one of the stored form's last byte.
last=$(( $(defLine cmosSuperPassword byte) + 6 - 0x10 + 1 ))
machine "password 3A4B"$'\n'"fault refuse write-cmos $last 0"
out=$(tarvex /cmosDiskettelessMode enable /changeadminpassword 5C6D /PAP 3A4B); rc=$?
check "partly written: exit code 1" [ "$rc" = 1 ]
check "partly written: message 14" has "$out" "CMOS is left partly written; if no password opens the BIOS, clear CMOS."
check "partly written: no restart hint" bash -c "! grep -q 'Probable' <<<'$out'"
check "partly written: no completion line" bash -c "! grep -q 'completed successfully' <<<'$out'"

numloc=$(printf %02X "$(defLine cmosNumLockAtBoot byte)")
nummask=$(defLine cmosNumLockAtBoot mask)
numon=$(( $(defLine cmosNumLockAtBoot on) ))
# Two runs started together: the second waits for the first, so the one
# that says it succeeded has its setting in the machine (the other meets
# the one update per boot and says so).
for try in 1 2 3 4 5; do
  machine ""
  tarvex /cmosDiskettelessMode enable >first.out & first=$!
  tarvex /cmosNumLockAtBoot on >second.out & second=$!
  wait $first; rc1=$?
  wait $second; rc2=$?
  b1=$(byte "$loc"); b2=$(byte "$numloc")
  check "two runs at once ($try): exactly one succeeds" [ $((rc1 == 0)) -ne $((rc2 == 0)) ]
  if [ "$rc1" = 0 ]; then
    check "two runs at once ($try): the first's setting is in the machine" [ "$b1" = "$on" ]
  else
    check "two runs at once ($try): the second's setting is in the machine" bash -c "(( (0x$b2 & $nummask) == $numon ))"
  fi
  check "two runs at once ($try): the other names the refused update" \
    grep -q "The BIOS refused the update of the setup settings." "$([ "$rc1" = 0 ] && echo second.out || echo first.out)"
done
rm -f first.out second.out

# Another run holding the machine (host: a lock file held with flock).
if [ "$mode" = host ]; then
  machine ""
  flock "$VORNEL_SIM_STATE.machine-lock" sleep 3 &
  holder=$!
  sleep 0.3
  out=$(VORNEL_MACHINE_LOCK_WAIT_MS=300 tarvex /cmosDiskettelessMode enable); rc=$?
  check "machine held: tarvex exit code 1" [ "$rc" = 1 ]
  check "machine held: tarvex says so" has "$out" "Another run holds the machine (it reads or writes CMOS); nothing was read or written."
  VORNEL_MACHINE_LOCK_WAIT_MS=300 "./kesta$id" "vornel$id.dat" /Capture /Quiet >/dev/null; rc=$?
  check "machine held: kesta's code 13" [ "$rc" = 13 ]
  check "machine held: CMOS unchanged" [ "$(byte "$loc")" = "$off" ]
  wait "$holder"
fi

machine "" # later tests meet the default machine

[ "$failures" = 0 ] && echo "whole_run ($mode, $id): all passed" || echo "whole_run ($mode, $id): $failures failed"
exit $((failures != 0))
