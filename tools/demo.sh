#!/bin/bash
# The configurator's real run on a fresh default simulated machine, under
# Wine: the setting before, one tarvex command, the setting after.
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

# tarvex finds kesta and its definition file in the current folder.
cp "$build/configurator/tarvex.exe" "$build"/capture/kesta??.exe "$root/configurator/vornel7Q.def" "$work/" || exit 1
cd "$work"

simctl load default >/dev/null || { echo "demo: the simulated machine is not there" >&2; exit 1; }

setting() { # cmosDiskettelessMode: bit 0x04 of CMOS 0x82
  local b
  b=$(simctl cmos 82)
  if (( 0x$b & 0x04 )); then echo "enable  (CMOS 0x82 = 0x$b)"; else echo "disable (CMOS 0x82 = 0x$b)"; fi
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
exit "$rc"
