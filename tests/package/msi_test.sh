#!/bin/bash
# The Windows Installer package as a configuration manager deploys it: its
# tables as msitools read them, then Wine's msiexec in the test bed's
# session: a quiet install of a lower version built here, the tools run in
# the install folder with an administrator's definition file copied there,
# the major upgrade to this version (one entry in the list of programs),
# the downgrade refused, and an uninstall that leaves the administrator's
# files and nothing of the package. (Wine's msiexec is not Windows
# Installer: the folder's ACL, the downgrade message box and the restart
# manager are not seen here.)
#
#   msi_test.sh BUILD_DIR CPACK VERSION ARCH ID   (inside the test bed;
#                                                  ID a simulated build)
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR CPACK VERSION ARCH ID}" && pwd) || exit 2
cpack=${2:?} version=${3:?} arch=${4:?} id=${5:?}
: "${WINEPREFIX:?run inside tests/wine/testbed.sh}"
unset SIGN_PFX SIGN_PASS SIGN_PASS_FILE SIGN_TIMESTAMP_URL
loader=${WINELOADER:-/usr/lib/wine/wine64}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
. "$src/tests/support/checks.sh"

if [ "$arch" = win64 ]; then
  folder="$WINEPREFIX/drive_c/Program Files/Vornel BIOS setup tools" programs=ProgramFiles64Folder bits=64-bit
else
  folder="$WINEPREFIX/drive_c/Program Files (x86)/Vornel BIOS setup tools" programs=ProgramFilesFolder bits=32-bit
fi
product="Vornel BIOS setup tools ($bits)"
# A version below this one: its last number less one, or 0.x below x.0.
lower=$(awk -F. '{ if ($NF > 0) { $NF = $NF - 1; print } else print "0." $0 }' OFS=. <<<"$version")

pack() { # VERSION FOLDER
  "$cpack" --config "$build/CPackConfig.cmake" -B "$2" -D CPACK_PACKAGE_VERSION="$1" \
    -D CPACK_PACKAGE_FILE_NAME="vornel-tools-$1-$arch" >"$2.log" 2>&1 || { cat "$2.log"; return 1; }
}
pack "$version" "$work/new" && pack "$lower" "$work/old" || { echo "msi: cpack failed"; exit 1; }
new=$work/new/vornel-tools-$version-$arch.msi old=$work/old/vornel-tools-$lower-$arch.msi

# What the install, the upgrade and the uninstall below rely on, read from
# the tables themselves.
check "msiinfo: the tables of $version and $lower" python3 - "$new" "$old" "$work/new/vornel-tools-$version-$arch.zip" \
    "$version" "$lower" "$programs" "$product" "$arch" <<'PY'
import subprocess, sys, zipfile
new, old, zip_path, version, lower, programs, product, arch = sys.argv[1:]
problems = []

def table(msi, name):
    lines = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True, check=True).stdout.splitlines()
    cols = lines[0].split("\t")
    return [dict(zip(cols, l.split("\t") + [""] * len(cols))) for l in lines[3:]]

def props(msi):
    return {r["Property"]: r["Value"] for r in table(msi, "Property")}

p, q = props(new), props(old)
for msi, pr, v in ((new, p, version), (old, q, lower)):
    if pr.get("ProductVersion") != v:
        problems.append(f"{msi}: ProductVersion {pr.get('ProductVersion')}, not {v}")
    if pr.get("ALLUSERS") != "1":
        problems.append(f"{msi}: not per machine (ALLUSERS {pr.get('ALLUSERS')})")
    if pr.get("ProductName") != product:
        problems.append(f"{msi}: ProductName {pr.get('ProductName')}")
if p.get("UpgradeCode") != q.get("UpgradeCode") or not p.get("UpgradeCode"):
    problems.append("the upgrade code differs between versions")
if p.get("ProductCode") == q.get("ProductCode"):
    problems.append("one product code for two versions")

# Upgrade: an older version is found and removed, a newer one found only,
# and that finding stops the install with a message.
rows = table(new, "Upgrade")
older = [r for r in rows if r["UpgradeCode"] == p["UpgradeCode"] and r["VersionMax"] == version
         and not int(r["Attributes"]) & 2]
