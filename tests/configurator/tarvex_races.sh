#!/bin/bash
# tarvex's file-only runs beside other runs (host: the simulated machine and
# the folder are shared by processes):
# - a new administrator password is hashed by the BIOS, in a chain of
#   requests that another run's chain breaks: file-only /newpap loops beside
#   a tarvex-query /PAP loop on a machine with a password. Every run must
#   pass, and no chain may have been broken;
# - two edits of one data file at once, each of another setting: after
#   every round the file holds both.
#
#   tarvex_races.sh host BUILD_DIR ID [ROUNDS]   native build; a state file of its own
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
rounds=${4:-15}
tarvex=$build/configurator/tarvex$exe
query=$build/configurator/tarvex-query$exe
[ -n "$kesta" ] && [ -f "$tarvex" ] && [ -f "$query" ] || { echo "tarvex_races: build tarvex, tarvex-query and kesta first" >&2; exit 2; }
# A capture is a base record, which names no build id: tarvex reads
# vornel.def for it.
cp "$tarvex" "$query" "$kesta" "$def" "$work/"
cp "$def" "$work/vornel.def"
cd "$work"

. "$root/tests/support/checks.sh"
brokenChains() { simctl dump | tr -d '\r' | awk '$1 == "broken-hash-chains" {print $2}'; }
# Every loop ends by itself; the bound only stops a run that hangs.
bound=120

# ---------------------------------------------------------------- new passwords
simctl load - <<<"$machine"$'\npassword 1E302E' >/dev/null
for k in 1 2 3; do
  "./kesta$id" "e$k.dat" /c /pap 1E302E </dev/null >/dev/null 2>&1
done
check "the captures to edit are there" test -s e1.dat -a -s e2.dat -a -s e3.dat
queryLoop() {
  local n bad=0
  for ((n = 0; n < rounds; n++)); do
    timeout "$bound" ./tarvex-query /PAP 1E302E </dev/null >q.out 2>&1 || { bad=$((bad + 1)); cp q.out q.failed; }
  done
  echo "$bad" >query.bad
}
newPasswordLoop() {
  local k=$1 n bad=0
  for ((n = 0; n < rounds * 2; n++)); do
    timeout "$bound" ./tarvex /file "e$k.dat" /newpap 1F2021 </dev/null >"e$k.out" 2>&1 &&
      grep -q "completed successfully" "e$k.out" || { bad=$((bad + 1)); cp "e$k.out" "e$k.failed"; }
  done
  echo "$bad" >"tarvex$k.bad"
}
start=$SECONDS
queryLoop &
pids=($!)
for k in 1 2 3; do
  newPasswordLoop "$k" &
  pids+=($!)
done
wait "${pids[@]}"
echo "     $rounds tarvex-query and $((rounds * 6)) tarvex /newpap runs in $((SECONDS - start)) s"
broken=$(brokenChains)
check "new passwords: no hash chain was broken (broken: ${broken:-?})" [ "${broken:-x}" = 0 ]
check "new passwords: every tarvex-query run passed the password" [ "$(cat query.bad)" = 0 ]
[ -f q.failed ] && sed 's/^/     /' q.failed
for k in 1 2 3; do
  check "new passwords: every tarvex /newpap run of loop $k hashed and saved" [ "$(cat "tarvex$k.bad")" = 0 ]
  [ -f "e$k.failed" ] && sed 's/^/     /' "e$k.failed"
done

# ---------------------------------------------------------------- two edits of one file
simctl load - <<<"$machine" >/dev/null
"./kesta$id" base.dat /c </dev/null >/dev/null 2>&1
./tarvex /file base.dat /cmosNumLockAtBoot off /cmosQuickBoot disable </dev/null >/dev/null 2>&1
settings() { ./tarvex-query /file "$1" </dev/null 2>/dev/null | grep -E '^/(cmosNumLockAtBoot|cmosQuickBoot) ' | tr '\n' ' '; }
check "two edits: the file to edit starts with both settings off" same "$(settings base.dat)" \
  "/cmosNumLockAtBoot off /cmosQuickBoot disable "
lost=0 failed=0
start=$SECONDS
for ((n = 0; n < rounds * 2; n++)); do
  cp base.dat f.dat
  timeout "$bound" ./tarvex /file f.dat /cmosNumLockAtBoot on </dev/null >a.out 2>&1 &
  a=$!
  timeout "$bound" ./tarvex /file f.dat /cmosQuickBoot enable </dev/null >b.out 2>&1 &
  b=$!
  wait "$a" || { failed=$((failed + 1)); cp a.out a.failed; }
  wait "$b" || { failed=$((failed + 1)); cp b.out b.failed; }
  got=$(settings f.dat)
  [ "$got" = "/cmosNumLockAtBoot on /cmosQuickBoot enable " ] || { lost=$((lost + 1)); lastLost=$got; }
done
echo "     $((rounds * 2)) rounds of two edits in $((SECONDS - start)) s"
check "two edits: every run completed" [ "$failed" = 0 ]
for f in a.failed b.failed; do [ -f "$f" ] && sed 's/^/     /' "$f"; done
check "two edits: both changes in the file after every round (lost in $lost)" [ "$lost" = 0 ]
[ "$lost" = 0 ] || echo "     last lost round: $lastLost"

[ "$failures" = 0 ] && echo "tarvex_races ($mode, $id): all passed" || echo "tarvex_races ($mode, $id): $failures failed"
exit $((failures != 0))
