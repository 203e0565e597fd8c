#!/bin/bash
# The page in a real browser: headless Chromium (Debian's chromium) loads
# it with nothing on its console (a script that got through the escaping
# would log there, and the page's policy would report it), and the text
# it prints to PDF shows the summary's numbers. The documents are the real
# tools' on the simulated machines of build 7Q, the SMBIOS texts of one of
# them markup; a host name no real run can make is the one document made
# here.
#
#   page_chromium.sh BUILD_DIR
# Exit code 77 (skipped) only when Chromium cannot start at all.
set -uo pipefail
. "$(dirname "$0")/../support/sim_session.sh" host "${1:?usage: $0 BUILD_DIR}" 7Q
. "$root/tests/support/checks.sh"
command -v chromium >/dev/null || { echo "skipped: chromium is not installed (tools/packages.d/report.txt)"; exit 77; }
command -v pdftotext >/dev/null || { echo "skipped: pdftotext is not installed (tools/packages.d/report.txt)"; exit 77; }
for f in "$kesta" "$build/configurator/tarvex" "$build/configurator/tarvex-query" "$build/report/tarvex-report"; do
  [ -f "$f" ] || { echo "page_chromium: build tarvex, tarvex-query, kesta and tarvex-report first" >&2; exit 2; }
done
cp "$build/configurator/tarvex" "$build/configurator/tarvex-query" "$kesta" "$def" "$work/"
cd "$work"
mkdir share

machine() { simctl load - <<<"$machine"$'\n'"$1"$'\n'"$(printf 'uuid 00112233445566778899AABBCCDDEE%02X' "$2")" >/dev/null; }
inventory() { local name=$1; shift; ./tarvex-query /json "$@" </dev/null >"share/$name.json" 2>/dev/null; }
tv() { local name=$1; shift; ./tarvex "$@" /report "share/$name.json" </dev/null >/dev/null 2>&1; }
machine "" 1
./tarvex-query >golden.txt 2>/dev/null
inventory compliant /check golden.txt
machine "$machine_b" 2
inventory drifting /check golden.txt
machine "password 2D1E2106" 3
inventory locked
machine "" 4
tv changed /cmosDiskettelessMode enable
machine "password 2D1E2106" 5
tv password /cmosDiskettelessMode enable /PAP 0102
printf '/forBuild ZZ\n/cmosDiskettelessMode enable\n' >otherbuild.txt
machine "" 6
tv refused otherbuild.txt
machine "" 7
mv vornel7Q.def aside.def
inventory unknown
tv unknown-run /cmosDiskettelessMode enable
mv aside.def vornel7Q.def
machine "fault no-device" 8
tv no-driver /cmosDiskettelessMode enable
# Texts that would run, load or restyle something if they reached the page
# as markup.
machine $'bios 7Q<img src=x onerror=console.error(1)>\nproduct <script>console.error(2)</script>' 9
inventory hostile-smbios
python3 - <<'PY'
import json
hostile = {"schemaVersion": 1, "tool": {"name": "tarvex", "version": "1.0"}, "time": "2027-01-07T00:00:00Z",
           "hostName": "<script>console.error('escaped host')</script>",
           "machine": {"buildId": "<img src=x onerror=console.error(1)>", "biosVersion": "<style>*{display:none}</style>"},
           "run": {"mode": "machine", "commandLine": "/cmosQuickBoot enable"}, "outcome": "failed", "exitCode": 1,
           "changes": [], "messages": ["<iframe src=\"https://example.invalid/\"></iframe>"]}
open("share/hostile.json", "w").write(json.dumps(hostile))
PY
"$build/report/tarvex-report" /html fleet.html /csv fleet.csv share >/dev/null 2>&1
check "tarvex-report: exit code 0" [ $? = 0 ]

chrome() { timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" "$@"; }
if ! chrome --dump-dom about:blank >/dev/null 2>"$work/start.txt"; then
  echo "skipped: chromium cannot start here:"; tail -n 5 "$work/start.txt"; exit 77
fi
chrome --enable-logging=stderr --v=0 --dump-dom "file://$work/fleet.html" >dom.html 2>console.txt
check "Chromium loads the page" grep -q 'id="sum-machines"' dom.html
check "nothing on the page's console, no policy report" bash -c "! grep -E 'CONSOLE|Content Security Policy|Uncaught|Refused' console.txt"
check "no element a document's text made" bash -c "! grep -qiE '<(script|img|iframe)|<style>\\*' dom.html"
chrome --no-pdf-header-footer --print-to-pdf="$work/fleet.pdf" "file://$work/fleet.html" >/dev/null 2>&1
pdftotext -layout fleet.pdf fleet.txt
# Machines 1-7 and 9, the run without a driver (no UUID: known by the host
# name the others share, so a machine of its own) and the hostile host. Failed:
# password, refused, the unknown build's run, no driver, the hostile run.
for row in "Machines|10" "Compliant (the newest check)|1" "Drifting (the newest check)|1" "Not judged (no check)|8" \
           "Failed (the last run)|5" "Settings not read (a password)|1" "Unknown build (no definition file)|1" \
           "Files or lines not read|0"; do
  IFS='|' read -r label n <<<"$row"
  check "the printed page shows $label: $n" grep -qE "^ *$(sed 's/[()]/\\&/g' <<<"$label") +$n\$" fleet.txt
done
# Table cells wrap: compared without white space.
for text in "<script>console.error('escapedhost')</script>" "7Q<imgsrc=xonerror=console.error(1)>"; do
  check "the printed page shows $text as text" grep -qF "$text" <(tr -d ' \n' <fleet.txt)
done
exit $((failures > 0))
