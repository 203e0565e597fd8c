#!/bin/bash
# The zip as an administrator gets it: CPack packs the build tree, the zip
# is unpacked into a fresh folder, and the programs in it run as shipped on
# the simulated machine of the test bed's session. A file missing from the
# package, or one that does not belong there, fails here.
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
loader=${WINELOADER:-/usr/lib/wine/wine64}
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
wanted="SHA256SUMS
busgate.dll
busgate.h
docs/admin-guide.md
docs/busgate.md
docs/definition-file.md
docs/kesta.md
tarvex.exe"
for id in "${ids[@]}"; do
  wanted+=$'\n'"kesta$id.exe"$'\n'"samples/vornel$id.sample.def"
done
if [ $query = 1 ]; then
  wanted+=$'\ndocs/tarvex-query.md\ntarvex-query.exe'
fi
wanted=$(sort <<<"$wanted")
got=$(find . -type f | sed 's|^\./||' | sort)
check "the package holds exactly its files" same "files" "$(tr '\n' ' ' <<<"$wanted")" "$(tr '\n' ' ' <<<"$got")"
check "SHA256SUMS lists every other file" \
  same "listed" "$(grep -vx SHA256SUMS <<<"$wanted" | tr '\n' ' ')" "$(awk '{print $2}' SHA256SUMS | sort | tr '\n' ' ')"
check "SHA256SUMS matches the files" sha256sum --quiet -c SHA256SUMS

# The machine type in each PE header matches the zip's name.
machine() { # file -> 8664 (x64) or 014c (x86)
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' '
}
[ "$arch" = win64 ] && want=8664 || want=014c
for f in tarvex.exe $(printf 'kesta%s.exe ' "${ids[@]}") busgate.dll $([ $query = 1 ] && echo tarvex-query.exe); do
  check "$f is built for $arch" same "$f machine" "$want" "$(machine "$f")"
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

[ "$failures" = 0 ] && echo "package ($arch): all passed" || echo "package ($arch): $failures failed"
exit $((failures != 0))
