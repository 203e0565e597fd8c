#!/bin/bash
# tarvex as a configuration manager runs it, with the real kesta on the
# simulated machine of one build: /ifneeded writes nothing when the machine
# already has the settings (the boot's update unspent), /installercodes
# gives 3010 and 1618 (whole codes: under Wine read through cmd's
# %errorlevel%), /report and /log give a document for every run, each valid
# under docs/tarvex-run.schema.json and none holding a password.
#
#   fleet_run.sh host BUILD_DIR ID   native build; a state file of its own
#   fleet_run.sh wine BUILD_DIR ID   win64 build, inside the Wine test bed
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
[ -n "$kesta" ] && [ -f "$build/configurator/tarvex$exe" ] || { echo "fleet_run: build tarvex and kesta first" >&2; exit 2; }
cp "$build/configurator/tarvex$exe" "$kesta" "$def" "$work/"
cd "$work"
. "$root/tests/support/checks.sh"

# tarvex ARGS...: its output (both streams) in $out, its standard error in
# $err, its whole exit code in $rc.
tarvex() {
  if [ "$mode" = wine ]; then
    printf '@tarvex.exe %s 2>err.txt\r\n@echo exit code %%errorlevel%%\r\n' "$*" >run.cmd
    out=$("$loader" cmd /c run.cmd </dev/null 2>/dev/null | tr -d '\r')
    rc=$(sed -n 's/^exit code //p' <<<"$out" | tail -n1)
    out=$(grep -v '^exit code ' <<<"$out")
  else
    out=$(./tarvex "$@" </dev/null 2>err.txt); rc=$?
  fi
  err=$(tr -d '\r' <err.txt)
}
machine() { simctl load - <<<"$machine"$'\n'"$1" >/dev/null; }
field() { simctl dump | tr -d '\r' | awk -v f="$1" '$1 == f {print $2}'; }
counters() { echo "$(field updates-this-boot) $(field cmos-writes)"; }
doc() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$@"; }
docs=0
keep() { docs=$((docs + 1)); cp r.json "doc$docs.json"; }
# The installer codes as the run's status shows them: whole through cmd,
# their low 8 bits as a host status.
if [ "$mode" = wine ]; then c3010=3010 c1618=1618; else c3010=194 c1618=82; fi
# CMOS bytes LOC.. as one hex word, for looking for a stored form.
hexAt() {
  simctl dump | tr -d '\r' | awk -v a=$(( $1 )) -v n="$2" '
    function hex(s,  i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
    $1 == "cmos" { base = hex(substr($2, 1, 3)); for (i = 3; i <= NF; i++) if (base + i - 3 >= a && base + i - 3 < a + n) printf "%s", $i }'
}

wanted=$(sed -n 's|^/cmosDiskettelessMode ||p' <<<"$default_listing")
[ "$wanted" = enable ] && other=disable || other=enable
printf '/cmosDiskettelessMode %s\r\n' "$other" >golden.txt

# ---------------------------------------------------------------- /ifneeded
machine ""
tarvex golden.txt /ifneeded /installercodes /report r.json /log runs.jsonl; keep
check "first run: changed, exit code 3010" same "exit code" "$c3010" "$rc"
check "first run: completion line last" same "Tarvex$id - completed successfully" "$(tail -n1 <<<"$out")"
check "first run: one update" same "updates" 1 "$(field updates-this-boot)"
written=$(counters)
tarvex golden.txt /ifneeded /installercodes /report r.json /log runs.jsonl; keep
check "second run in the boot: exit code 0" same "exit code" 0 "$rc"
check "second run: says so, then the completion line" same \
  "The machine already has these settings; nothing was written.
Tarvex$id - completed successfully" "$(grep -v '^Tarvex BIOS' <<<"$out" | grep -v '^$')"
check "second run: no update spent, no CMOS location written" same "updates, writes" "$written" "$(counters)"
check "second run: its document says unchanged, no restart" same "document" "('unchanged', 0, False, [])" \
  "$(doc r.json 'd["outcome"], d["exitCode"], d["restartNeeded"], d["changes"]')"
# The common fleet case costs one kesta, the capture: with /v each kesta
# lists its arguments, so each start shows as its argv[0] line.
tarvex golden.txt /ifneeded /v
check "verbose, nothing to change: exit code 0" same "exit code" 0 "$rc"
check "verbose, nothing to change: kesta started once, to capture, never to update" same "kesta runs" \
  "1 /Capture" "$(grep -c '^argv\[0\] kesta' <<<"$out") $(grep -o '^argv\[[0-9a-f]*\] /\(Capture\|Update\)$' <<<"$out" | sed 's/.* //' | tr '\n' ' ' | sed 's/ $//')"
check "verbose, nothing to change: no update spent, no CMOS location written" same "updates, writes" "$written" "$(counters)"
printf '/cmosDiskettelessMode %s\r\n' "$wanted" >back.txt
tarvex back.txt /ifneeded /report r.json /log runs.jsonl; keep
check "a change after the first update: refused by the BIOS, exit code 1" same "exit code" 1 "$rc"
check "its document: reboot-first, kesta's 12" same "document" "('reboot-first', 12, [])" \
  "$(doc r.json 'd["outcome"], d["kestaCode"], d["changes"]')"
simctl restart >/dev/null
# Check values that do not match are a change: the update sets them right.
machine "checks keep"$'\n'"cmos 2F 77"
tarvex golden.txt /ifneeded /report r.json
check "settings as wanted but the PC/AT checksum wrong: updated (exit code 0)" same "exit code" 0 "$rc"
check "the update set the checksum right" same "checksum" ok "$(field checksum)"
check "its document says changed" same "outcome" changed "$(doc r.json 'd["outcome"]')"

# File only: a data file that would come out the same is not rewritten.
machine ""
if [ "$mode" = wine ]; then "$loader" "./$(basename "$kesta")" cap.dat /Capture /Quiet; else "./$(basename "$kesta")" cap.dat /Capture /Quiet; fi >/dev/null 2>&1
cp "$root/configurator/definitions/vornel7Q-extended.def" vornel7X.def
{
  cat cap.dat
  printf 'LEAD1-->0010\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x0000000000<--TRL1.'
  printf 'LEAD2-->0010.............7X.00000000<--TRL2.'
} >ext.dat
tarvex /cmosQuickBoot enable /file ext.dat /ifneeded /report r.json; keep
check "/file: the edit saved, exit code 0 (no 3010 without the machine)" same "exit code" 0 "$rc"
saved=$(sha256sum ext.dat)
touch -d '2001-01-01' ext.dat
tarvex /cmosQuickBoot enable /file ext.dat /ifneeded /installercodes /report r.json; keep
check "/file again with /ifneeded: exit code 0, not rewritten" bash -c '[ "$1" = 0 ] && [ "$(stat -c %Y ext.dat)" = "$(date -d 2001-01-01 +%s)" ]' - "$rc"
check "/file again: says so" has "$out" "The CMOS file ext.dat already has these settings; it was not rewritten."
check "/file again: the document, file mode, unchanged" same "document" "('file', 'ext.dat', 'unchanged')" \
  "$(doc r.json 'd["run"]["mode"], d["run"]["dataFile"], d["outcome"]')"
check "/file again: the bytes as they were" same "$saved" "$(sha256sum ext.dat)"

# ---------------------------------------------------------------- documents of every ending
machine ""
tarvex /cmosDiskettelessMode "$other" /cmosDiskettelessMode "$wanted" /report r.json; keep
check "two commands that undo each other: the update runs, nothing changed (exit code 0)" same "exit code" 0 "$rc"
check "its document: unchanged, no changes listed" same "document" "('unchanged', [])" "$(doc r.json 'd["outcome"], d["changes"]')"
simctl restart >/dev/null
tarvex /cmosDiskettelessMode maybe /report r.json; keep
check "a word the selection lacks: exit code 1, refused" same "refused" "1 refused" "$rc $(doc r.json 'd["outcome"]')"
printf '/forBuild ZZ\r\n/cmosDiskettelessMode %s\r\n' "$other" >otherbuild.txt
tarvex otherbuild.txt /report r.json; keep
check "another build's listing: refused, the build it names" same "refused" "1 ('refused', 'ZZ', False)" \
  "$rc $(doc r.json 'd["outcome"], d["run"]["forBuild"], d["machine"]["buildId"] == "ZZ"')"
machine "password 2D1E2106"
secrets=$(hexAt "$(defLine cmosSuperPassword byte)" 7)
printf '1E30\r\n' >wrong.txt
tarvex golden.txt /PAP @wrong.txt /report r.json /log runs.jsonl; keep
check "a wrong password: exit code 1, outcome password, kesta's 9" same "password" "1 ('password', 9)" \
  "$rc $(doc r.json 'd["outcome"], d["kestaCode"]')"
printf '2D1E2106\r\n' >pap.txt
tarvex golden.txt /PAP @pap.txt /installercodes /report r.json /log runs.jsonl; keep
check "the right password: changed, 3010" same "changed" "$c3010 changed" "$rc $(doc r.json 'd["outcome"]')"
check "the document names the control file by its bytes' SHA-256" same "control" \
  "$(sha256sum golden.txt | cut -c1-64)" "$(doc r.json 'd["run"]["control"]["sha256"]')"
check "the document lists the change, before and after" same "changes" \
  "[{'selection': 'cmosDiskettelessMode', 'before': '$wanted', 'after': '$other'}]" "$(doc r.json 'd["changes"]')"
check "the machine as SMBIOS gives it" same "machine" \
  "('$id', '$product', '$serial', '$uuid')" "$(doc r.json 'd["machine"]["buildId"], d["machine"]["productName"], d["machine"]["serialNumber"], d["machine"]["uuid"]')"
simctl restart >/dev/null
tarvex /cmosDiskettelessMode "$wanted" /newpap 1E30 /PAP 2D1E2106 /report r.json /log runs.jsonl; keep
check "a new password set: changed, listed as set only" same "password" "0 [{'selection': 'cmosSuperPassword', 'passwordSet': True}]" \
  "$rc $(doc r.json '[c for c in d["changes"] if "assword" in c["selection"]]')"
check "the command line's password masked" has "$(doc r.json 'd["run"]["commandLine"]')" "/PAP ********"
secrets+=" $(hexAt "$(defLine cmosSuperPassword byte)" 7)"
if [ "$mode" = host ]; then
  machine ""
  flock "$VORNEL_SIM_STATE.machine-lock" sleep 3 &
  holder=$!
  sleep 0.3
  VORNEL_MACHINE_LOCK_WAIT_MS=300 tarvex golden.txt /installercodes /report r.json /log runs.jsonl; keep
  wait "$holder"
  check "another run holding the machine: busy, 1618" same "busy" "$c1618 busy" "$rc $(doc r.json 'd["outcome"]')"
  machine "fault no-device"
  tarvex golden.txt /installercodes /report r.json /log runs.jsonl; keep
  check "no driver: exit code 9, no-driver, no machine" same "no-driver" "9 ('no-driver', False)" \
    "$rc $(doc r.json 'd["outcome"], "machine" in d')"
fi
# Placeholder identities are none; another machine's is its own.
machine $'serial To Be Filled By O.E.M.\nuuid 00000000000000000000000000000000\nproduct '
tarvex /cmosDiskettelessMode maybe /report r.json; keep
check "a placeholder serial, an all-zero UUID, no product: absent" same "machine" "['buildId', 'biosVersion', 'manufacturer']" \
  "$(doc r.json 'list(d["machine"])')"

# A document that cannot be written: said, and the success is not one.
machine ""
tarvex golden.txt /ifneeded /report nowhere/r.json
check "a report that cannot be written: exit code 1" same "exit code" 1 "$rc"
check "a report that cannot be written: said on standard error" has "$err" "The run's report nowhere/r.json could not be written:"
mkdir -p afolder
tarvex golden.txt /ifneeded /log afolder
check "a log that cannot be appended to: exit code 1, said" bash -c '[ "$1" = 1 ] && grep -q "The run'"'"'s log afolder could not be appended to:" <<<"$2"' - "$rc" "$err"
tarvex golden.txt /report
check "/report without a file: exit code 1, said" bash -c '[ "$1" = 1 ] && grep -q "^/report must be followed by the name of a file; nothing is changed.$" <<<"$2"' - "$rc" "$out"

lines=$(wc -l <runs.jsonl)
check "the log: one line per run that named it" same "lines" 8 "$([ "$mode" = host ] && echo "$lines" || echo $((lines + 2)))"
python3 - runs.jsonl <<'EOF' >split.txt
import json, sys
for n, line in enumerate(open(sys.argv[1]), 1):
    with open("line%d.json" % n, "w") as f:
        json.dump(json.loads(line), f)
EOF
check "$docs documents and every log line valid under the schema" \
  python3 "$root/tests/configurator/validate_json.py" "$root/docs/tarvex-run.schema.json" doc*.json line*.json
nopassword() {
  local all
  all=$(cat doc*.json runs.jsonl | tr -d ' \n' | tr 'a-f' 'A-F')
  for s in 2D1E2106 1E30 $secrets; do
    if grep -qF -- "$s" <<<"$all"; then echo "     a document holds $s"; return 1; fi
  done
}
check "no document holds a password's codes or stored form" nopassword

simctl load default >/dev/null # later tests meet the default machine
[ "$failures" = 0 ] && echo "fleet_run ($mode, $id): all passed" || echo "fleet_run ($mode, $id): $failures failed"
exit $((failures != 0))
