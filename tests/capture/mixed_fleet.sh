#!/bin/bash
# One folder holding every build's pair (kesta<id> and vornel<id>.def), as
# a fleet's share holds them: the same tarvex picks the pair of the machine
# it runs on; a kesta refuses a machine of another build; a listing taken on
# one build does not pass /check on another.
#
#   mixed_fleet.sh host|wine BUILD_DIR ID ID...   (wine: inside the test bed)
set -uo pipefail

builds=("${@:3}")
[ "${#builds[@]}" -ge 2 ] || { echo "mixed_fleet: needs two simulated builds or more" >&2; exit 2; }
. "$(dirname "$0")/../support/sim_session.sh" "$1" "$2" "${builds[0]}"
for f in "$build/configurator/tarvex$exe" "$build/configurator/tarvex-query$exe"; do
  [ -f "$f" ] || { echo "mixed_fleet: build tarvex and tarvex-query first" >&2; exit 2; }
done
cp "$build/configurator/tarvex$exe" "$build/configurator/tarvex-query$exe" "$work/"
for b in "${builds[@]}"; do
  cp "$build/capture/kesta$b$exe" "$root/configurator/definitions/vornel$b.def" "$work/" || exit 2
done
cd "$work"

run() { # program args...: stdout and stderr to $out, code to $rc
  local p=$1; shift
  if [ "$mode" = wine ]; then "$loader" "./$p.exe" "$@"; else "./$p" "$@"; fi </dev/null >o.txt 2>&1
  rc=$?
  out=$(tr -d '\r' <o.txt)
}
on() { simctl load - <<<"build $1" >/dev/null; }
byte() { simctl cmos "$1" | tr -d '\r'; }
dumpField() { simctl dump | tr -d '\r' | awk -v f="$1" '$1 == f {print $2}'; }
selections() { sed -n 's/^selection=//p' "vornel$1.def"; }

. "$root/tests/support/checks.sh"

for b in "${builds[@]}"; do
  def=vornel$b.def
  loc=$(printf %02X "$(defLine cmosDiskettelessMode byte)")
  mask=$(defLine cmosDiskettelessMode mask)
  on "$b"
  rm -f ./*.dat
  run tarvex /cmosDiskettelessMode enable
  check "$b machine: tarvex ends with 0" [ "$rc" = 0 ] || sed 's/^/     /' <<<"$out"
  check "$b machine: tarvex's completion line names $b" has "$out" "Tarvex$b - completed successfully"
  check "$b machine: kesta$b captured into vornel$b.dat, no other data file" [ "$(ls ./*.dat)" = "./vornel$b.dat" ]
  check "$b machine: the data file's BIOS ID is the machine's" \
    [ "$(dd if="vornel$b.dat" bs=1 skip=256 count=9 2>/dev/null)" = "$(dumpField bios-version | cut -c1-9)" ]
  check "$b machine: the setting at CMOS 0x$loc by vornel$b.def" \
    [ $(( 0x$(byte "$loc") & mask )) = $(( $(defLine cmosDiskettelessMode enable) )) ]
  run tarvex-query
  printf '%s\n' "$out" >"listing$b.txt"
  check "$b machine: tarvex-query lists it" [ "$rc" = 0 ]
done

for a in "${builds[@]}"; do
  for b in "${builds[@]}"; do
    [ "$a" = "$b" ] && continue
    on "$b"
    before=$(simctl dump | tr -d '\r' | grep '^cmos ')
    run "kesta$a" other.dat /Capture
    check "kesta$a on a $b machine: code 2" [ "$rc" = 2 ]
    check "kesta$a on a $b machine: its message" has "$out" "This program only supports machines with BIOS build $a."
    # The first selection of a's listing that b's definition file lacks.
    lacks=$(sed -n 's|^/\([^ ]*\).*|\1|p' "listing$a.txt" | grep -vx forBuild | grep -vxFf <(selections "$b") | head -n1)
    check "$a listing on a $b machine: vornel$b.def lacks a selection of it ($lacks)" [ -n "$lacks" ]
    run tarvex-query /check "listing$a.txt"
    check "$a listing on a $b machine: /check exits 1" [ "$rc" = 1 ]
    check "$a listing on a $b machine: /check refuses another build's listing" \
      same "$out" "The control file listing$a.txt was made for build $a; this machine is build $b."
    # Written by hand (no comment lines, no build line) it is read as ever.
    grep -v '^#\|^/forBuild ' "listing$a.txt" >"hand$a.txt"
    run tarvex-query /check "hand$a.txt"
    check "$a listing without its build line on a $b machine: /check exits non-zero" [ "$rc" != 0 ]
    check "$a listing without its build line on a $b machine: /check names what vornel$b.def lacks" \
      has "$out" "This selection is not defined in vornel$b.def file: /$lacks"
    # Only the lines that $b's definition takes as they stand, so that the
    # build line alone stands between the listing and the machine.
    {
      sed -n '1,3p' "listing$a.txt"
      while read -r sel word rest; do
        [ -z "$rest" ] && [ -n "$word" ] && [ -n "$(def=vornel$b.def defLine "${sel#/}" "$word")" ] && echo "$sel $word"
      done < <(grep '^/' "listing$a.txt" | grep -v '^/forBuild ')
    } >"shared$a.txt"
    check "$a listing on a $b machine: lines that $b takes as they stand" [ "$(grep -c '^/' "shared$a.txt")" -gt 3 ]
    rm -f ./*.dat
    run tarvex "shared$a.txt"
    check "$a listing of shared settings on a $b machine: tarvex exits 1" [ "$rc" = 1 ]
    check "$a listing of shared settings on a $b machine: tarvex refuses another build's listing" has "$out" \
      "The control file shared$a.txt was made for build $a; this machine is build $b; nothing is changed."
    check "$a listing of shared settings on a $b machine: nothing captured" bash -c '! ls ./*.dat 2>/dev/null'
    check "$a and $b: the machine unchanged, no update" \
      [ "$(simctl dump | tr -d '\r' | grep '^cmos ')" = "$before" -a "$(dumpField updates-this-boot)" = 0 ]
    grep -v '^/forBuild ' "shared$a.txt" >"sharedhand$a.txt"
    run tarvex "sharedhand$a.txt"
    check "the same lines without the build line on a $b machine: tarvex applies them" [ "$rc" = 0 ] ||
      sed 's/^/     /' <<<"$out"
  done
done

simctl load default >/dev/null # later tests meet the default machine

[ "$failures" = 0 ] && echo "mixed_fleet ($mode: ${builds[*]}): all passed" || echo "mixed_fleet ($mode): $failures failed"
exit $((failures != 0))
