#!/usr/bin/env python3
# Documents for the tarvex-report benchmark: N documents of N/2 machines,
# as a fleet's share holds them: each machine's tarvex-query /json /check
# document (all selections, about 3 KB) as a file of its own, and its
# tarvex /report document (about 1 KB) as a line of one of 16 JSON Lines
# logs. A tenth of the machines drift, one in 25 failed its last run.
#
#   gen.py N FOLDER      prints the documents' total size in bytes
import json, os, random, sys

n, folder = int(sys.argv[1]), sys.argv[2]
rng = random.Random(n)
os.makedirs(os.path.join(folder, "inventory"), exist_ok=True)
os.makedirs(os.path.join(folder, "logs"), exist_ok=True)
builds = [("7Q", "7QKT24AUS-1.07"), ("7Q", "7QKT24AUS-1.09"), ("8R", "8RMX31AUS-2.03")]
names = ["cmosDiskettelessMode", "cmosNumLockAtBoot", "cmosQuickBoot", "cmosSerialPortA", "cmosParallelPortMode",
         "cmosPowerOnDelay", "cmosAcRecovery", "cmosfddtype", "cmosEquipment", "cmosWakeOnLan", "cmosUsbLegacy",
         "cmosChassisIntrusion", "cmosAsset", "alarmtimeminute", "alarmtimehour", "alarmdayofmonth"]
boot = ["AutomaticBootSequence", "ErrorBootSequence", "MfgBootSequence", "PrimaryBootSequence"]
devices = ["diskette", "cdrom", "harddisk", "network", "none", "none", "none", "none"]
total = 0
logs = [open(os.path.join(folder, "logs", "tarvex-%02d.jsonl" % i), "w") for i in range(16)]
for m in range(n // 2):
    build, bios = builds[m % len(builds)]
    host = "PC-%05d" % m
    ident = {"buildId": build, "biosVersion": bios, "manufacturer": "Vornel", "productName": "Desk " + build,
             "serialNumber": "SN%08d" % m, "uuid": "4C4C4544-%04X-3510-8056-B4C04F%06X" % (m % 65536, m)}
    sel = [{"name": nm, "setting": rng.choice(["enable", "disable"]), "raw": rng.randrange(2),
            "where": {"block": "cmos", "offset": 128 + i, "mask": 1}} for i, nm in enumerate(names)]
    sel += [{"name": b, "setting": devices, "raw": [1, 2, 3, 4, 0, 0, 0, 0],
             "where": {"block": "boot", "offset": 8 * i, "length": 8}} for i, b in enumerate(boot)]
    drift = []
    if m % 10 == 0:
        drift = [{"name": "cmosQuickBoot", "current": "disable", "wanted": "enable"},
                 {"name": "PrimaryBootSequence", "current": devices, "wanted": ["cdrom"] + devices[1:]}]
    inv = {"schemaVersion": 2, "tool": {"name": "tarvex-query", "version": "1.0"},
           "time": "2027-01-%02dT%02d:%02d:00Z" % (1 + m % 28, m % 24, m % 60), "hostName": host, "machine": ident,
           "buildId": build, "biosId": bios[:9], "biosVersion": bios, "source": "machine",
           "administratorPassword": {"installed": m % 3 == 0}, "cmosChecksumMatches": True, "nvramCrcMatches": True,
           "settingsRead": True, "selections": sel,
           "check": {"control": "golden%s.txt" % build, "compliant": not drift, "drift": drift,
                     "passwordCommandsPassedOver": 0, "forBuild": build}}
    text = json.dumps(inv, indent=2)
    with open(os.path.join(folder, "inventory", host + ".json"), "w") as f:
        f.write(text)
    outcome = "password" if m % 25 == 0 else rng.choice(["changed", "unchanged"])
    run = {"schemaVersion": 1, "tool": {"name": "tarvex", "version": "1.0"},
           "time": "2027-01-%02dT%02d:%02d:30Z" % (1 + m % 28, m % 24, m % 60), "hostName": host, "machine": ident,
           "run": {"mode": "machine", "control": {"name": "golden%s.txt" % build, "sha256": "%064x" % (m % 3)},
                   "commandLine": "golden%s.txt /PAP ********" % build, "forBuild": build},
           "outcome": outcome, "exitCode": 1 if outcome == "password" else 0,
           "kestaCode": 9 if outcome == "password" else 0, "restartNeeded": outcome == "changed",
           "changes": [{"selection": "cmosQuickBoot", "before": "disable", "after": "enable"},
                       {"selection": "PrimaryBootSequence", "before": devices, "after": ["cdrom"] + devices[1:]},
                       {"selection": "cmosSuperPassword", "passwordSet": True}] if outcome == "changed" else [],
           "messages": ["The administrator password is missing or wrong."] if outcome == "password"
           else ["Tarvex%s - completed successfully" % build]}
    line = json.dumps(run) + "\n"
    logs[m % 16].write(line)
    total += len(text) + len(line)
for f in logs:
    f.close()
print(total)
