#!/bin/bash
# Every example command of docs/admin-guide.md, docs/tarvex.md and
# docs/tarvex-query.md, taken from the pages (indented blocks and code
# spans that start with a program name and give it arguments), run under
# Wine's cmd in the folder the guide names, C:\ProgramData\Vornel, on a
# fresh simulated machine each. The table below says, for each, the machine
# it needs and what it must give; an example the table does not know, or a
# row no page has any more, fails, so the table and the pages move together.
# Rows marked "not run" say why (PowerShell, a package path, a line that
# only names an option); the deploy scripts run in admin_guide_script.sh,
# the shipped scripts in scripts_test.sh, msiexec in msi_test.sh.
#
#   doc_examples.sh BUILD_DIR   (inside the test bed)
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 2
: "${WINEPREFIX:?run inside tests/wine/testbed.sh}"
loader=${WINELOADER:-/usr/lib/wine/wine64}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
folder=$WINEPREFIX/drive_c/ProgramData/Vornel
trap 'rm -rf "$work" "$folder"' EXIT
. "$src/tests/support/checks.sh"
simctl() { "$loader" "$build/sim/simctl.exe" "$@" </dev/null 2>&1 | tr -d '\r'; }

# The examples, one per line, as the pages give them (a prompt and a
# trailing "(...)" note taken off, blanks squeezed).
python3 - "$src"/docs/admin-guide.md "$src"/docs/tarvex.md "$src"/docs/tarvex-query.md >"$work/examples" <<'PY'
import re, sys
prog = r'(?:\.\\)?(?:tarvex|tarvex-query|kesta[0-9A-Z]{2})(?:\.exe)?|msiexec|"%ProgramFiles%[^"]*"'
placeholder = re.compile(r'\[|\bFILE\b|\bCODES\b|\bDATA\b|\bCONTROL\b|SELECTION|SETTING|DATAFILE|CONTROLFILE|\{PRODUCT-CODE\}|\bXXXX\b')
seen = []
for doc in sys.argv[1:]:
    # Fenced blocks are data (JSON), and their backticks would pair wrongly.
    text = re.sub(r'```.*?```', '', open(doc, encoding="utf-8").read(), flags=re.S)
    spans = [m.group(2) for m in re.finditer(r'^( {4,})(.+)$', text, re.M)]
    spans += [" ".join(c.split()) for c in re.findall(r'`([^`]+)`', text, re.S)]
    for c in spans:
        c = re.sub(r'^C:\\ProgramData\\Vornel> ', '', c.strip())
        c = re.sub(r'\s+\([^)]*\)$', '', c)
        c = " ".join(c.split())
        # A program with arguments, or a script by its path alone.
        if not (re.match(rf'(?:{prog})\s+\S', c) or re.match(r'"%ProgramFiles%[^"]*"$', c)) or placeholder.search(c):
            continue
        if c not in seen:
            seen.append(c)
print("\n".join(seen))
PY

