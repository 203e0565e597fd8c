# tarvex run documents in the fleet contract's shape, for the machines of
# one build, until real tarvex runs write them (report_run.sh):
#
#   python3 run_documents.py ID FOLDER
#
# FOLDER/OUTCOME.json: each machine's newest run (unknown-build.json: a
# run on a build without a definition file, outcome "failed");
# FOLDER/tarvex.jsonl: an older run of each of them, busy, and the only
# run of a machine whose driver could not be opened.
import json, os, sys

build, folder = sys.argv[1], sys.argv[2]
bios = {"7Q": "7QKT24AUS-1.07", "8R": "8RMX31AUS-2.03"}.get(build, build + "XX00AUS-1.00")
messages = {
    "changed": ["Tarvex%s - completed successfully" % build],
    "unchanged": ["The machine already has these settings; nothing was written.", "Tarvex%s - completed successfully" % build],
    "refused": ["The control file golden.txt is for build ZZ; this machine is build %s. Nothing is changed." % build],
    "password": ["The administrator password is missing or wrong."],
    "partly-written": ["CMOS is left partly written; if no password opens the BIOS, clear CMOS."],
    "unknown-build": ["Definition file vornel%s.def failed to open." % build],
}
codes = {"changed": 0, "unchanged": 0}

def doc(n, outcome, time, machine=True, lines=None):
    d = {"schemaVersion": 1, "tool": {"name": "tarvex", "version": "1.0"}, "time": time,
         "hostName": "PC-%s-%d" % (build, n)}
    if machine:
        d["machine"] = {"buildId": build, "biosVersion": bios, "manufacturer": "Vornel", "productName": "Desk " + build,
                        "serialNumber": "SN%s%04d" % (build, n), "uuid": "4C4C4544-0042-3510-8056-%s%08d" % (build.encode().hex().upper(), n)}
    d["run"] = {"mode": "machine", "control": {"name": "golden.txt", "sha256": "%064x" % n}, "forBuild": build}
    d["outcome"] = outcome
    d["exitCode"] = codes.get(outcome, 9 if outcome == "no-driver" else 1)
    if outcome in ("changed", "password", "partly-written"):
        d["kestaCode"] = {"changed": 0, "password": 9, "partly-written": 14}[outcome]
    d["restartNeeded"] = outcome == "changed"
    d["changes"] = [{"selection": "cmosQuickBoot", "before": "disable", "after": "enable"},
                    {"selection": "PrimaryBootSequence", "before": ["harddisk", "cdrom"], "after": ["cdrom", "harddisk"]},
                    {"selection": "cmosSuperPassword", "passwordSet": True}] if outcome == "changed" else []
    d["messages"] = lines or messages.get(outcome, [])
    return d

log = []
for n, name in enumerate(["changed", "unchanged", "refused", "password", "partly-written", "unknown-build"], 1):
    outcome = "failed" if name == "unknown-build" else name
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump(doc(n, outcome, "2027-01-05T10:%02d:00Z" % n, lines=messages[name]), f, indent=2)
    log.append(doc(n, "busy", "2027-01-04T10:%02d:00Z" % n,
                   lines=["Another run holds the machine (it reads or writes CMOS); nothing was read or written."]))
log.append(doc(7, "no-driver", "2027-01-06T09:00:00Z", machine=False,
               lines=["The BIOS service driver is not there: it could not be opened."]))
with open(os.path.join(folder, "tarvex.jsonl"), "w") as f:
    for d in log:
        f.write(json.dumps(d) + "\n")
