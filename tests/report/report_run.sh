#!/bin/bash
# tarvex-report on the documents the real tools write on the simulated
# machine of one build, with run documents beside them; the page's and the
# table's numbers checked against the documents.
#
#   report_run.sh host BUILD_DIR ID   native build; a state file of its own
#   report_run.sh wine BUILD_DIR ID   win64 build, inside the Wine test bed
#
# tarvex's /report and /log documents come from real runs once tarvex
# writes them: set tarvex_reports=yes below (or REPORT_TARVEX_RUNS=yes in
# the environment). Until then the run documents are generated in the
# fleet contract's shape (tests/report/run_documents.py).
set -uo pipefail
tarvex_reports=${REPORT_TARVEX_RUNS:-no}

. "$(dirname "$0")/../support/sim_session.sh" "$@"
report=$build/report/tarvex-report$exe
for f in "$kesta" "$build/configurator/tarvex$exe" "$build/configurator/tarvex-query$exe" "$report"; do
  [ -f "$f" ] || { echo "report_run: build tarvex, tarvex-query, kesta and tarvex-report first" >&2; exit 2; }
done
cp "$build/configurator/tarvex$exe" "$build/configurator/tarvex-query$exe" "$kesta" "$report" "$def" "$work/"
cd "$work"
mkdir -p share/inventory share/logs

. "$root/tests/support/checks.sh"
run() { # program args...: stdout to $work/o.txt, code to $rc
  local p=$1; shift
  if [ "$mode" = wine ]; then "$loader" "./$p.exe" "$@"; else "./$p" "$@"; fi </dev/null >"$work/o.txt" 2>"$work/e.txt"
  rc=$?
}
machine() { simctl load - <<<"$machine"$'\n'"$1" >/dev/null; }
# Each inventory below is of a machine of its own: its own SMBIOS UUID.
uuid() { printf 'uuid 00112233445566778899AABBCCDDEE%02X' "$1"; }
inventory() { # NAME args...: tarvex-query /json args, its document kept as share/inventory/NAME.json
  local name=$1; shift
  run tarvex-query /json "$@"
  tr -d '\r' <"$work/o.txt" >"share/inventory/$name.json"
}
py() { python3 - "$@"; }