# MACHINE|EXIT CODE|TEXT THE OUTPUT (OR THE FILE AFTER >) HOLDS|COMMAND
# MACHINE: plain (build 7Q, no password), pap (7Q with WEN3), 8R, 8Rpap;
# EXIT CODE "-" with TEXT the reason it is not run. The command comes last:
# it may hold a | of its own.
table='pap|0|Tarvex7Q - completed successfully|tarvex.exe golden.txt /PAP @pap.txt > logs\tarvex.log 2>&1
pap|0|Tarvex7Q - completed successfully|tarvex.exe golden.txt /PAP @pap.txt > C:\ProgramData\Vornel\logs\tarvex.log 2>&1
pap|0|Tarvex7Q - completed successfully|tarvex.exe golden.txt /PAP @pap.txt /ifneeded /report C:\ProgramData\Vornel\logs\last-run.json /log C:\ProgramData\Vornel\logs\runs.jsonl
pap|0|/cmosQuickBoot disable|tarvex-query.exe /PAP @pap.txt > golden.txt 2> golden.err
pap|2|cmosQuickBoot: disable -> enable|tarvex-query.exe /check golden.txt /PAP @pap.txt
pap|0|"settingsRead": true|tarvex-query.exe /json /PAP @pap.txt
pap|0|"settingsRead": false|tarvex-query.exe /json
plain|0|"settingsRead": true|tarvex-query /json
pap|0|"settingsRead": true|tarvex-query /json /PAP @pap.txt
pap|0|/cmosQuickBoot disable|tarvex-query.exe /PAP @pap.txt > golden7Q.txt
8Rpap|0|/cmosDiskettelessMode disable|tarvex-query.exe /PAP @pap.txt > golden8R.txt
8R|1|The control file golden7Q.txt was made for build 7Q; this machine is build 8R.|tarvex-query /check golden7Q.txt
8R|1|The control file golden7Q.txt was made for build 7Q; this machine is build 8R; nothing is changed.|tarvex golden7Q.txt
pap|0|/cmosQuickBoot disable|tarvex-query /PAP @pap.txt > golden.txt
pap|0|Tarvex7Q - completed successfully|tarvex golden.txt /PAP @pap.txt
pap|2|cmosQuickBoot: disable -> enable|tarvex-query /check golden.txt /PAP @pap.txt
plain|1|Control file failed to open.|tarvex.exe cmosQuickBoot enable
plain|1|Usage:|tarvex.exe /?
plain|0|Tarvex7Q - completed successfully|tarvex.exe /cmosDiskettelessMode enable
plain|0|Tarvex7Q - completed successfully|tarvex.exe CONFIG1.TXT
pap|0|Tarvex7Q - completed successfully|tarvex.exe CONFIG1.TXT /PAP @pap.txt
plain|0|Tarvex7Q - completed successfully|tarvex.exe SETPAP.TXT
pap|0|Tarvex7Q - completed successfully|tarvex.exe NEWPAP.TXT /PAP @pap.txt
plain|1|That setting is not one of the selection'"'"'s settings.|tarvex.exe /cmosQuickBoot fast
plain|1|01-31|tarvex.exe /h
-|-|a line of the two-build script, which admin_guide_script.sh runs whole|tarvex.exe golden%build%.txt /PAP @pap.txt > logs\tarvex.log 2>&1
-|-|names an option in prose, no data file|kesta7Q /Update
pap|0||kesta7Q.exe backup.dat /Capture /Quiet /pap @pap.txt
-|-|PowerShell|.\tarvex-query.exe /PAP "@pap.txt" | Out-File -Encoding ascii golden.txt
-|-|PowerShell|.\tarvex.exe golden.txt /PAP "@pap.txt" *> tarvex.log; $LASTEXITCODE
-|-|names the option in prose|tarvex-query /check
-|-|needs the package in the folder; msi_test.sh runs msiexec /i PACKAGE /qn|msiexec /i vornel-tools-1.0-win64.msi /qn /l*v C:\Windows\Temp\vornel-install.log
-|-|needs the package; msi_test.sh uninstalls by product code|msiexec /x vornel-tools-1.0-win64.msi /qn
-|-|the installed path: msi_test.sh runs detect.cmd installed, scripts_test.sh all three|"%ProgramFiles%\Vornel BIOS setup tools\scripts\detect.cmd"
-|-|the installed path: scripts_test.sh runs it|"%ProgramFiles%\Vornel BIOS setup tools\scripts\remediate.cmd"
-|-|a share: scripts_test.sh collects to a folder|"%ProgramFiles%\Vornel BIOS setup tools\scripts\collect.cmd" \\server\vornel-reports
plain|0|/cmosQuickBoot disable|tarvex-query > golden.txt
-|-|names the option in prose|tarvex-query.exe /file
-|-|needs the build id the two-build script sets; that script runs whole in admin_guide_script.sh|tarvex-query.exe /check golden%build%.txt /PAP @pap.txt
-|-|a line of the fleet-report collection example: a share and the build id of a script; package_scripts runs the shipped collection script|tarvex-query.exe /json /check golden%build%.txt /PAP @pap.txt > \\server\fleet$\inventory\%COMPUTERNAME%.json
-|-|a line of the fleet-report collection example: a share and the build id of a script; package_scripts runs the shipped remediation, which writes its report|tarvex.exe golden%build%.txt /PAP @pap.txt /report \\server\fleet$\runs\%COMPUTERNAME%.json'

examples=$(cat "$work/examples")
known=$(cut -d'|' -f4- <<<"$table")
check "every example of the pages has a row" same "examples without a row" "" "$(grep -vxF -f <(printf '%s\n' "$known") <<<"$examples")"
check "every row is an example of the pages" same "rows without an example" "" "$(grep -vxF -f <(printf '%s\n' "$examples") <<<"$known")"