newer = [r for r in rows if r["UpgradeCode"] == p["UpgradeCode"] and r["VersionMin"] == version
         and int(r["Attributes"]) & 2 and not int(r["Attributes"]) & 256]
if not older or not newer:
    problems.append(f"Upgrade rows: {rows}")
else:
    conds = {r["Condition"]: r["Description"] for r in table(new, "LaunchCondition")}
    stop = conds.get("NOT " + newer[0]["ActionProperty"], "")
    if product not in stop or "newer version" not in stop:
        problems.append(f"no downgrade message: {conds}")
    if older[0]["ActionProperty"] not in p.get("SecureCustomProperties", "").split(";"):
        problems.append("the upgrade's property is not secure")
seq = {r["Action"]: int(r["Sequence"]) for r in table(new, "InstallExecuteSequence")}
if not seq.get("InstallValidate", 0) < seq.get("RemoveExistingProducts", 0) < seq.get("InstallInitialize", 0):
    problems.append("RemoveExistingProducts is not between InstallValidate and InstallInitialize")

# Every file of the zip, at its place under INSTALLDIR, and nothing else.
dirs = {r["Directory"]: r for r in table(new, "Directory")}
inst = dirs.get("INSTALLDIR", {})
if inst.get("Directory_Parent") != programs or inst.get("DefaultDir") != "Vornel BIOS setup tools":
    problems.append(f"INSTALLDIR: {inst}")
def path(d):
    return "" if d == "INSTALLDIR" else path(dirs[d]["Directory_Parent"]) + dirs[d]["DefaultDir"].split("|")[-1] + "/"
comps = {r["Component"]: r for r in table(new, "Component")}
files = sorted(path(comps[r["Component_"]]["Directory_"]) + r["FileName"].split("|")[-1] for r in table(new, "File"))
zipped = sorted(i.filename.split("/", 1)[1] for i in zipfile.ZipFile(zip_path).infolist() if not i.is_dir())
if files != zipped:
    problems.append(f"files {sorted(set(files) ^ set(zipped))}")
if arch == "win64" and any(int(c["Attributes"]) & 256 == 0 for c in comps.values()):
    problems.append("a 32-bit component in the x64 package")

# The install folder for SYSTEM and Administrators only.
locks = table(new, "MsiLockPermissionsEx")
folders = {(r["Directory_"], r["Component_"]) for r in table(new, "CreateFolder")}
if [(r["LockObject"], r["Table"], r["SDDLText"]) for r in locks] != [("INSTALLDIR", "CreateFolder", "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")] \
        or not any(d == "INSTALLDIR" for d, _ in folders):
    problems.append(f"the folder's ACL: {locks} {folders}")
info = subprocess.run(["msiinfo", "suminfo", new], capture_output=True, text=True).stdout
if ("Template: " + ("x64" if arch == "win64" else "Intel") + ";1033") not in info:
    problems.append("summary template: " + info)
sys.exit("     " + "\n     ".join(problems) if problems else 0)
PY

# Wine's msiexec, started through cmd so that the whole exit code comes back
# (the loader's status keeps its low byte only).
cat >"$work/run.cmd" <<'EOF'
@echo off
%*
echo exit code %errorlevel%
EOF
msiexec() { # ARGS... -> $code
  local out
  out=$("$loader" cmd /c "$(winepath -w "$work/run.cmd" 2>/dev/null)" msiexec "$@" </dev/null 2>&1 | tr -d '\r')
  code=$(sed -n 's/^exit code //p' <<<"$out" | tail -n1)
}
w() { winepath -w "$1" 2>/dev/null; }
code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}'; }
# The list of programs: this product's entries, "DisplayName|DisplayVersion",
# in both registry views.
entries() {
  local view
  for view in 64 32; do
    "$loader" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$view </dev/null 2>/dev/null | tr -d '\r'
  done | awk -v p="$product" '
    /^HKEY/ { if (n == p) print n "|" v; n = ""; v = "" }
    $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); n = $0 }
    $1 == "DisplayVersion" { sub(/^ *DisplayVersion +REG_SZ +/, ""); v = $0 }
    END { if (n == p) print n "|" v }' | sort -u
}
cleanup() {
  for c in "$(code "$new")" "$(code "$old")"; do
    [ -n "$c" ] && msiexec /x "$c" /qn
  done
  rm -rf "$folder" "$work"
}
trap cleanup EXIT
# A run before this one that died half-way leaves nothing that counts here.
for c in "$(code "$new")" "$(code "$old")"; do msiexec /x "$c" /qn; done
rm -rf "$folder"