# ---------------------------------------------------------------- inventory documents, real runs
machine "$(uuid 1)"
inventory default
check "inventory of the default machine: exit code 0" [ "$rc" = 0 ]
if [ "$mode" = wine ]; then "$loader" "./$(basename "$kesta")" cap.dat /Capture /Quiet; else "./$(basename "$kesta")" cap.dat /Capture /Quiet; fi >/dev/null 2>&1
inventory datafile /file cap.dat
check "inventory of a data file: exit code 0" [ "$rc" = 0 ]
run tarvex-query
tr -d '\r' <o.txt >golden.txt
# Machine B drifts from the default machine's listing.
machine "$machine_b"$'\n'"$(uuid 2)"
inventory drifting /check golden.txt
check "inventory with /check of a drifting machine: exit code 2" [ "$rc" = 2 ]
machine "$machine_b"$'\n'"$(uuid 3)"
run tarvex golden.txt
check "tarvex replays the listing: exit code 0" [ "$rc" = 0 ]
inventory compliant /check golden.txt
check "inventory with /check after the replay: exit code 0" [ "$rc" = 0 ]
machine "password 2D1E2106"$'\n'"$(uuid 4)"
inventory locked
check "inventory of a machine with a password, none given: exit code 0" [ "$rc" = 0 ]
check "every inventory document follows docs/tarvex-query.schema.json" py "$root/docs/tarvex-query.schema.json" share/inventory/*.json <<'EOF'
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
for f in sys.argv[2:]:
    jsonschema.validate(json.load(open(f)), schema)
EOF

# ---------------------------------------------------------------- run documents
if [ "$tarvex_reports" = yes ]; then
  # Real runs, each writing its /report document and appending to one /log.
  tv() { local name=$1; shift; run tarvex "$@" /report "share/logs/$name.json" /log share/logs/tarvex.jsonl; }
  machine ""
  tv changed /cmosQuickBoot enable
  simctl restart >/dev/null
  tv unchanged /cmosQuickBoot enable /ifneeded
  printf '/forBuild ZZ\n/cmosQuickBoot enable\n' >otherbuild.txt
  tv refused otherbuild.txt
  machine "password 2D1E2106"
  tv password /cmosQuickBoot enable /PAP 0102
  last=$(( $(defLine cmosSuperPassword byte) + 6 - 0x10 + 1 ))
  machine "password 3A4B"$'\n'"fault refuse write-cmos $last 0"
  tv partly-written /cmosDiskettelessMode enable /changeadminpassword 5C6D /PAP 3A4B
  machine ""
  mv "vornel$id.def" aside.def
  tv unknown-build /cmosQuickBoot enable
  mv aside.def "vornel$id.def"
  # One simulated machine: its newest run is the fleet's only one.
  expected_runs=
else
  echo "note: tarvex writes no /report document yet: the run documents are generated (REPORT_TARVEX_RUNS=yes runs tarvex)"
  python3 "$root/tests/report/run_documents.py" "$id" share/logs
  expected_runs="changed unchanged refused password partly-written failed no-driver"
fi
[ -f "$root/docs/tarvex-run.schema.json" ] &&
  check "every run document follows docs/tarvex-run.schema.json" py "$root/docs/tarvex-run.schema.json" share/logs <<'EOF'
import json, os, sys, jsonschema
schema = json.load(open(sys.argv[1]))
for f in sorted(os.listdir(sys.argv[2])):
    text = open(os.path.join(sys.argv[2], f)).read()
    for doc in (text.splitlines() if f.endswith(".jsonl") else [text]):
        jsonschema.validate(json.loads(doc), schema)
EOF
# A file no tool wrote, and one cut short, among them.
printf '{"schemaVersion": 1, "tool": {"name": "tarvex-quer' >share/inventory/cut.json
printf '{"schemaVersion": 9, "tool": {"name": "tarvex", "version": "9.0"}}\n' >share/logs/future.json.later

# ---------------------------------------------------------------- the report
# Each run document alone: its outcome is the machine's last run.
for f in share/logs/*.json; do
  name=$(basename "$f" .json)
  want=$name unknown=no
  [ "$name" = unknown-build ] && want=failed unknown=yes
  run tarvex-report /html one.html /csv one.csv "$f"
  got=$(python3 -c 'import csv, sys; r = list(csv.DictReader(open(sys.argv[1], newline=""))); print(len(r), r[0]["last_run_outcome"], r[0]["unknown_build"])' one.csv)
  check "tarvex-report on $name.json alone: exit code 0, one machine, outcome $want" same "$got" "1 $want $unknown"
done
mv share/logs/future.json.later share/logs/future.json 2>/dev/null
run tarvex-report /html fleet.html /csv fleet.csv share
check "tarvex-report: exit code 0" [ "$rc" = 0 ]
check "tarvex-report: the two files it could not read on standard error" same "$(tr -d '\r' <e.txt | sed 's|\\|/|g' | sort)" \
"tarvex-report: share/inventory/cut.json: truncated: the text ends inside a string (byte 50)
tarvex-report: share/logs/future.json: an unknown schema: tool \"tarvex\", schemaVersion 9"

# The numbers, from the documents themselves: each inventory document is
# a machine of its own (its own UUID, so by its file), each run
# document's machine one more; the data file's document counts for none.
check "the page's summary and the table agree with the documents" py share fleet.html fleet.csv "$expected_runs" <<'EOF'
import csv, json, os, re, sys
share, page, table, runs = sys.argv[1], open(sys.argv[2], encoding="utf-8").read(), sys.argv[3], sys.argv[4].split()
inv = {}
for f in sorted(os.listdir(os.path.join(share, "inventory"))):
    try:
        inv[f] = json.load(open(os.path.join(share, "inventory", f)))
    except ValueError:
        pass
machines = {f: d for f, d in inv.items() if d["source"] == "machine"}
logs = []
for f in sorted(os.listdir(os.path.join(share, "logs"))):
    text = open(os.path.join(share, "logs", f)).read()
    docs = [json.loads(l) for l in text.splitlines() if l.strip()] if f.endswith(".jsonl") else [json.loads(text)]
    logs += [d for d in docs if d.get("tool", {}).get("name") == "tarvex" and d.get("schemaVersion") == 1]
newest = {}
for d in logs:
    key = d.get("machine", {}).get("uuid") or d["hostName"].upper()
    if key not in newest or d["time"] >= newest[key]["time"]:
        newest[key] = d
want = {
    "machines": len(machines) + len(newest),
    "compliant": sum(1 for d in machines.values() if d.get("check", {}).get("compliant") is True),
    "drifting": sum(1 for d in machines.values() if d.get("check", {}).get("compliant") is False),
    "failed": sum(1 for d in newest.values() if d["outcome"] not in ("changed", "unchanged")),
    "settings-not-read": sum(1 for d in machines.values() if not d["settingsRead"]),
    "unknown-build": sum(1 for d in newest.values() if any(m.startswith("Definition file") for m in d["messages"])),
    "not-read": 2,
}
want["not-judged"] = want["machines"] - want["compliant"] - want["drifting"]
got = {k: int(re.search(r'id="sum-%s">(\d+)<' % k, page).group(1)) for k in want}
assert got == want, (got, want)
if runs:
    assert sorted(d["outcome"] for d in newest.values()) == sorted(runs), sorted(d["outcome"] for d in newest.values())
rows = list(csv.DictReader(open(table, newline="", encoding="utf-8")))
assert len(rows) == want["machines"], len(rows)
by_file = {os.path.basename(r["inventory_document"].replace("\\", "/")): r for r in rows if r["inventory_document"]}
for f, d in machines.items():
    r = by_file[f]
    assert r["build"] == d["buildId"] and r["bios_version"] == d["biosVersion"], (r, d)
    assert r["administrator_password"] == ("installed" if d["administratorPassword"]["installed"] else "not installed")
    drift = d.get("check", {}).get("drift")
    assert r["drift_count"] == ("" if drift is None else str(len(drift))), (r["drift_count"], drift)
    assert r["drifting_settings"] == "; ".join(x["name"] for x in drift or []), r["drifting_settings"]
by_key = {r["key"]: r for r in rows if r["run_document"]}
for key, d in newest.items():
    r = by_key[key]
    assert (r["last_run_outcome"], r["last_run_time"], r["last_run_exit_code"]) == (d["outcome"], d["time"], str(d["exitCode"])), r
    assert r["last_run_message"] == ([m for m in d["messages"] if m] or [""])[-1]
# The drift chart: every setting of the drifting machine's check, with its count.
drifting = [d for d in machines.values() if d.get("check", {}).get("compliant") is False][0]
for x in drifting["check"]["drift"]:
    assert re.search(r'<td>%s</td><td class="n">1 of 2</td>' % re.escape(x["name"]), page), x["name"]
EOF
exit $((failures > 0))
