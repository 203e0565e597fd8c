#!/bin/bash
# The page in a real browser: headless Chromium (Debian's chromium) loads
# it with nothing on its console (a script that got through the escaping
# would log there, and the page's policy would report it), and the text
# it prints to PDF shows the summary's numbers.
#
#   page_chromium.sh BUILD_DIR
# Exit code 77 (skipped) only when Chromium cannot start at all.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/support/checks.sh"
command -v chromium >/dev/null || { echo "skipped: chromium is not installed (tools/packages.d/report.txt)"; exit 77; }
command -v pdftotext >/dev/null || { echo "skipped: pdftotext is not installed (tools/packages.d/report.txt)"; exit 77; }
cd "$work"
mkdir share
python3 "$root/tests/report/run_documents.py" 7Q share
# Hostile texts where a page would show them: each would run, load or
# restyle something if it reached the page as markup.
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
# 7 generated machines and the hostile one; failed: refused, password,
# partly-written, unknown-build (failed), no-driver and the hostile run.
for row in "Machines|8" "Compliant (the newest check)|0" "Not judged (no check)|8" "Failed (the last run)|6" \
           "Unknown build (no definition file)|1" "Files or lines not read|0"; do
  IFS='|' read -r label n <<<"$row"
  check "the printed page shows $label: $n" grep -qE "^ *$(sed 's/[()]/\\&/g' <<<"$label") +$n\$" fleet.txt
done
# Table cells wrap: compared without white space.
check "the printed page shows the hostile host name as text" \
  grep -qF "<script>console.error('escapedhost')</script>" <(tr -d ' \n' <fleet.txt)
exit $((failures > 0))
