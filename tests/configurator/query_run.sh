#!/bin/bash
# tarvex-query on the simulated machine with the real kesta and tarvex:
# the listing, a golden machine cloned, /check, /json, the password gate,
# no secret in any output, and /file on a capture and an extended file; on
# a machine of one BIOS build, whose expected listing and drift
# tests/support/sim_builds.sh gives.
#
#   query_run.sh host BUILD_DIR ID   native build; a state file of its own
#   query_run.sh wine BUILD_DIR ID   win64 build, inside the Wine test bed
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
for f in "$kesta" "$build/configurator/tarvex$exe" "$build/configurator/tarvex-query$exe"; do
  [ -f "$f" ] || { echo "query_run: build tarvex, tarvex-query and kesta first" >&2; exit 2; }
done
cp "$build/configurator/tarvex$exe" "$build/configurator/tarvex-query$exe" "$kesta" \
   "$def" "$work/"
cd "$work"

run() { # program args...: stdout to $out, stderr to $err, code to $rc
  local p=$1; shift
  if [ "$mode" = wine ]; then "$loader" "./$p.exe" "$@"; else "./$p" "$@"; fi </dev/null >"$work/o.txt" 2>"$work/e.txt"
  rc=$?
  out=$(tr -d '\r' <"$work/o.txt")
  err=$(tr -d '\r' <"$work/e.txt")
  all+="$out"$'\n'"$err"$'\n'
}
# Every JSON document a run prints is kept and validated against the
# schema at the end. A listing begins with two comment lines, what it was
# made of and when: each is held to its form (headerFaults) and taken off
# $out, which keeps the /forBuild line after them; $listing keeps it all.
jsonDocs=0
listings=0
headerFaults=
query() {
  run tarvex-query "$@"
  local a
  for a in "$@"; do
    if [ "${a,,}" = /json ] && [ -s "$work/o.txt" ]; then
      jsonDocs=$((jsonDocs + 1))
      tr -d '\r' <"$work/o.txt" >"$work/doc$jsonDocs.json"
    fi
  done
  listing=$out
  if [ "${out:0:2}" = "# " ]; then
    listings=$((listings + 1))
    local first second
    first=$(sed -n 1p <<<"$out")
    second=$(sed -n 2p <<<"$out")
    [[ $first =~ ^"# tarvex-query "[0-9.]+" listing of "[!-~].*$ ]] || headerFaults+="$first"$'\n'
    [[ $second =~ ^"# made "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] || headerFaults+="$second"$'\n'
    out=$(sed 1,2d <<<"$out")
  fi
}
queryToFull() { # args...: tarvex-query's standard output to a full disk
  if [ "$mode" = wine ]; then "$loader" ./tarvex-query.exe "$@"; else ./tarvex-query "$@"; fi </dev/null >/dev/full 2>"$work/e.txt"
  rc=$?
  err=$(tr -d '\r' <"$work/e.txt")
}
utf16() { printf '\xff\xfe'; sed 's/$/\r/' "$1" | iconv -f ASCII -t UTF-16LE; } # as PowerShell's > saves it
tarvex() { run tarvex "$@"; }
machine() { simctl load - <<<"$machine"$'\n'"$1" >/dev/null; }
dumpField() { simctl dump | tr -d '\r' | awk -v f="$1" '$1 == f {print $2}'; }

. "$root/tests/support/checks.sh"
noTemporaryFiles() { ! ls tvq*.dat >/dev/null 2>&1; }
lacks() { ! has "$@"; }
all=

# ---------------------------------------------------------------- listing
# A listing names the build it was made on, after its comment lines.
default_listing="/forBuild $id"$'\n'"$default_listing"
machine ""
printf 'not ours\n' >"vornel$id.dat"
query
check "default machine: exit code 0" [ "$rc" = 0 ]
check "default machine: the listing" same "$out" "$default_listing"
first=$(sed -n 1p <<<"$listing")
check "default machine: the listing's first line names the BIOS version" \
  same "${first#* listing of }" "$(dumpField bios-version)"
check "default machine: nothing on standard error" same "$err" ""
check "default machine: no update, no CMOS write" same "$(dumpField updates-this-boot) $(dumpField cmos-writes)" "0 0"
check "default machine: the capture file is gone" noTemporaryFiles
check "default machine: tarvex's data file untouched" same "$(cat "vornel$id.dat")" "not ours"
rm -f "vornel$id.dat"

tarvex /cmosDiskettelessMode enable /PrimaryBootSequence cdrom harddisk
check "tarvex change: exit code 0" [ "$rc" = 0 ]
query
changed=${default_listing/\/cmosDiskettelessMode disable/\/cmosDiskettelessMode enable}
changed=${changed/\/PrimaryBootSequence $primary_default/\/PrimaryBootSequence $primary_changed}
check "after a tarvex change: exit code 0" [ "$rc" = 0 ]
check "after a tarvex change: the changed settings listed" same "$out" "$changed"
golden=$out
printf '%s\n' "$golden" >golden.txt
printf '%s\n' "$listing" >golden-commented.txt

# ---------------------------------------------------------------- /check
query /check golden.txt
check "/check on the machine it came from: exit code 0" [ "$rc" = 0 ]
check "/check on the machine it came from: no drift lines" same "$out" ""
query /check golden-commented.txt
check "/check of the listing with its comment lines: exit code 0" [ "$rc" = 0 ]
check "/check of the listing with its comment lines: nothing said" same "$out$err" ""
utf16 golden.txt >golden16.txt
query /check golden16.txt
check "/check of a UTF-16 listing on the machine it came from: exit code 0" [ "$rc" = 0 ]

# Control files that give nothing to change are refused, not compliant.
: >empty.txt
printf 'on\r\nab\r\n' >short.txt
printf '/PAP 2D1E2106\n' >onlypap.txt
[ "$mode" = wine ] && nul=NUL || nul=/dev/null
for f in empty.txt short.txt onlypap.txt "$nul"; do
  query /check "$f"
  check "/check $f: exit code 1" [ "$rc" = 1 ]
  check "/check $f: nothing to change" same "$err" "The control file $f holds no command: there is nothing to change."
done
updates=$(dumpField updates-this-boot)
tarvex empty.txt
check "tarvex on an empty control file: exit code 1" [ "$rc" = 1 ]
check "tarvex on an empty control file: nothing to change" has "$out" "The control file empty.txt holds no command: there is nothing to change."
check "tarvex on an empty control file: no update" same "$(dumpField updates-this-boot)" "$updates"

# Standard output that cannot be written is a failure, not an answer.
for args in "" "/json" "/json /check golden16.txt"; do
  queryToFull $args
  check "tarvex-query $args to a full disk: exit code 1" [ "$rc" = 1 ]
  check "tarvex-query $args to a full disk: said on standard error" has "$err" "tarvex-query: standard output could not be written:"
done

# Machine B: the default one with other settings in the listed bits.
simctl restart >/dev/null
machine "$machine_b"
query /check golden.txt
check "/check before the deployment: exit code 2" [ "$rc" = 2 ]
check "/check before the deployment: the drift" same "$out" "$machine_b_drift"
query /check golden16.txt
check "/check of the UTF-16 listing before the deployment: exit code 2" [ "$rc" = 2 ]
check "/check of the UTF-16 listing before the deployment: the drift" same "$out" "$machine_b_drift"
tarvex golden-commented.txt
check "golden listing replayed with tarvex: exit code 0" [ "$rc" = 0 ]
query
check "golden clone: machine B lists what machine A listed" same "$out" "$golden"
query /check golden.txt
check "/check after the deployment: exit code 0" [ "$rc" = 0 ]
check "/check after the deployment: no drift lines" same "$out" ""

{ echo /newpap 2D1E2106; grep '^/cmosNumLockAtBoot ' golden.txt; } >withpassword.txt
query /check withpassword.txt
check "/check with a password command: exit code 0" [ "$rc" = 0 ]
check "/check with a password command: passed over, said once" has "$err" "1 password command(s) of withpassword.txt passed over: not compared."
printf '/cmosNumLockAtBoot maybe\n' >refused.txt
query /check refused.txt
check "/check with a word the definition refuses: exit code 1" [ "$rc" = 1 ]
check "/check with a word the definition refuses: its message" has "$err" "That setting is not one of the selection's settings."
query /check missing.txt
check "/check with a missing control file: exit code 1" [ "$rc" = 1 ]
check "/check with a missing control file: tarvex's message" has "$err" "Control file failed to open."

# ---------------------------------------------------------------- /json
json_field() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' o.txt "$1"; }
query /json
check "/json: exit code 0" [ "$rc" = 0 ]
check "/json: build id and BIOS ID" same "$(json_field 'd["buildId"], d["biosId"], d["source"]')" "('$id', '$(dumpField bios-version | cut -c1-9)', 'machine')"
check "/json: no administrator password" same "$(json_field 'd["administratorPassword"]')" "{'installed': False}"
check "/json: a plain selection" same "$(json_field '[s for s in d["selections"] if s["name"] == "cmosNumLockAtBoot"][0]')" \
  "$json_plain"
check "/json: a boot sequence" same "$(json_field '" ".join([s for s in d["selections"] if s["name"] == "PrimaryBootSequence"][0]["setting"])')" \
  "$primary_changed"
check "/json: every listed selection, no password one" same "$(json_field 'len(d["selections"]), [s["name"] for s in d["selections"] if "assword" in s["name"]]')" "($listed, [])"
check "/json: the diskette pair's word for both" \
  same "$(json_field '[s["setting"] for s in d["selections"] if s["name"] in ("cmosfddtype", "cmosEquipment")]')" \
  "['1.44M', '1.44M']"
quick=$(sed -n 's|^/cmosQuickBoot ||p' golden.txt)
[ "$quick" = enable ] && other=disable || other=enable
printf '/cmosQuickBoot %s\n' "$other" >quick.txt
query /json /check quick.txt
check "/json /check: exit code 2" [ "$rc" = 2 ]
check "/json /check: the drift" same "$(json_field 'd["check"]["compliant"], d["check"]["drift"]')" \
  "(False, [{'name': 'cmosQuickBoot', 'current': '$quick', 'wanted': '$other'}])"
check "/json /check: the control file named by its bytes' SHA-256" same "$(json_field 'd["check"]["controlSha256"]')" \
  "$(sha256sum quick.txt | cut -c1-64)"
check "/json: the time, the host name and the machine as SMBIOS gives it" \
  same "$(json_field 'len(d["time"]), bool(d["hostName"]), d["machine"]')" \
  "(20, True, {'buildId': '$id', 'biosVersion': '$(dumpField bios-version)', 'manufacturer': 'Vornel', 'productName': '$product', 'serialNumber': '$serial', 'uuid': '$uuid'})"
printf '/forBuild %s\n/PrimaryBootSequence network\n' "$id" >boot.txt
query /json /check boot.txt
check "/json /check: a boot sequence's drift as lists of words, as in selections" \
  same "$(json_field '[(x["current"], x["wanted"]) for x in d["check"]["drift"]]')" \
  "$(python3 -c 'import sys; w = sys.argv[1].split(); print([(w, ["network"] + w[1:])])' "$primary_changed")"
check "/json /check: the build the control file names" same "$(json_field 'd["check"]["forBuild"]')" "$id"

# A short sequence listed whole: replayed on a machine with a longer one it
# sets every entry, and /check sees the entries after its devices.
simctl restart >/dev/null
machine $'boot 00 03 02 00 00'
query
check "short boot sequence: listed with its empty entries" has "$out" "/PrimaryBootSequence harddisk cdrom none none none none none none"
printf '%s\n' "$out" >short.txt
simctl restart >/dev/null
machine $'boot 00 03 02 03 04'
query /check short.txt
check "short boot sequence, /check on a longer one: exit code 2" [ "$rc" = 2 ]
check "short boot sequence, /check on a longer one: the drift" same "$out" \
  "PrimaryBootSequence: harddisk cdrom harddisk network none none none none -> harddisk cdrom none none none none none none"
tarvex short.txt
query
check "short boot sequence replayed: the same listing" same "$out" "$(cat short.txt)"
# An entry without a word: the listing stops before it and says so.
simctl restart >/dev/null
machine $'boot 00 03 02 0C 04'
query
check "an entry without a word: the devices before it" same "$(grep '^/PrimaryBootSequence ' <<<"$out")" \
  "/PrimaryBootSequence harddisk cdrom"
check "an entry without a word: what the listing cannot carry" same "$err" \
  "PrimaryBootSequence: entries 3 to 8 are not listed, since entry 3 (0x0c) has no word; a replay leaves them as they are"

# ---------------------------------------------------------------- check values
printf '%s\n' "$default_listing" >default.txt
# 0x2F is the checksum's low byte; 0x40 lies under the NVRAM CRC on every
# simulated build and under no selection; 0x98-0x99 is the check word tarvex
# keeps over 0x80-0x97.
for case in "cmos 2F 77|PC/AT checksum|The machine's PC/AT checksum does not match its bytes.|False, True" \
            "cmos 40 77|NVRAM CRC|The machine's NVRAM CRC does not match the fields it covers.|True, False" \
            "cmos 98 00 00|configurator check word|The machine's configurator check word does not match its bytes.|True, True"; do
  IFS='|' read -r lines name complaint verdicts <<<"$case"
  machine "checks keep"$'\n'"$lines"
  query /check default.txt
  check "$name wrong: /check exit code 2" [ "$rc" = 2 ]
  check "$name wrong: its drift line" same "$out" "$name: does not match -> matches"
  query
  check "$name wrong: the listing as ever" same "$out" "$default_listing"
  check "$name wrong: said on standard error" same "$err" "$complaint"
  query /json /check default.txt
  check "$name wrong: both verdicts in the JSON" same "$(json_field 'd["cmosChecksumMatches"], d["nvramCrcMatches"], d["check"]["compliant"]')" "($verdicts, False)"
done
machine ""
query /json
check "/json on a sound machine: both check values match" same "$(json_field 'd["cmosChecksumMatches"], d["nvramCrcMatches"]')" "(True, True)"

# ---------------------------------------------------------------- own texts
query /v
check "/v: standard output is the listing alone" same "$out" "$default_listing"
# A capture left behind by a run that ended is removed; one whose run
# still goes on is not, and nor is anything of that name but a file.
printf 'stale\n' >tvqfffffff0.dat
mkdir tvqfffffff1.dat
[ "$mode" = host ] && live=$(printf 'tvq%08x.dat' $$) && printf 'live\n' >"$live"
query
check "a stale capture: removed by the next run" [ ! -e tvqfffffff0.dat ]
check "an empty folder of a capture's name: kept" [ -d tvqfffffff1.dat ]
rmdir tvqfffffff1.dat
if [ "$mode" = host ]; then
  check "a live run's capture: kept" [ -e "$live" ]
  rm -f "$live"
  # A key-wait item in the BIOS's list, and a console to wait on.
  machine "nvram 18 300 2"
  sleep 30 | timeout 15 script -qfec "./tarvex-query /v" /dev/null >keywait.txt 2>&1
  check "/v on a console: no key is waited for" [ "$?" = 0 ]
  check "/v on a console: no key prompt" lacks "$(cat keywait.txt)" "about to process crc string"
  machine ""
fi
printf '/newpap 2D00\n' >badpassword.txt
query /check badpassword.txt
check "a refused new password: exit code 1" [ "$rc" = 1 ]
check "a refused new password: the refusal, without a word of changes" same "$err" \
  "The password of /newpap is refused: it must be pairs of hexadecimal digits, one pair per scan code, none of them 00 or FF."$'\n'"  (line 1 of badpassword.txt)"
if [ "$id" = 7Q ]; then
  # An EEPROM selection on a machine read: the capture has no EEPROM block.
  cp "vornel$id.def" plain.def
  cp "$root/configurator/definitions/vornel7Q-extended.def" "vornel$id.def"
  printf '/cmosWakeOnLan enable\n' >eeprom.txt
  query /check eeprom.txt
  check "an EEPROM selection on a machine read: exit code 1" [ "$rc" = 1 ]
  check "an EEPROM selection on a machine read: the machine's capture named" has "$err" \
    "The selection /cmosWakeOnLan lies in the EEPROM block, but the machine's capture has no extended section."
  mv plain.def "vornel$id.def"
fi

# ---------------------------------------------------------------- passwords
machine $'password 2D1E2106\nuserpassword 1E3021'
# The stored form and the user's codes where the build keeps them.
hexAt() { # LOC COUNT: CMOS bytes as one hex word
  simctl dump | tr -d '\r' | awk -v a=$(( $1 )) -v n="$2" '
    function hex(s,  i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
    $1 == "cmos" { base = hex(substr($2, 1, 3)); for (i = 3; i <= NF; i++) if (base + i - 3 >= a && base + i - 3 < a + n) printf "%s", $i }'
}
stored="$(hexAt "$(defLine cmosSuperPassword byte)" 7) $(hexAt "$(defLine cmosUserPassword byte)" 7)"
query
check "password machine without /PAP: exit code 1" [ "$rc" = 1 ]
check "password machine without /PAP: kesta's code 9 message" has "$err" "The administrator password is missing or wrong."
check "password machine without /PAP: no listing" same "$out" ""
check "password machine without /PAP: the capture file is gone" noTemporaryFiles
query /PAP 2D1E2106
check "password machine with /PAP: exit code 0" [ "$rc" = 0 ]
check "password machine with /PAP: the listing" same "$out" "$default_listing"
query /PAP 2D1E2106 /json
check "password machine /json: administrator password installed, the CRC judged" same "$(json_field 'd["administratorPassword"], d["nvramCrcMatches"]')" "({'installed': True}, True)"
query /PAP 2D1E2106 /v
check "password machine with /v: exit code 0" [ "$rc" = 0 ]
printf '/newpap 1E1E /newpop 2D2D\n' >newpasswords.txt
query /PAP 2D1E2106 /check newpasswords.txt /v
check "password commands with /v: exit code 0" [ "$rc" = 0 ]
nosecret() {
  local flat
  flat=$(tr -d ' \n' <<<"$all" | tr 'a-f' 'A-F')
  for s in 2D1E2106 1E3021 1E1E 2D2D $stored; do
    if has "$flat" "$s"; then echo "     output holds $s"; return 1; fi
  done
}
check "no password, scan code or stored form in any output" nosecret

# The inventory: without the password, what the BIOS tells without it.
query /json
check "password machine /json without /PAP: exit code 0" [ "$rc" = 0 ]
check "password machine /json without /PAP: the machine, no settings" \
  same "$(json_field 'd["buildId"], d["biosId"], d["biosVersion"], d["administratorPassword"], d["settingsRead"], "selections" in d')" \
  "('$id', '$(dumpField bios-version | cut -c1-9)', '$(dumpField bios-version)', {'installed': True}, False, False)"
check "password machine /json without /PAP: it says why" has "$(json_field 'd["settingsNotRead"]')" "/PAP was not given"
check "password machine /json without /PAP: tool and schema versions" \
  same "$(json_field 'd["schemaVersion"], d["tool"]["name"], bool(d["tool"]["version"])')" "(2, 'tarvex-query', True)"
check "password machine /json without /PAP: no capture file left" noTemporaryFiles
query /json /check golden.txt
check "password machine /json /check without /PAP: a check needs the settings, exit code 1" [ "$rc" = 1 ]

# The password from a file: the same listing; the file's name, never its
# codes, on kesta's command line (kesta's own listing shows them masked).
printf '2D1E2106\r\n' >pap.txt
query /PAP @pap.txt
check "/PAP @FILE: exit code 0" [ "$rc" = 0 ]
check "/PAP @FILE: the listing" same "$out" "$default_listing"
check "/PAP @FILE: the NVRAM CRC judged, nothing on standard error" same "$err" ""
query /PAP @pap.txt /json
check "/PAP @FILE /json: the settings read" same "$(json_field 'd["settingsRead"], len(d["selections"])')" "(True, 16)"
if [ "$mode" = host ]; then
  # tarvex-query reads the file once: that kesta's turn is followed by the
  # file's removal changes nothing for the check values (host: a kesta
  # that removes it after its capture).
  printf '2D1E2106\r\n' >once.txt
  printf '#!/bin/sh\n"./%s" "$@"; rc=$?; rm -f once.txt; exit $rc\n' "$(basename "$kesta")" >"kesta$id.exe"
  chmod +x "kesta$id.exe"
  query /PAP @once.txt
  rm -f "kesta$id.exe"
  check "/PAP @FILE gone after kesta read it: exit code 0" [ "$rc" = 0 ]
  check "/PAP @FILE gone after kesta read it: the NVRAM CRC judged, nothing on standard error" same "$err" ""
  check "/PAP @FILE gone after kesta read it: kesta did read it" [ ! -e once.txt ]
fi
printf 'WEN3\n' >words.txt
while IFS='|' read -r bad why; do
  requests=$(dumpField requests)
  query /PAP "$bad"
  check "/PAP '$bad': refused, exit code 1" [ "$rc" = 1 ]
  check "/PAP '$bad': the reason" has "$err" "$why"
  check "/PAP '$bad': refused before the machine is asked anything" same "$out $(dumpField requests)" " $requests"
  check "/PAP '$bad': no capture file" noTemporaryFiles
done <<'CASES'
1E,/Update|The /PAP value is refused
1E /Update|The /PAP value is refused
@words.txt|The /PAP password file words.txt does not hold a password
@missing.txt|The /PAP password file missing.txt could not be read
@pap file.txt|/PAP @FILE needs a file name without blanks or commas
CASES
# A password written with blanks: nothing after its first token shown.
query /PAP 1E 30 2E
check "/PAP 1E 30 2E: exit code 1" [ "$rc" = 1 ]
check "/PAP 1E 30 2E: the argument after the value named **" has "$err" "tarvex-query does not accept the argument **."
blanks=$out$err
printf '/newpap 1E 30 2E\n/cmosQuickBoot enable\n' >blanks.txt
query /check blanks.txt
check "/check of /newpap 1E 30 2E: exit code 1" [ "$rc" = 1 ]
check "/check of /newpap 1E 30 2E: the token after the value named **" has "$err" "The selection' ** ' can not be evaluated."
blanks+=$out$err
printf '/PAP 1E 30 2E\n/cmosQuickBoot enable\n' >blanks.txt
query /check blanks.txt
check "/check of /PAP 1E 30 2E: exit code 1" [ "$rc" = 1 ]
blanks+=$out$err
check "a password written with blanks: no 30 or 2E in any output" lacks "$blanks" "30"
check "a password written with blanks: no 2E in any output" lacks "$blanks" "2E"
query /PAP3A4B5C6D
check "a password glued to /PAP: exit code 1" [ "$rc" = 1 ]
check "a password glued to /PAP: masked" has "$err" "tarvex-query does not accept the argument /PAP********."
check "no password, scan code or stored form in any output (file and inventory runs)" nosecret

# ---------------------------------------------------------------- /file
machine ""
if [ "$mode" = wine ]; then "$loader" "./$(basename "$kesta")" cap.dat /Capture /Quiet; else "./$(basename "$kesta")" cap.dat /Capture /Quiet; fi >/dev/null 2>&1
query /file cap.dat
check "/file on a kesta capture: exit code 0" [ "$rc" = 0 ]
check "/file on a kesta capture: the machine's listing" same "$out" "$default_listing"
query /file cap.dat /json
check "/file /json: no password state, no check-value verdict" same "$(json_field '"administratorPassword" in d, "cmosChecksumMatches" in d, "nvramCrcMatches" in d, d["source"], d["dataFile"]')" "(False, False, False, 'file', 'cap.dat')"
# A file whose BIOS ID field has no zero byte: the ID is its first 9 characters.
{ head -c 265 cap.dat; printf 'X'; tail -c +267 cap.dat; } >unended.dat
query /file unended.dat /json
check "/file /json: an unended BIOS ID field gives 9 characters" same "$(json_field 'd["biosId"]')" "$(dumpField bios-version | cut -c1-9)"
# An extended file: 16 EEPROM bytes (byte 6 0x20), block 2 naming 7X.
cp "$root/configurator/definitions/vornel7Q-extended.def" vornel7X.def
{
  cat cap.dat
  printf 'LEAD1-->0010\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x0000000000<--TRL1.'
  printf 'LEAD2-->0010.............7X.00000000<--TRL2.'
} >ext.dat
query /file ext.dat
check "/file on an extended file: exit code 0" [ "$rc" = 0 ]
check "/file on an extended file: an EEPROM selection with its companion" has "$out" "/cmosWakeOnLan disable"
check "/file on an extended file: chassis intrusion" has "$out" "/eepromChassisIntrusion halt"
query /file missing.dat
check "/file on a missing file: exit code 1" [ "$rc" = 1 ]
check "/file on a missing file: tarvex's message" has "$err" "The CMOS file missing.dat failed to open."

if [ "$mode" = host ]; then
  machine "fault no-device"
  query
  check "no driver: exit code 9" [ "$rc" = 9 ]
  check "no driver: one line says so" same "$err" \
    "The BIOS service driver is not there: it could not be opened. /file DATA reads a CMOS data file without it."
  query /file cap.dat
  check "no driver, /file: exit code 0" [ "$rc" = 0 ]
fi
machine "fault refuse-smi 08 1"
query
check "a failed capture: exit code 1" [ "$rc" = 1 ]
check "a failed capture: kesta's code 7 message" has "$err" "The BIOS security settings could not be read."
check "a failed capture: no listing" same "$out" ""
check "a failed capture: the capture file is gone" noTemporaryFiles

# Another run holding the machine (host: its lock file held with flock):
# no capture, exit code 1 and the reason.
if [ "$mode" = host ]; then
  machine ""
  flock "$VORNEL_SIM_STATE.machine-lock" sleep 3 &
  holder=$!
  sleep 0.3
  VORNEL_MACHINE_LOCK_WAIT_MS=300 query
  check "machine held: exit code 1" [ "$rc" = 1 ]
  check "machine held: the reason" has "$out$err" "Another run holds the machine (it reads or writes CMOS); nothing was read or written."
  check "machine held: no listing" bash -c "! grep -q '^/' <<<'$out'"
  check "machine held: no capture file left" noTemporaryFiles
  wait "$holder"
fi

# A machine whose build has no definition file: the inventory still says
# what the BIOS tells; a listing or a check cannot be made.
machine ""
mv "vornel$id.def" aside.def
query /json
check "unknown build, /json: exit code 0" [ "$rc" = 0 ]
check "unknown build, /json: the machine, its password state, no settings and why" \
  same "$(json_field 'd["buildId"], d["biosVersion"], d["administratorPassword"], d["settingsRead"], d["settingsNotReadBecause"], "selections" in d, d["machine"]["uuid"]')" \
  "('$id', '$(dumpField bios-version)', {'installed': False}, False, 'unknown-build', False, '$uuid')"
check "unknown build, /json: the definition file named on standard error" has "$err" "Definition file vornel$id.def failed to open."
query /json /check golden.txt
check "unknown build, /json /check: the document, exit code 1" same "$rc $(json_field 'd["settingsRead"], "check" in d')" "1 (False, False)"
query
check "unknown build, the listing: exit code 1, nothing listed" same "$rc $out" "1 "
mv aside.def "vornel$id.def"

machine "" # later tests meet the default machine

check "no output names the capture file" lacks "$all" "tvq"
check "no output of tarvex-query says nothing is changed" lacks "$all" "nothing is changed"
check "$listings listings, each beginning with its two comment lines" same "$headerFaults" ""
check "$jsonDocs JSON documents printed, each valid under the schema" \
  python3 "$root/tests/configurator/validate_json.py" "$root/docs/tarvex-query.schema.json" "$work"/doc*.json

[ "$failures" = 0 ] && echo "query_run ($mode, $id): all passed" || echo "query_run ($mode, $id): $failures failed"
exit $((failures != 0))
