#!/bin/bash
# tarvex-report on the documents the real tools write on the simulated
# machines of one build: tarvex-query /json inventories (with and without
# /check) and tarvex's /report documents and /log lines, a run for each
# ending a fleet meets; the page's and the table's numbers checked against
# the documents themselves.
#
#   report_run.sh host BUILD_DIR ID   native build; a state file of its own
#   report_run.sh wine BUILD_DIR ID   win64 build, inside the Wine test bed
#
# Each simulated machine is given an SMBIOS UUID of its own, so each is a
# machine of the fleet. Made here only what no real run writes: a document
# cut short and one of a later schema.
set -uo pipefail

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
# Each machine below is a machine of its own: its own SMBIOS UUID.
uuid() { printf 'uuid 00112233445566778899AABBCCDDEE%02X' "$1"; }
inventory() { # NAME args...: tarvex-query /json args, its document kept as share/inventory/NAME.json
  local name=$1; shift
  run tarvex-query /json "$@"
  tr -d '\r' <"$work/o.txt" >"share/inventory/$name.json"
}
tv() { # NAME args...: tarvex args, its /report as share/logs/NAME.json, its /log line in share/logs/tarvex.jsonl
  local name=$1; shift
  run tarvex "$@" /report "share/logs/$name.json" /log share/logs/tarvex.jsonl
}
py() { python3 - "$@"; }
setting() { sed -n "s|^/$1 ||p" <<<"$default_listing"; } # on the default machine
flip() { [ "$1" = enable ] && echo disable || echo enable; }