# The folder as the guide ships it; the control files as the pages give them.
config=$(python3 - "$src/docs/tarvex.md" <<'PY'
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("**A control file** `CONFIG1.TXT`"))
block = []
for line in lines[start + 1:]:
    if line.startswith("    "):
        block.append(line[4:])
    elif block:
        break
print("\n".join(block))
PY
)
lay() {
  rm -rf "$folder" && mkdir -p "$folder/logs"
  cp "$build/configurator/tarvex.exe" "$build/configurator/tarvex-query.exe" "$folder/"
  for b in 7Q 8R; do cp "$build/capture/kesta$b.exe" "$src/configurator/definitions/vornel$b.def" "$folder/"; done
  printf '2D1E2106\r\n' >"$folder/pap.txt"
  printf '/cmosNumLockAtBoot on\r\n/cmosQuickBoot enable\r\n' >"$folder/golden.txt"
  printf '%s\n' "$config" | sed 's/$/\r/' >"$folder/CONFIG1.TXT"
  printf '/newpap 2D1E2106\r\n' >"$folder/SETPAP.TXT"   # as the notes after the examples say
  printf '/newpap 1E30\r\n' >"$folder/NEWPAP.TXT"
}
on() { # MACHINE
  local b=7Q p=
  case $1 in pap) p=1 ;; 8R) b=8R ;; 8Rpap) b=8R p=1 ;; esac
  printf 'build %s\n' "$b" >"$work/machine.txt"
  [ -n "$p" ] && printf 'password 2D 1E 21 06\n' >>"$work/machine.txt"
  simctl load "$(winepath -w "$work/machine.txt" 2>/dev/null)" >/dev/null
}

while IFS='|' read -r machine want text cmd; do
  grep -qxF -- "$cmd" <<<"$examples" || continue
  [ "$want" = - ] && { echo "     not run: $cmd ($text)"; continue; }
  lay
  # The listing a 7Q golden machine gives, for the example that checks it on 8R.
  if [ "$cmd" = 'tarvex-query /check golden7Q.txt' ] || [ "$cmd" = 'tarvex golden7Q.txt' ]; then
    on plain
    (cd "$folder" && "$loader" ./tarvex-query.exe </dev/null >golden7Q.txt 2>/dev/null)
  fi
  on "$machine"
  printf '@echo off\r\ncd /d C:\\ProgramData\\Vornel\r\n%s\r\necho exit code %%errorlevel%%\r\n' "$cmd" >"$work/example.cmd"
  out=$("$loader" cmd /c "$(winepath -w "$work/example.cmd" 2>/dev/null)" </dev/null 2>&1 | tr -d '\r')
  # (a message without a line end runs into the line.)
  rc=$(sed -n 's/.*exit code \([0-9]*\)$/\1/p' <<<"$out" | tail -n1)
  # What the example wrote with > counts as its output.
  target=$(sed -n 's/^[^>]*> *\([^ ]*\).*/\1/p' <<<"$cmd")
  if [ -n "$target" ]; then
    target=${target#C:\\ProgramData\\Vornel\\}
    out+=$'\n'$(tr -d '\r' <"$folder/${target//\\//}" 2>/dev/null)
  fi
  check "$cmd: exit code $want" same "exit code" "$want" "$rc"
  [ -n "$text" ] && check "$cmd: gives \"$text\"" has "$out" "$text"
done <<<"$table"

# What the boot-sequence example leaves: the order it gives, no device twice.
lay; on plain
(cd "$folder" && "$loader" ./tarvex.exe CONFIG1.TXT </dev/null >/dev/null 2>&1)
boot=$(cd "$folder" && "$loader" ./tarvex-query.exe </dev/null 2>/dev/null | tr -d '\r' | sed -n 's|^/PrimaryBootSequence ||p')
check "CONFIG1.TXT leaves the boot order it gives" same "PrimaryBootSequence" \
  "$(sed -n 's|^/PrimaryBootSequence ||p' <<<"$config")" "$boot"

simctl load default >/dev/null
[ "$failures" = 0 ] && echo "doc examples: all passed" || echo "doc examples: $failures failed"
exit $((failures != 0))
