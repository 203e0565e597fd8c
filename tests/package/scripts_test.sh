#!/bin/bash
# The scripts a configuration manager runs (scripts/*.cmd, as the package
# ships them: CR LF), under Wine's cmd in a folder laid out as the package,
# on a simulated machine with an administrator password: each guard stops
# its script with a message and a non-zero code before anything is
# touched, the main paths give the exit codes and output the docs promise,
# the password file is gone on every path, and the password shows nowhere.
#
# The remediation's /ifneeded, /installercodes, /report and /log: a tarvex
# that takes them is told by its report file (the probe below); with one
# that does not, the assertions on them are left out, and the script's run
# is checked as today's tarvex gives it (exit code 0 on a change, 1 for a
# second update in one boot).
#
#   scripts_test.sh BUILD_DIR ID   (inside the test bed; ID a simulated build)
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR ID}" && pwd) || exit 2
id=${2:?}
: "${WINEPREFIX:?run inside tests/wine/testbed.sh}"
loader=${WINELOADER:-/usr/lib/wine/wine64}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/support/checks.sh"
lacks() { ! grep -qF -- "$2" <<<"$1"; }
simctl() { "$loader" "$build/sim/simctl.exe" "$@" </dev/null 2>&1 | tr -d '\r'; }

tools=$work/tools
mkdir -p "$tools/scripts" "$work/share"
cp "$build/configurator/tarvex.exe" "$build/configurator/tarvex-query.exe" "$build/capture/kesta$id.exe" "$tools/" || exit 2
cp "$build"/package/scripts/*.cmd "$tools/scripts/" || { echo "scripts: configure the build first"; exit 2; }
def=$src/configurator/definitions/vornel$id.def
defLine() { awk -F= -v s="selection=$1" -v k="$2" '$0 == s {on = 1; next} /^selection=/ {on = 0} on && $1 == k {print $2; exit}' "$def"; }
loc=$(printf %02X "$(defLine cmosQuickBoot byte)")
mask=$(defLine cmosQuickBoot mask)
quick() { echo $(( 0x$(simctl cmos "$loc") & mask )); }
updates() { simctl dump | awk '$1 == "updates-this-boot" {print $2}'; }

pass=2D1E2106
machine() { # a fresh machine of the build with the password; the folder's files as a manager copies them
  printf 'build %s\npassword 2D 1E 21 06\n' "$id" >"$work/machine.txt"
  simctl load "$(winepath -w "$work/machine.txt" 2>/dev/null)" >/dev/null || { echo "scripts: no simulated machine"; exit 1; }
  cp "$def" "$tools/"
  printf '/cmosQuickBoot enable\r\n' >"$tools/golden$id.txt"
  # Not a killed run's capture (tarvex-query sweeps only those): no script
  # may remove it.
  printf 'notes' >"$tools/tvqkeep.dat"
}

# runScript "SET LINES" SCRIPT ARGS...: the script run by a wrapper that
# sets the variables first and prints the whole exit code (through cmd /c:
# Wine's call loses it); its output in $out, its exit code in $rc.
runScript() {
  local setup=$1 script=$2; shift 2
  { printf '@echo off\r\n'; printf '%s\r\n' "$setup"; printf 'cmd /c scripts\\%s %s\r\n' "$script" "$*"
    printf 'echo exit code %%errorlevel%%\r\n'; } >"$tools/wrapper.cmd"
  out=$(cd "$tools" && "$loader" cmd /c wrapper.cmd </dev/null 2>&1 | tr -d '\r')
  rc=$(sed -n 's/^exit code //p' <<<"$out" | tail -n1)
  out=$(grep -v '^exit code ' <<<"$out")
  rm -f "$tools/wrapper.cmd"
}
clean() { # what every path leaves: no password file, no data file, the other tvq file
  [ ! -e "$tools/pap.txt" ] && [ ! -e "$tools/vornel$id.dat" ] && [ -f "$tools/tvqkeep.dat" ]
}

machine
# Does this tarvex take the fleet switches? It writes a report for every run.
(cd "$tools" && "$loader" ./tarvex.exe /report probe.json /ifneeded /installercodes </dev/null >/dev/null 2>&1)
fleet=0
[ -f "$tools/probe.json" ] && fleet=1
rm -f "$tools/probe.json" "$tools/vornel$id.dat"
[ $fleet = 1 ] || echo "     (this tarvex takes no /report: the checks of /ifneeded, /installercodes, /report and /log are left out)"

# The guards: each stops its script before the machine or a file is
# touched. SET lines, script and arguments, exit code, message.
guards=(
  "set PAP=|detect.cmd||2|detect: PAP is not set"
  "set PAP=|remediate.cmd||1|remediate: PAP is not set"
  "set PAP=$pass|remediate.cmd|other.txt|1|remediate: no control file other.txt"
  "set PAP=$pass|detect.cmd|other.txt|2|detect: no control file other.txt"
  "set PAP=$pass|collect.cmd||1|collect: no destination"
  "set PAP=$pass|collect.cmd|$(winepath -w "$work/nowhere" 2>/dev/null)|1|collect: the destination"
  "set PAP=|collect.cmd|$(winepath -w "$work/share" 2>/dev/null)|1|collect: PAP is not set"
  "set PAP=$pass& set COMPUTERNAME=|collect.cmd|$(winepath -w "$work/share" 2>/dev/null)|1|collect: COMPUTERNAME is not set"
)
for g in "${guards[@]}"; do
  IFS='|' read -r setup script args want message <<<"$g"
  before=$(simctl dump | grep '^cmos ')
  runScript "$setup" "$script" $args
  what="$script ${args##*\\} with '${setup//$pass/CODES}'"
  check "guard: $what: exit code $want" same "exit code" "$want" "$rc"
  check "guard: $what: says so" has "$out" "$message"
  check "guard: $what: nothing touched" bash -c '[ "$1" = "$2" ] && [ "$3" = 0 ] && [ -z "$(ls "$4")" ]' - \
    "$before" "$(simctl dump | grep '^cmos ')" "$(updates)" "$work/share"
  check "guard: $what: no password file, the other tvq file kept" clean
done

# A machine of a build the folder has no definition file for: no build id
# (or, where tarvex-query still gives it, no control file of that build).
rm "$tools/vornel$id.def"
for s in detect.cmd remediate.cmd; do
  runScript "set PAP=$pass" "$s"
  check "no definition file of the machine's build: $s stops (non-zero)" [ -n "$rc" ] && [ "$rc" != 0 ]
  check "no definition file of the machine's build: $s touched nothing" bash -c '[ "$1" = 0 ] && [ "$2" = 0 ]' - "$(updates)" "$(quick)"
done
cp "$def" "$tools/"

# A password with cmd's own characters is written as text, never run.
runScript "set \"PAP=2D&echo INJECTED\"" remediate.cmd
check "a PAP with & in it: refused by tarvex (1), nothing run from it" \
  bash -c '[ "$1" = 1 ] && ! grep -qx INJECTED <<<"$2"' - "$rc" "$out"
check "a PAP with & in it: no password file left" clean

# Detection, remediation, detection again, on the machine with the password.
runScript "set PAP=$pass" detect.cmd
check "detect before: not compliant (1)" same "exit code" 1 "$rc"
check "detect before: the drift line, then Not compliant" \
  bash -c 'grep -q "^cmosQuickBoot: disable -> enable$" <<<"$1" && [ "$(tail -n1 <<<"$1")" = "Not compliant" ]' - "$out"
all=$out
check "detect before: no password file left" clean

runScript "set PAP=1E30" remediate.cmd
check "remediate with a wrong password: a failure (1), the machine unchanged" \
  bash -c '[ "$1" = 1 ] && [ "$2" = 0 ] && [ "$3" = 0 ]' - "$rc" "$(quick)" "$(updates)"
check "remediate with a wrong password: it says so" has "$out" "password"
check "remediate with a wrong password: no password file or data file left" clean

# Every tarvex run above (the refused ones too) logged a line of its own.
logged() { cat "$tools/logs/runs.jsonl" 2>/dev/null | wc -l; }
logLines=$(logged)
runScript "set PAP=$pass" remediate.cmd
all+=$out
[ $fleet = 1 ] && want=3010 || want=0
check "remediate: the change written, exit code $want" same "exit code" "$want" "$rc"
check "remediate: tarvex's output shown" has "$out" "Tarvex$id - completed successfully"
check "remediate: the setting reached the machine" same "cmosQuickBoot" $(( $(defLine cmosQuickBoot enable) )) "$(quick)"
check "remediate: no password file or data file left, the other tvq file kept" clean
if [ $fleet = 1 ]; then
  check "remediate: logs\\last-run.json says changed, restart needed" python3 -c '
import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(0 if d["outcome"] == "changed" and d["exitCode"] == 3010 and d["restartNeeded"] is True else "     " + str(d))' "$tools/logs/last-run.json"
  check "remediate: one more line in logs\\runs.jsonl" same "lines" $((logLines + 1)) "$(logged)"
fi

runScript "set PAP=$pass" detect.cmd
all+=$out
check "detect after: compliant (0), Compliant" bash -c '[ "$1" = 0 ] && [ "$2" = Compliant ]' - "$rc" "$out"

# The same remediation again in this boot.
runScript "set PAP=$pass" remediate.cmd
all+=$out
if [ $fleet = 1 ]; then
  check "remediate again: nothing to change, exit code 0, no update spent" \
    bash -c '[ "$1" = 0 ] && [ "$2" = 1 ]' - "$rc" "$(updates)"
  check "remediate again: it says so" has "$out" "The machine already has these settings; nothing was written."
  check "remediate again: one more line in logs\\runs.jsonl" same "lines" $((logLines + 2)) "$(logged)"
else
  check "remediate again in one boot: the BIOS refuses, 1" same "exit code" 1 "$rc"
fi
check "remediate again: no password file or data file left" clean

# Collection to a share: the inventory with the settings, the run's files
# when there are some, no temporary names left.
name=$("$loader" cmd /c 'echo %COMPUTERNAME%' </dev/null 2>/dev/null | tr -d '\r')
runScript "set PAP=$pass" collect.cmd "$(winepath -w "$work/share" 2>/dev/null)"
all+=$out
check "collect: exit code 0" same "exit code" 0 "$rc"
wantShare="$name.inventory.json"
[ $fleet = 1 ] && wantShare=$(printf '%s\n' "$name.inventory.json" "$name.run.json" "$name.runs.jsonl" | sort)
check "collect: the share holds the copies and nothing else" same "share" "$wantShare" "$(ls "$work/share" | sort)"
check "collect: the inventory is tarvex-query's document of this machine, settings read" python3 -c '
import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(0 if d["buildId"] == sys.argv[2] and d["settingsRead"] is True and d["selections"] else "     " + str(d)[:300])' \
  "$work/share/$name.inventory.json" "$id"
# The remediation's control file judges the machine: compliant after it,
# drifting (and collected all the same) once a setting is set back.
check "collect: the inventory is checked against golden$id.txt, compliant" python3 -c '
import json, sys; d = json.load(open(sys.argv[1])); c = d.get("check", {})
sys.exit(0 if c.get("control", "").endswith(sys.argv[2]) and c.get("compliant") is True else "     " + str(d)[:300])' \
  "$work/share/$name.inventory.json" "golden$id.txt"

runScript "set PAP=none" collect.cmd "$(winepath -w "$work/share" 2>/dev/null)"
check "collect with PAP=none on a machine with a password: the inventory without settings" python3 -c '
import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(0 if d["settingsRead"] is False and d["administratorPassword"]["installed"] is True else "     " + str(d)[:300])' \
  "$work/share/$name.inventory.json"
check "collect: no password file left, the other tvq file kept" clean
# A fresh machine, as remediate found it: drifting, collected all the same.
machine
runScript "set PAP=$pass" collect.cmd "$(winepath -w "$work/share" 2>/dev/null)"
all+=$out
check "collect on a drifting machine: exit code 0" same "exit code" 0 "$rc"
check "collect on a drifting machine: the inventory names the drift" python3 -c '
import json, sys; c = json.load(open(sys.argv[1])).get("check", {})
sys.exit(0 if c.get("compliant") is False and [x["name"] for x in c["drift"]] == ["cmosQuickBoot"] else "     " + str(c)[:300])' \
  "$work/share/$name.inventory.json"
check "collect on a drifting machine: no password file left" clean
# A control file the check refuses (made for another build): the plain
# inventory is still collected, and the script says the check failed.
printf '/forBuild ZZ\r\n/cmosQuickBoot enable\r\n' >"$tools/golden$id.txt"
runScript "set PAP=$pass" collect.cmd "$(winepath -w "$work/share" 2>/dev/null)"
all+=$out
check "collect with a refused control file: exit code 1" same "exit code" 1 "$rc"
check "collect with a refused control file: it says so" has "$out" "the inventory is copied without the check."
check "collect with a refused control file: the inventory is there, settings read, no check" python3 -c '
import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(0 if d["settingsRead"] is True and "check" not in d else "     " + str(d)[:300])' \
  "$work/share/$name.inventory.json"
check "collect with a refused control file: no password file or check document left" \
  bash -c '[ ! -e "$1/pap.txt" ] && [ ! -e "$1/logs/inventory-check.json" ]' - "$tools"

logs=$(cat "$tools"/logs/* "$work"/share/* 2>/dev/null)
check "the password is in no output, log, report or copy" lacks "$all$logs" "$pass"
# cmd's echo is no program: the value goes into the file and onto no
# command line. Nothing else in the scripts expands it.
check "the password's value is expanded only to test for none and to write pap.txt" same "uses" \
  "$(printf '%s\n' '>>pap.txt echo !PAP!' 'if /i not "!PAP!"=="none" (')" \
  "$(grep -hiE '%PAP%|!PAP!' "$src"/scripts/*.cmd | sed 's/^ *//' | sort -u)"

simctl load default >/dev/null
[ "$failures" = 0 ] && echo "scripts: all passed" || echo "scripts: $failures failed"
exit $((failures != 0))