"$loader" "$build/sim/simctl.exe" load - <<<"build $id" >/dev/null 2>&1 || { echo "msi: no simulated $id machine"; exit 1; }

msiexec /i "$(w "$old")" /qn
check "msiexec /i $lower /qn: exit code 0" same "exit code" 0 "$code"
check "$lower installed: one entry in the list of programs" same "entries" "$product|$lower" "$(entries)"
check "$lower installed into $programs" [ -f "$folder/tarvex.exe" ] && [ -f "$folder/scripts/detect.cmd" ]

# The administrator's files: a definition file and a control file copied
# in, as a configuration manager's file copy puts them there.
cp "$folder/samples/vornel$id.sample.def" "$folder/vornel$id.def"
printf '/cmosDiskettelessMode enable\r\n' >"$folder/golden$id.txt"
out=$(cd "$folder" && "$loader" ./tarvex.exe /cmosDiskettelessMode enable </dev/null 2>&1 | tr -d '\r'); rc=$?
check "the installed tarvex, run in its folder: exit code 0" same "exit code" 0 "$rc"
check "the installed tarvex, run in its folder: completion line" has "$out" "Tarvex$id - completed successfully"
rm -f "$folder/vornel$id.dat"

msiexec /i "$(w "$new")" /qn
check "msiexec /i $version /qn over $lower: exit code 0" same "exit code" 0 "$code"
check "upgraded: one entry in the list of programs, $version" same "entries" "$product|$version" "$(entries)"
check "upgraded: the administrator's files kept" [ -f "$folder/vornel$id.def" ] && [ -f "$folder/golden$id.txt" ]
# The installed scripts from the install folder (a path with blanks).
out=$(cd "$folder" && PAP=none "$loader" cmd /c 'scripts\detect.cmd' </dev/null 2>&1 | tr -d '\r'); rc=$?
check "upgraded: scripts\\detect.cmd in the install folder finds the machine compliant (0)" same "exit code" 0 "$rc"
check "upgraded: scripts\\detect.cmd says Compliant" same "last line" Compliant "$(tail -n1 <<<"$out")"

msiexec /i "$(w "$old")" /qn
check "msiexec /i $lower over $version: refused with 1603" same "exit code" 1603 "$code"
check "refused downgrade: still one entry, $version" same "entries" "$product|$version" "$(entries)"

# Remember what the package put there, then take it away.
shipped=$(cd "$work/new" && python3 -c 'import sys, zipfile; [print(i.filename.split("/", 1)[1]) for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()]' "vornel-tools-$version-$arch.zip")
msiexec /x "$(code "$new")" /qn
check "msiexec /x PRODUCTCODE /qn: exit code 0" same "exit code" 0 "$code"
check "uninstalled: no entry in the list of programs" same "entries" "" "$(entries)"
left=$(cd "$folder" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
check "uninstalled: nothing of the package left" same "package files left" "" "$(grep -xF -f <(printf '%s\n' "$shipped") <<<"$left")"
check "uninstalled: the administrator's files kept, and only they" \
  same "left" "$(printf 'golden%s.txt\nvornel%s.def' "$id" "$id")" "$left"

"$loader" "$build/sim/simctl.exe" load default >/dev/null 2>&1
[ "$failures" = 0 ] && echo "msi ($arch): all passed" || echo "msi ($arch): $failures failed"
exit $((failures != 0))
