#!/bin/bash
# The deploy scripts of docs/admin-guide.md, taken from the page as printed
# there and run under Wine's cmd in the folder the guide names (the
# single-build one, then the two-build one with its guards), on a
# simulated machine with an administrator password: it must run as
# written, pass tarvex's exit code on, and show the password nowhere: not in
# its own output or the log it writes, not on a command line (only cmd's
# own echo writes it, into the password file the script deletes after).
# (Wine's cmd shows what the script prints, and its icacls changes no ACL;
# that Windows' own cmd behaves the same is assumed.)
#
#   admin_guide_script.sh BUILD_DIR   (inside the test bed)
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 2
: "${WINEPREFIX:?run inside tests/wine/testbed.sh}"
loader=${WINELOADER:-/usr/lib/wine/wine64}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
folder=$WINEPREFIX/drive_c/ProgramData/Vornel
trap 'rm -rf "$work" "$folder"' EXIT

. "$src/tests/support/checks.sh"
lacks() { ! grep -qF -- "$2" <<<"$1"; }
simctl() { "$loader" "$build/sim/simctl.exe" "$@" </dev/null 2>&1 | tr -d '\r'; }

# The first indented block after the "3. Deploy." step, as a .cmd file
# with the line ends Windows gives it.
python3 - "$src/docs/admin-guide.md" "$work/deploy.cmd" <<'PY' || { echo "admin guide: no deploy script found"; exit 1; }
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("**3. Deploy.**"))
block = []
for line in lines[start + 1:]:
    if line.startswith("    "):
        block.append(line[4:])
    elif block:
        break
if not block:
    sys.exit(1)
open(sys.argv[2], "w", newline="\r\n").write("\n".join(block) + "\n")
PY
echo "     the script as the guide prints it:"
sed 's/^/       /' "$work/deploy.cmd" | tr -d '\r'

# The folder as the guide's step 3 ships it, without a logs folder.
rm -rf "$folder" && mkdir -p "$folder" || exit 1
cp "$build/configurator/tarvex.exe" "$build/capture/kesta7Q.exe" "$folder/" || exit 1
cp "$src/configurator/definitions/vornel7Q.def" "$folder/"
printf '/cmosNumLockAtBoot on\r\n/cmosQuickBoot enable\r\n' >"$folder/golden.txt"
# What a killed tarvex-query leaves behind.
printf 'capture' >"$folder/tvq0badf00d.dat"

pass=2D1E2106
printf 'password 2D 1E 21 06\n' >"$work/machine.txt"
simctl load "$(winepath -w "$work/machine.txt" 2>/dev/null)" >/dev/null ||
  { echo "admin guide: the simulated machine is not there"; exit 1; }
runScript() { # -> the script's output in $out, its exit code in $rc
  out=$(PAP=$pass "$loader" cmd /c "$(winepath -w "$work/deploy.cmd" 2>/dev/null)" </dev/null 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
}

runScript
log=$(tr -d '\r' <"$folder/logs/tarvex.log" 2>/dev/null)
check "deploy script: exit code 0" [ "$rc" = 0 ]
check "deploy script: made its logs folder and wrote the log" has "$log" "Tarvex7Q - completed successfully"
check "deploy script: prints nothing of its own" [ -z "$out" ]
check "deploy script: the password in neither output nor log" lacks "$out$log" "$pass"
check "deploy script: the settings reached the machine (CMOS 0x83)" [ "$(simctl cmos 83)" = 03 ]
check "deploy script: vornel7Q.dat deleted" [ ! -e "$folder/vornel7Q.dat" ]
check "deploy script: its password file deleted" [ ! -e "$folder/pap.txt" ]
check "deploy script: no program is started with the password on its command line" \
  lacks "$(grep -iv '^>>pap.txt echo ' "$work/deploy.cmd")" "%PAP%"
# Not the script's to delete: it may be the capture a running tarvex-query
# reads; tarvex-query's next capture removes a dead run's.
check "deploy script: a tarvex-query capture left alone" [ -e "$folder/tvq0badf00d.dat" ]
check "deploy script: tools and golden.txt kept" [ -f "$folder/tarvex.exe" ] && [ -f "$folder/golden.txt" ]

# A second run in the same boot: the BIOS refuses, the script says 1.
runScript
log=$(tr -d '\r' <"$folder/logs/tarvex.log" 2>/dev/null)
check "deploy script again in one boot: tarvex's 1 passed on" [ "$rc" = 1 ]
check "deploy script again: the log says to reboot" has "$log" "reboot to run again"
check "deploy script again: the password in neither output nor log" lacks "$out$log" "$pass"
[ -n "$out" ] && echo "     output: $out"

# The two-build script ("Deploy with the machine's own listing"), as
# printed: the machine's build picks its listing, and with no password or
# no build id it stops before anything is touched.
python3 - "$src/docs/admin-guide.md" "$work/deploy2.cmd" <<'PY' || { echo "admin guide: no two-build script found"; exit 1; }
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("**3. Deploy with the machine's own listing.**"))
block = []
for line in lines[start + 1:]:
    if line.startswith("    "):
        block.append(line[4:])
    elif block:
        break
