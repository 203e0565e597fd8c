#!/bin/bash
# The zip as an administrator gets it: CPack packs the build tree, the zip
# is unpacked into a fresh folder, and the programs in it run as shipped on
# the simulated machine of the test bed's session. A file missing from the
# package, or one that does not belong there, fails here. Every program and
# the DLL are checked for what the release promises: an application
# manifest in each program, no link time stamp or build path, a zip and a
# Windows Installer package that come out the same when packed again, and
# with SIGN_PFX a signature on each program and on the package that
# verifies against the throwaway certificate the test makes.
#
#   package_test.sh BUILD_DIR CPACK VERSION ARCH ID=KESTA_VERSION[=sim]...
#                                            (inside the test bed)
# One ID=... per row of the build table; =sim marks the builds the
# simulated machine can be.
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR CPACK VERSION ARCH ID=KESTA_VERSION[=sim]...}" && pwd) || exit 2
cpack=${2:?} version=${3:?} arch=${4:?}
rows=("${@:5}")
[ "${#rows[@]}" -gt 0 ] || { echo "package: no build of the build table given" >&2; exit 2; }
ids=() simulated=()
declare -A kestaVersion
for row in "${rows[@]}"; do
  IFS== read -r rid rversion rsim <<<"$row"
  ids+=("$rid")
  kestaVersion[$rid]=$rversion
  [ "$rsim" = sim ] && simulated+=("$rid")
