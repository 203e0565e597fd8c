#!/bin/bash
# The configurator's real run on a fresh default simulated machine, under
# Wine: the setting before, one tarvex command, the setting after, and
# tarvex-query reading it back and checking compliance; then one line: the
# same tarvex on a machine of each other build, from the same folder.
# `make demo` runs it inside the Wine test bed (simulated driver loaded).
#
#   tools/demo.sh BUILD_DIR
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 2
root=$(cd "$(dirname "$0")/.." && pwd)
loader=${WINELOADER:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wine() { "$loader" "$@" </dev/null 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
simctl() { wine "$build/sim/simctl.exe" "$@"; }

# tarvex finds kesta and its definition file in the current folder: every
# build's pair, as on a fleet's share.
cp "$build/configurator/tarvex.exe" "$build/configurator/tarvex-query.exe" "$build"/capture/kesta??.exe "$work/" || exit 1
for k in "$build"/capture/kesta??.exe; do
  k=${k##*/kesta}
  cp "$root/configurator/definitions/vornel${k%.exe}.def" "$work/" || exit 1
done
cd "$work"

simctl load default >/dev/null || { echo "demo: the simulated machine is not there" >&2; exit 1; }

# cmosDiskettelessMode where the machine's definition file puts it.
first=$(simctl dump | awk '/^bios-version/ {print substr($2, 1, 2)}')
defLine() { awk -F= -v s="selection=$1" -v k="$2" '$0 == s {on = 1; next} /^selection=/ {on = 0} on && $1 == k {print $2; exit}' "vornel$first.def"; }
loc=$(printf %02X "$(defLine cmosDiskettelessMode byte)")
mask=$(defLine cmosDiskettelessMode mask)
setting() {
  local b
  b=$(simctl cmos "$loc")
  if (( 0x$b & mask )); then echo "enable  (CMOS 0x$loc = 0x$b)"; else echo "disable (CMOS 0x$loc = 0x$b)"; fi
}
checks() {
  simctl dump | awk '/^checksum/ {c=$2} /^nvram-crc/ {n=$NF} END {printf "PC/AT checksum %s, NVRAM CRC %s\n", c, n}'
}

echo "Machine: $(simctl dump | awk '/^bios-version/ {print $2}') (fresh default simulated machine)"
echo "Before:  cmosDiskettelessMode = $(setting)"
echo
echo "> tarvex /cmosDiskettelessMode enable"
wine ./tarvex.exe /cmosDiskettelessMode enable | sed '/^$/d; s/^/  /'
rc=${PIPESTATUS[0]}
echo
echo "After:   cmosDiskettelessMode = $(setting)"
echo "         $(checks)"
[ "$rc" = 0 ] || exit "$rc"

echo
echo "> tarvex-query    (the listing, a control file for tarvex; its line for the option)"
wine ./tarvex-query.exe >listing.txt
rc=$?
grep '^/cmosDiskettelessMode ' listing.txt | sed 's/^/  /'
[ "$rc" = 0 ] || exit "$rc"
echo
printf '/cmosDiskettelessMode enable\n' >wanted.txt
echo "> tarvex-query /check wanted.txt    (wanted.txt: /cmosDiskettelessMode enable)"
wine ./tarvex-query.exe /check wanted.txt | sed 's/^/  /'
rc=${PIPESTATUS[0]}
case $rc in
  0) echo "  exit code 0: compliant" ;;
  2) echo "  exit code 2: drift" ;;
  *) echo "  exit code $rc: the check failed" ;;
esac
[ "$rc" = 0 ] || exit "$rc"

echo
for k in kesta??.exe; do
  id=${k#kesta}; id=${id%.exe}
  [ "$id" = "$first" ] && continue
  printf 'build %s\n' "$id" >machine.txt
  simctl load machine.txt >/dev/null || { echo "demo: no simulated $id machine" >&2; exit 1; }
  version=$(simctl dump | awk '/^bios-version/ {print $2}')
  done=$(wine ./tarvex.exe /cmosDiskettelessMode enable | grep 'completed successfully')
  rc=${PIPESTATUS[0]}
  echo "The same tarvex.exe on an $id machine ($version): ${done:-exit code $rc} (kesta$id.exe, vornel$id.def)"
  [ "$rc" = 0 ] || exit "$rc"
done
simctl load default >/dev/null
exit 0