# ---------------------------------------------------------------- inventory documents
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
tv replayed golden.txt
check "tarvex replays the listing: exit code 0" [ "$rc" = 0 ]
inventory compliant /check golden.txt
check "inventory with /check after the replay: exit code 0" [ "$rc" = 0 ]
machine "password 2D1E2106"$'\n'"$(uuid 4)"
inventory locked
check "inventory of a machine with a password, none given: exit code 0" [ "$rc" = 0 ]
# The control file revised under its name: other bytes, other wanted values.
sed -i "s|^/cmosQuickBoot .*|/cmosQuickBoot $(flip "$(setting cmosQuickBoot)")|" golden.txt
machine "$(uuid 5)"
inventory revised /check golden.txt
check "inventory with /check of the revised control file: exit code 2" [ "$rc" = 2 ]
# A machine of a build without a definition file: an inventory, then a run.
machine "$(uuid 6)"
mv "vornel$id.def" aside.def
inventory unknown-build
check "inventory of a machine without its definition file: exit code 0" [ "$rc" = 0 ]
tv unknown-build /cmosDiskettelessMode enable
check "tarvex without the definition file: exit code 1" [ "$rc" = 1 ]
mv aside.def "vornel$id.def"
# Texts of the machine's own that are markup or formulas.
hostile_bios="$id<img src=x onerror=alert(1)>\"\\"
machine "bios $hostile_bios"$'\n'"product <script>alert(1)</script>"$'\n'"manufacturer =HYPERLINK(\"http://x\")"$'\n'"serial -2+3"$'\n'"$(uuid 7)"
inventory hostile
check "inventory of a machine whose SMBIOS texts are markup: exit code 0" [ "$rc" = 0 ]
check "every inventory document follows docs/tarvex-query.schema.json" py "$root/docs/tarvex-query.schema.json" share/inventory/*.json <<'EOF'
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
for f in sys.argv[2:]:
    jsonschema.validate(json.load(open(f)), schema)
EOF

# ---------------------------------------------------------------- run documents
was=$(setting cmosDiskettelessMode)
other=$(flip "$was")
machine "$(uuid 11)"
tv changed /cmosDiskettelessMode "$other"
check "a change: exit code 0" [ "$rc" = 0 ]
machine "$(uuid 12)"
tv unchanged /cmosDiskettelessMode "$was" /ifneeded
check "nothing to change, /ifneeded: exit code 0" [ "$rc" = 0 ]
printf '/forBuild ZZ\n/cmosDiskettelessMode %s\n' "$other" >otherbuild.txt
machine "$(uuid 13)"
tv refused otherbuild.txt
check "another build's control file: exit code 1" [ "$rc" = 1 ]
machine "password 2D1E2106"$'\n'"$(uuid 14)"
tv password /cmosDiskettelessMode "$other" /PAP 0102
check "a wrong password: exit code 1" [ "$rc" = 1 ]
last=$(( $(defLine cmosSuperPassword byte) + 6 - 0x10 + 1 ))
machine "password 3A4B"$'\n'"fault refuse write-cmos $last 0"$'\n'"$(uuid 15)"
tv partly-written /cmosDiskettelessMode "$other" /changeadminpassword 5C6D /PAP 3A4B
check "CMOS partly written: exit code 1" [ "$rc" = 1 ]
# Two runs of one machine in one boot: the second, a second later, is its
# newest; the first is in the log only.
machine "$(uuid 16)"
run tarvex /cmosDiskettelessMode "$other" /log share/logs/tarvex.jsonl
check "the boot's update: exit code 0" [ "$rc" = 0 ]
sleep 1
tv reboot-first /cmosDiskettelessMode "$was"
check "a second update in one boot: exit code 1" [ "$rc" = 1 ]
expected_runs="changed changed unchanged refused password partly-written reboot-first failed"
if [ "$mode" = host ]; then
  machine "$(uuid 17)"
  flock "$VORNEL_SIM_STATE.machine-lock" sleep 3 &
  holder=$!
  sleep 0.3
  VORNEL_MACHINE_LOCK_WAIT_MS=300 tv busy /cmosDiskettelessMode "$other"
  wait "$holder"
  check "another run holding the machine: exit code 1" [ "$rc" = 1 ]
  machine "fault no-device"$'\n'"$(uuid 18)"
  tv no-driver /cmosDiskettelessMode "$other"
  check "no driver: exit code 9" [ "$rc" = 9 ]
  expected_runs+=" busy no-driver"
fi
check "every run document follows docs/tarvex-run.schema.json" py "$root/docs/tarvex-run.schema.json" share/logs <<'EOF'
import json, os, sys, jsonschema
schema = json.load(open(sys.argv[1]))
for f in sorted(os.listdir(sys.argv[2])):
    text = open(os.path.join(sys.argv[2], f)).read()
    for doc in (text.splitlines() if f.endswith(".jsonl") else [text]):
        jsonschema.validate(json.loads(doc), schema)
EOF
# A file no tool wrote, and one cut short, among them.
printf '{"schemaVersion": 2, "tool": {"name": "tarvex-quer' >share/inventory/cut.json
printf '{"schemaVersion": 9, "tool": {"name": "tarvex", "version": "9.0"}}\n' >share/logs/future.json.later

# ---------------------------------------------------------------- the report
# Each run document alone: its outcome is the machine's last run.
for f in share/logs/*.json; do
  name=$(basename "$f" .json)
  want=$name unknown=no
  case $name in
    replayed) want=changed ;;
    unknown-build) want=failed unknown=yes ;;
  esac
  run tarvex-report /html one.html /csv one.csv "$f"
  got=$(python3 -c 'import csv, sys; r = list(csv.DictReader(open(sys.argv[1], newline=""))); print(len(r), r[0]["last_run_outcome"], r[0]["unknown_build"])' one.csv)
  check "tarvex-report on $name.json alone: exit code 0, one machine, outcome $want" same "$got" "1 $want $unknown"
done
mv share/logs/future.json.later share/logs/future.json
run tarvex-report /html fleet.html /csv fleet.csv share
check "tarvex-report: exit code 0" [ "$rc" = 0 ]
check "tarvex-report: the two files it could not read on standard error" same "$(tr -d '\r' <e.txt | sed 's|\\|/|g' | sort)" \
"tarvex-report: share/inventory/cut.json: truncated: the text ends inside a string (byte 50)
tarvex-report: share/logs/future.json: an unknown schema: tool \"tarvex\", schemaVersion 9"

# The numbers, from the documents themselves. A machine is its UUID (a run
# without a driver has none: its host name, which the other machines share,
# so it stays apart); the data file's documents count for none. Files are
# read in name order, lines in order: of two documents of one time the one
# read later counts.
check "the page's summary, drift and failures and the table agree with the documents" \
  py share fleet.html fleet.csv "$expected_runs" "$hostile_bios" <<'EOF'
import collections, csv, html, json, os, re, sys
share, table, runs, hostile_bios = sys.argv[1], sys.argv[3], sys.argv[4].split(), sys.argv[5]
page = open(sys.argv[2], encoding="utf-8").read()
def esc(s):  # as the page escapes a text
    return html.escape(s).replace("&#x27;", "&#39;")
docs = []
for folder, subs, files in os.walk(share):
    subs.sort()
    for f in sorted(files):
        text = open(os.path.join(folder, f), encoding="utf-8").read()
        for line in (text.splitlines() if f.endswith(".jsonl") else [text]):
            try:
                d = json.loads(line)
            except ValueError:
                continue
            if (d["tool"]["name"], d["schemaVersion"]) in (("tarvex", 1), ("tarvex-query", 2)):
                docs.append(d)
def key(d):
    return d.get("machine", {}).get("uuid") or d["hostName"].upper()
def newest(kind):
    out = {}
    for d in docs:
        if kind(d) and (key(d) not in out or d["time"] >= out[key(d)]["time"]):
            out[key(d)] = d
    return out
run = newest(lambda d: d["tool"]["name"] == "tarvex" and d["run"]["mode"] == "machine")
inv = newest(lambda d: d["tool"]["name"] == "tarvex-query" and d["source"] == "machine")
chk = newest(lambda d: d["tool"]["name"] == "tarvex-query" and "check" in d)
machines = set(run) | set(inv)
because = {k: d.get("settingsNotReadBecause") for k, d in inv.items()}
unknown = {k for k in machines if because.get(k) == "unknown-build" or
           any(m.startswith("Definition file ") for m in run.get(k, {}).get("messages", []))}
want = {
    "machines": len(machines),
    "compliant": sum(1 for d in chk.values() if d["check"]["compliant"]),
    "drifting": sum(1 for d in chk.values() if not d["check"]["compliant"]),
    "failed": sum(1 for d in run.values() if d["outcome"] not in ("changed", "unchanged")),
    "settings-not-read": sum(1 for b in because.values() if b == "password"),
    "unknown-build": len(unknown),
    "not-read": 2,
}
want["not-judged"] = want["machines"] - want["compliant"] - want["drifting"]
got = {k: int(re.search(r'id="sum-%s">(\d+)<' % k, page).group(1)) for k in want}
assert got == want, (got, want)
assert sorted(d["outcome"] for d in run.values()) == sorted(runs), sorted(d["outcome"] for d in run.values())

# Drift per setting: one block per build and control file's bytes.
groups = collections.defaultdict(list)
for d in chk.values():
    groups[(d["buildId"], d["check"]["controlSha256"])].append(d)
assert len(groups) == 2, "the revised control file is a group of its own: %s" % list(groups)
blocks = re.split(r'(?=<h3>)', page.split('<h2 id="drift">')[1].split("<h2 ")[0])
for (build, sha), ds in groups.items():
    names = sorted({d["check"]["control"] for d in ds})
    head = '<h3>Build %s, control file%s %s</h3>\n<p>%d machines checked, %d drifting. SHA-256 <span class="k">%s</span></p>' % (
        build, "s" if len(names) > 1 else "", esc(", ".join(names)), len(ds),
        sum(1 for d in ds if not d["check"]["compliant"]), sha)
    block = [b for b in blocks if b.startswith(head)]
    assert len(block) == 1, (head, blocks)
    settings = collections.Counter(x["name"] for d in ds for x in d["check"]["drift"])
    for name, n in settings.items():
        assert '<td>%s</td><td class="n">%d of %d</td>' % (esc(name), n, len(ds)) in block[0], (name, block[0])
    assert block[0].count('<td class="n">') == len(settings), block[0]

# Settings not read: the reason's key and the inventory's words.
for k, b in because.items():
    if b:
        assert '<td>%s</td><td class="w">%s</td>' % (b, esc(inv[k]["settingsNotRead"])) in page, (b, inv[k]["settingsNotRead"])

# Failures by outcome and the run's last line, counted.
fails = collections.Counter((d["outcome"], d["messages"][-1] if d["messages"] else "(none)") for d in run.values()
                            if d["outcome"] not in ("changed", "unchanged"))
for (outcome, message), n in fails.items():
    assert '<td>%s</td><td class="w">%s</td><td class="n">%d</td>' % (outcome, esc(message), n) in page, (outcome, message)

rows = {r["key"]: r for r in csv.DictReader(open(table, newline="", encoding="utf-8"))}
assert set(rows) == machines, (set(rows), machines)
def cell(s):  # a text as the table holds it: a formula's first character made harmless
    return "'" + s if s[:1] in ("=", "+", "-", "@", "\t", "\r") else s
for k, d in inv.items():
    r, m = rows[k], d["machine"]
    assert (r["build"], r["bios_version"]) == (d["buildId"], cell(d["biosVersion"])), (r, d)
    assert r["administrator_password"] == ("installed" if d["administratorPassword"]["installed"] else "not installed"), r
    assert (r["settings_read"], r["settings_not_read_because"]) == ("yes" if d["settingsRead"] else "no", d.get("settingsNotReadBecause", "")), r
    assert (r["manufacturer"], r["product_name"], r["serial_number"]) == tuple(
        cell(m.get(x, "")) for x in ("manufacturer", "productName", "serialNumber")), r
for k, d in chk.items():
    r = rows[k]
    assert (r["compliance"], r["control_sha256"], r["drift_count"]) == (
        "compliant" if d["check"]["compliant"] else "drifting", d["check"]["controlSha256"], str(len(d["check"]["drift"]))), r
    assert r["drifting_settings"] == "; ".join(x["name"] for x in d["check"]["drift"]), r["drifting_settings"]
for k, d in run.items():
    r = rows[k]
    assert (r["last_run_outcome"], r["last_run_time"], r["last_run_exit_code"]) == (d["outcome"], d["time"], str(d["exitCode"])), r
    assert (r["last_run_kesta_code"], r["last_run_changes"]) == (str(d.get("kestaCode", "")), str(len(d["changes"]))), r
    assert r["last_run_message"] == cell(([m for m in d["messages"] if m] or [""])[-1]), r
for k in machines:
    assert rows[k]["unknown_build"] == ("yes" if k in unknown else "no"), rows[k]

# The machine's own texts: on the page as text, never as markup.
assert esc(hostile_bios) in page, "the BIOS version as text"
for markup in ("<img", "<script"):
    assert markup not in page, markup
EOF
exit $((failures > 0))