done
: "${WINEPREFIX:?run inside tests/wine/testbed.sh}"
# The unsigned runs must not pick up a certificate from the caller.
unset SIGN_PFX SIGN_PASS SIGN_PASS_FILE SIGN_TIMESTAMP_URL
loader=${WINELOADER:-/usr/lib/wine/wine64}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/../support/checks.sh"
win() { "$loader" "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
simctl() { win "$build/sim/simctl.exe" "$@"; }

# tarvex-query ships once the tree builds it.
query=0
[ -f "$build/configurator/tarvex-query.exe" ] && query=1

name=vornel-tools-$version-$arch
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "package: cpack failed"
  exit 1
fi
zip=$work/cpack/$name.zip
check "cpack made $name.zip" [ -f "$zip" ]
[ -f "$zip" ] || exit 1
check "the zip's checksum file matches it" \
  [ "$(cut -d' ' -f1 "$zip.sha256")" = "$(sha256sum "$zip" | cut -d' ' -f1)" ]

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || { echo "package: cannot unpack"; exit 1; }
top=$work/unpacked/$name
check "the zip holds one folder, $name" [ "$(ls "$work/unpacked")" = "$name" ]
cd "$top" || exit 1

# Exactly these files: no simulator, test or bench file, no kernel driver.
wanted="README.txt
SHA256SUMS
busgate.dll
busgate.h
docs/admin-guide.md
docs/busgate.md
docs/definition-file.md
docs/kesta.md
docs/tarvex-report.md
docs/tarvex-run.schema.json
docs/tarvex.md
tarvex-report.exe
tarvex.exe"
for id in "${ids[@]}"; do
  wanted+=$'\n'"kesta$id.exe"$'\n'"samples/vornel$id.sample.def"
done
# Every script of the source tree's scripts/ ships.
scripts=$(cd "$src/scripts" && ls -- *.cmd)
for f in $scripts; do
  wanted+=$'\n'"scripts/$f"
done
if [ $query = 1 ]; then
  wanted+=$'\ndocs/tarvex-query.md\ndocs/tarvex-query.schema.json\ntarvex-query.exe'
fi
wanted=$(sort <<<"$wanted")
got=$(find . -type f | sed 's|^\./||' | sort)
check "the package holds exactly its files" same "files" "$(tr '\n' ' ' <<<"$wanted")" "$(tr '\n' ' ' <<<"$got")"
check "SHA256SUMS lists every other file" \
  same "listed" "$(grep -vx SHA256SUMS <<<"$wanted" | tr '\n' ' ')" "$(awk '{print $2}' SHA256SUMS | sort | tr '\n' ' ')"
check "SHA256SUMS matches the files" sha256sum --quiet -c SHA256SUMS

# README.txt is where an administrator starts: it gives the version and
# the architecture, and names every file and folder of the package.
readme=$(tr -d '\r' <README.txt 2>/dev/null)
[ "$arch" = win64 ] && bits=64-bit || bits=32-bit
check "README.txt: the version and the architecture on its first line" \
  has "$(head -n1 <<<"$readme")" "Vornel BIOS setup tools $version ($bits Windows)"
readmeNames() {
  local f name
  for f in $wanted; do
    case $f in
      docs/*) name=${f#docs/} ;;
      samples/*) name='samples\' ;;
      *) name=${f//\//\\} ;;   # as Windows writes it: scripts\detect.cmd
    esac
    has "$readme" "$name" || { echo "     README.txt does not name $name"; return 1; }
  done
}
check "README.txt names every file of the package" readmeNames
# cmd and Notepad read CR LF; a script with bare LF misreads labels.
for f in README.txt $(sed 's|^|scripts/|' <<<"$scripts"); do
  check "$f: every line ends with CR LF" python3 -c '
import sys; d = open(sys.argv[1], "rb").read()
sys.exit(0 if d.count(b"\n") == d.count(b"\r\n") > 0 else "     bare LF in " + sys.argv[1])' "$f"
done

# The machine type in each PE header matches the zip's name.
machine() { # file -> 8664 (x64) or 014c (x86)
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' '
}
[ "$arch" = win64 ] && want=8664 || want=014c
# Whatever programs the package has, and the DLL: the checks below go by
# what was installed, not by a list of names.
pes=$(find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)
programs=$(grep -i '\.exe$' <<<"$pes")
for f in $pes; do
  check "$f is built for $arch" same "$f machine" "$want" "$(machine "$f")"
done

# What makes one commit build the same bytes anywhere: no link time in the
# COFF header, no source or build folder in the file.
u4() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
securitySize() { # the certificate table's size in the PE data directory
  local pe opt magic
  pe=$(u4 "$1" 60); opt=$((pe + 24))
  magic=$(od -An -t x2 -j $opt -N 2 "$1" | tr -d ' ')
  [ "$magic" = 020b ] && opt=$((opt + 112)) || opt=$((opt + 96))
  u4 "$1" $((opt + 4 * 8 + 4))
}
for f in $pes; do
  check "$f: no link time stamp" same "$f TimeDateStamp" 0 "$(u4 "$f" $(($(u4 "$f" 60) + 8)))"
  check "$f: no build folder in it" bash -c '! grep -qaF -e "$1" -e "$2" "$3"' - "$src/" "$build/" "$f"
  check "$f: unsigned without SIGN_PFX" same "$f certificate table" 0 "$(securitySize "$f")"
done

# Packing the same tree again gives the same zip, byte for byte.
if "$cpack" --config "$build/CPackConfig.cmake" -B "$work/again" >"$work/again.log" 2>&1; then
  check "packed again: the same zip" cmp "$zip" "$work/again/$name.zip"
else
  cat "$work/again.log"; check "packed again" false
fi
# The Windows Installer package beside the zip (its tables and a run of
# msiexec: msi_test.sh), made again the same.
msi=$work/cpack/$name.msi
check "cpack made $name.msi beside the zip" [ -f "$msi" ]
check "the package's checksum file matches it" \
  [ "$(cut -d' ' -f1 "$msi.sha256" 2>/dev/null)" = "$(sha256sum "$msi" | cut -d' ' -f1)" ]
check "packed again: the same Windows Installer package" cmp "$msi" "$work/again/$name.msi"
check "the zip's entries are sorted and dated alike" python3 - "$zip" <<'PY'
import sys, zipfile
infos = zipfile.ZipFile(sys.argv[1]).infolist()
names = [i.filename for i in infos]
ok = names == sorted(names, key=str.encode) and len({i.date_time for i in infos}) == 1 and not any(i.extra for i in infos)
sys.exit(0 if ok else "     entries: " + " ".join(f"{i.filename}@{i.date_time}" for i in infos))
PY

# Each program's application manifest, as Windows finds it: exactly one,
# resource 1, asking for the caller's rights, for Windows 10 and 11, long
# paths on. Elements in the wrong namespace count as missing, as they do
# for Windows.
manifests() { win "$build/tests/package/manifest_info.exe" "$@"; }
checkManifest() { # file
  local list
  list=$(manifests "$1") || { echo "     $list"; return 1; }
  [ "$(awk '{print $1}' <<<"$list")" = 1 ] || { echo "     $1 manifests: $list"; return 1; }
  "$loader" "$build/tests/package/manifest_info.exe" "$1" 1 </dev/null >"$work/manifest.xml" 2>/dev/null || return 1
  python3 - "$work/manifest.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
compat = "{urn:schemas-microsoft-com:compatibility.v1}"
ws2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
root = ET.parse(sys.argv[1]).getroot()
problems = []
if root.tag != v1 + "assembly" or root.get("manifestVersion") != "1.0":
    problems.append("root " + root.tag)
levels = root.findall(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
if [(e.get("level"), e.get("uiAccess")) for e in levels] != [("asInvoker", "false")]:
    problems.append("requestedExecutionLevel")
oses = [e.get("Id") for e in root.findall(f"{compat}compatibility/{compat}application/{compat}supportedOS")]
if "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" not in oses:
    problems.append("supportedOS Windows 10/11")
paths = root.findall(f"{v3}application/{v3}windowsSettings/{ws2016}longPathAware")
if [e.text for e in paths] != ["true"]:
    problems.append("longPathAware")
sys.exit("     missing or wrong: " + ", ".join(problems) if problems else 0)
PY
}
for f in $programs; do
  check "$f: its application manifest" checkManifest "$f"
done

# The DLLs each program loads at start, from its import table: no USER32
# (it costs every start about as much as the rest of the program's load;
# kesta loads it only for the restart offer) and no ADVAPI32 (it brings two
# more DLLs: the machine lock takes its calls from KERNELBASE, the restart
# offer loads it). KERNEL32 must be seen, or the table was not read at all.
[ "$arch" = win64 ] && objdump=x86_64-w64-mingw32-objdump || objdump=i686-w64-mingw32-objdump
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u | tr '\n' ' '; }
noSlowImports() { # file
  local list
  list=$(imports "$1")
  [[ " $list" == *" KERNEL32.DLL "* ]] || { echo "     $1 imports: $list(no KERNEL32.DLL: table not read)"; return 1; }
  [[ " $list" != *" USER32.DLL "* && " $list" != *" ADVAPI32.DLL "* ]] || { echo "     $1 imports: $list"; return 1; }
}
for f in $programs; do
  check "$f: nothing of USER32 or ADVAPI32 in its import table" noSlowImports "$f"
done

# Version resources, read as Explorer reads them.
info() { win "$build/tests/package/version_info.exe" "$1"; }
field() { sed -n "s/^$2=//p" <<<"$1"; }
four() { awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }' <<<"$1"; }
programResource() { # file, version its banner shows
  local file=$1 v=$2 r
  r=$(info "$file") || { echo "     $r"; return 1; }
  same FileVersion "$v" "$(field "$r" FileVersion)" &&
    same ProductVersion "$v" "$(field "$r" ProductVersion)" &&
    same FILEVERSION "$(four "$v")" "$(field "$r" FILEVERSION)" &&
    same PRODUCTVERSION "$(four "$v")" "$(field "$r" PRODUCTVERSION)" &&
    same ProductName "Vornel BIOS setup tools" "$(field "$r" ProductName)" &&
    same CompanyName "Vornel tools team" "$(field "$r" CompanyName)" &&
    same OriginalFilename "$file" "$(field "$r" OriginalFilename)" &&
    same InternalName "${file%.exe}" "$(field "$r" InternalName)" &&
    [ -n "$(field "$r" FileDescription)" ]
}
bannerVersion() { sed -n 's/.*Version \([0-9][0-9.]*\).*/\1/p' <<<"$1" | head -n1; }

simctl load default >/dev/null || { echo "package: the simulated machine is not there"; exit 1; }
tv=$(bannerVersion "$(win ./tarvex.exe)")
check "tarvex's banner shows the project version" same "tarvex banner" "$version" "$tv"
check "tarvex.exe: version resource as its banner" programResource tarvex.exe "$tv"
for id in "${ids[@]}"; do
  kv=$(bannerVersion "$(win ./kesta$id.exe /Capture x.dat)")
  # The banner keeps its own version; the resource is the row's.
  check "kesta$id's banner shows a version" [ -n "$kv" ]
  check "kesta$id.exe: version resource as its row of the build table" programResource "kesta$id.exe" "${kestaVersion[$id]}"
done
if [ $query = 1 ]; then
  check "tarvex-query.exe: version resource with the project version" programResource tarvex-query.exe "$version"
fi
check "tarvex-report.exe: version resource with the project version" programResource tarvex-report.exe "$version"
busgate=$(info busgate.dll)
check "busgate.dll keeps its own version strings" bash -c '
  for want in "FileDescription=SMBus Application Interface DLL" FileVersion=6.4.0.0 ProductVersion=6.4.0.0 \
              "ProductName=SMBus Package (Version 6.4.0.0)" InternalName=busgate.dll OriginalFilename=busgate.dll; do
    grep -qxF -- "$want" <<<"$1" || { echo "     busgate.dll: no $want"; exit 1; }
  done' - "$busgate"

# The end-to-end run from the unpacked folder, as the admin guide says, on
# a machine of each simulated build, every pair in the one folder.
defLine() { # FILE SELECTION KEY
  awk -F= -v s="selection=$2" -v k="$3" '$0 == s {on = 1; next} /^selection=/ {on = 0} on && $1 == k {print $2; exit}' "$1"
}
for id in "${simulated[@]}"; do
  cp "samples/vornel$id.sample.def" "vornel$id.def"
done
for id in "${simulated[@]}"; do
  printf 'build %s\n' "$id" >machine.txt # simctl's input is not ours under win
  simctl load machine.txt >/dev/null || { echo "     no simulated $id machine"; failures=$((failures + 1)); continue; }
  loc=$(printf %02X "$(defLine "vornel$id.def" cmosDiskettelessMode byte)")
  mask=$(defLine "vornel$id.def" cmosDiskettelessMode mask)
  setting() { echo $(( 0x$(simctl cmos "$loc") & mask )); }
  check "$id machine: disketteless mode off" same "CMOS 0x$loc" $(( $(defLine "vornel$id.def" cmosDiskettelessMode disable) )) "$(setting)"
  out=$(win ./tarvex.exe /cmosDiskettelessMode enable); rc=$?
  check "$id machine, packaged tarvex: exit code 0" same "exit code" 0 "$rc"
  check "$id machine, packaged tarvex: completion line" has "$out" "Tarvex$id - completed successfully"
  check "$id machine, packaged tarvex: CMOS 0x$loc has the setting" \
    same "CMOS 0x$loc" $(( $(defLine "vornel$id.def" cmosDiskettelessMode enable) )) "$(setting)"
  if [ $query = 1 ]; then
    printf '/cmosDiskettelessMode enable\n' >wanted.txt
    printf '/cmosDiskettelessMode disable\n' >other.txt
    win ./tarvex-query.exe /check wanted.txt >/dev/null; rc=$?
    check "$id machine, packaged tarvex-query /check: compliant after the change (0)" same "exit code" 0 "$rc"
    win ./tarvex-query.exe /check other.txt >/dev/null; rc=$?
    check "$id machine, packaged tarvex-query /check: drift against another setting (2)" same "exit code" 2 "$rc"
  fi
done

simctl load default >/dev/null # later tests meet the default machine

# Signed: a throwaway code-signing certificate, its password in the
# environment. osslsigncode is reached through a stand-in on PATH that logs
# its arguments, so the test sees every command line the password could
# have been on.
cd "$work" || exit 1
pass="throwaway pass $RANDOM$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vornel package test" \
  -addext "extendedKeyUsage=codeSigning" -keyout key.pem -out cert.pem >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey key.pem -in cert.pem -out sign.pfx -passout fd:3 3<<<"$pass" ||
  { echo "package: cannot make the test certificate"; exit 1; }
real=$(command -v osslsigncode) || { echo "package: osslsigncode is not installed"; exit 1; }
mkdir bin
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>%q\nexec %q "$@"\n' "$work/argv.log" "$real" >bin/osslsigncode
chmod +x bin/osslsigncode
signedPack() { # folder, extra environment...
  local dir=$1; shift
  env PATH="$work/bin:$PATH" SIGN_PFX="$work/sign.pfx" "$@" \
    "$cpack" --config "$build/CPackConfig.cmake" -B "$work/$dir" >"$work/$dir.log" 2>&1
}
if signedPack signed SIGN_PASS="$pass"; then
  mkdir signed/unpacked && (cd signed/unpacked && cmake -E tar xf "../$name.zip") || exit 1
  stop=$work/signed/unpacked/$name
  for f in $pes; do
    check "signed $f verifies against the certificate" bash -c \
      'out=$(osslsigncode verify -CAfile "$1" -in "$2" 2>&1) && grep -q "Signature verification: ok" <<<"$out" || { echo "$out" | tail -n 3; exit 1; }' \
      - "$work/cert.pem" "$stop/$f"
  done
  # The verification looks at the bytes: one changed byte fails it.
  first=$(head -n1 <<<"$pes")
  cp "$stop/$first" "$work/tampered"
  printf 'X' | dd of="$work/tampered" bs=1 seek=$(($(stat -c %s "$work/tampered") / 2)) conv=notrunc 2>/dev/null
  check "a changed byte in signed $first fails the verification" \
    bash -c '! osslsigncode verify -CAfile "$1" -in "$2" >/dev/null 2>&1' - "$work/cert.pem" "$work/tampered"
  check "signed $name.msi verifies against the certificate" bash -c \
    'out=$(osslsigncode verify -CAfile "$1" -in "$2" 2>&1) && grep -q "Signature verification: ok" <<<"$out" || { echo "$out" | tail -n 3; exit 1; }' \
    - "$work/cert.pem" "$work/signed/$name.msi"
  check "signed $name.msi: its checksum file is the signed package's" \
    [ "$(cut -d' ' -f1 "$work/signed/$name.msi.sha256" 2>/dev/null)" = "$(sha256sum "$work/signed/$name.msi" | cut -d' ' -f1)" ]
  # Inside it, the signed programs: the package is made from the signed zip.
  check "signed $name.msi holds the signed programs" bash -c '
    mkdir -p "$3/x" && cd "$3/x" && msiextract "$1" >/dev/null &&
    cmp -s "$(find . -name tarvex.exe)" "$2/tarvex.exe"' - "$work/signed/$name.msi" "$stop" "$work/signed"
  check "signed: SHA256SUMS matches the signed files" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' - "$stop"
  check "signed: the other files as in the unsigned zip" bash -c '
    for f in $(cd "$1" && find . -type f ! -iname "*.exe" ! -iname "*.dll" ! -name SHA256SUMS); do
      cmp -s "$1/$f" "$2/$f" || { echo "     $f differs"; exit 1; }
    done' - "$stop" "$top"
  # What a rebuilder compares: a signed program without its signature is
  # the unsigned one but for the PE checksum and the padding signing adds.
  for f in $pes; do
    rm -f "$work/bare"
    osslsigncode remove-signature -in "$stop/$f" -out "$work/bare" >/dev/null 2>&1
    check "signed $f: the signature is the only change" python3 - "$work/bare" "$top/$f" <<'PY'
import struct, sys
bare, plain = (bytearray(open(p, "rb").read()) for p in sys.argv[1:3])
for image in (bare, plain):
    checksum = struct.unpack_from("<I", image, 60)[0] + 24 + 64
    image[checksum:checksum + 4] = bytes(4)
tail = bare[len(plain):]
sys.exit(0 if bare[:len(plain)] == plain and len(tail) < 8 and not any(tail) else "     differs")
PY
  done
else
  cat signed.log; check "cpack signs with SIGN_PFX and SIGN_PASS" false
fi
printf 'not the password\n' >wrong.pass
signedPack wrong SIGN_PASS_FILE="$work/wrong.pass"; rc=$?
check "a wrong password file fails the packing (no unsigned zip or package instead)" \
  bash -c '[ "$1" != 0 ] && ! [ -f "$2.zip" ] && ! [ -f "$2.msi" ]' - "$rc" "$work/wrong/$name"
check "the password was on no osslsigncode command line" bash -c '[ -s "$1" ] && ! grep -qF -- "$2" "$1"' - argv.log "$pass"
check "the password is in no packing output" bash -c '! grep -qF -- "$1" signed.log wrong.log' - "$pass"

[ "$failures" = 0 ] && echo "package ($arch): all passed" || echo "package ($arch): $failures failed"
exit $((failures != 0))