open(sys.argv[2], "w", newline="\r\n").write("\n".join(block) + "\n")
PY
cp "$build/configurator/tarvex-query.exe" "$folder/" || exit 1
for b in 7Q 8R; do
  [ -f "$build/capture/kesta$b.exe" ] && cp "$build/capture/kesta$b.exe" "$src/configurator/definitions/vornel$b.def" "$folder/"
done
printf '/cmosQuickBoot enable\r\n' >"$folder/golden7Q.txt"
printf '/cmosQuickBoot enable\r\n' >"$folder/golden8R.txt"
runTwo() { # [PAP value] -> $out, $rc
  out=$(env ${1:+PAP=$1} "$loader" cmd /c "$(winepath -w "$work/deploy2.cmd" 2>/dev/null)" </dev/null 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
}
updates() { simctl dump | awk '$1 == "updates-this-boot" {print $2}'; }
for b in 7Q 8R; do
  [ -f "$folder/kesta$b.exe" ] || continue
  printf 'build %s\npassword 2D 1E 21 06\n' "$b" >"$work/machine.txt"
  simctl load "$(winepath -w "$work/machine.txt" 2>/dev/null)" >/dev/null
  runTwo
  check "two-build script, $b machine, PAP unset: stops with 1 and says so, nothing written" \
    bash -c '[ "$1" = 1 ] && grep -q "PAP is not set" <<<"$2" && [ "$3" = 0 ] && [ ! -e "$4" ]' - "$rc" "$out" "$(updates)" "$folder/pap.txt"
  runTwo "$pass"
  log=$(tr -d '\r' <"$folder/logs/tarvex.log" 2>/dev/null)
  check "two-build script, $b machine: exit code 0 with golden$b.txt" bash -c '[ "$1" = 0 ] && grep -q "Tarvex$2 - completed successfully" <<<"$3"' - "$rc" "$b" "$log"
  check "two-build script, $b machine: no password file or data file left" [ ! -e "$folder/pap.txt" ] && [ ! -e "$folder/vornel$b.dat" ]
done
# No definition file of the machine's build (tarvex-query still gives the
# build id): nothing touched.
rm -f "$folder/vornel8R.def"
printf 'build 8R\npassword 2D 1E 21 06\n' >"$work/machine.txt"
simctl load "$(winepath -w "$work/machine.txt" 2>/dev/null)" >/dev/null
runTwo "$pass"
check "two-build script, no definition file of the build: stops with 1 and says so, nothing written" \
  bash -c '[ "$1" = 1 ] && grep -q "No vornel8R.def for this machine" <<<"$2" && [ "$3" = 0 ] && [ ! -e "$4" ]' - "$rc" "$out" "$(updates)" "$folder/pap.txt"

simctl load default >/dev/null # later tests meet the default machine
[ "$failures" = 0 ] && echo "admin guide script: all passed" || echo "admin guide script: $failures failed"
exit $((failures != 0))
