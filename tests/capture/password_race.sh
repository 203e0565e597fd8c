#!/bin/bash
# Runs beside runs on a machine with an administrator password: the BIOS's
# hash is a chain of eight requests on shared state, and a chain begun by
# another run breaks one in progress. A tarvex-query /PAP loop beside kesta
# /Capture /pap loops: every run must pass the password, and no chain may
# have been broken.
#
#   password_race.sh host BUILD_DIR ID [ROUNDS]   native build; a state file of its own
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
rounds=${4:-15}
query=$build/configurator/tarvex-query$exe
[ -n "$kesta" ] && [ -f "$query" ] || { echo "password_race: build tarvex-query and kesta first" >&2; exit 2; }
cp "$query" "$kesta" "$def" "$work/"
cd "$work"

. "$root/tests/support/checks.sh"

simctl load - <<<"$machine"$'\npassword 1E302E' >/dev/null
# Every loop ends by itself; the bound only stops a run that hangs.
bound=120
queryLoop() {
  local n bad=0
  for ((n = 0; n < rounds; n++)); do
    timeout "$bound" "./tarvex-query" /PAP 1E302E </dev/null >q.out 2>&1 || { bad=$((bad + 1)); cp q.out q.failed; }
  done
  echo "$bad" >query.bad
}
kestaLoop() {
  local k=$1 n bad=0
  for ((n = 0; n < rounds * 2; n++)); do
    timeout "$bound" "./kesta$id" "k$k.dat" /c /pap 1E302E </dev/null >"k$k.out" 2>&1 || { bad=$((bad + 1)); cp "k$k.out" "k$k.failed"; }
  done
  echo "$bad" >"kesta$k.bad"
}

start=$SECONDS
queryLoop &
pids=($!)
for k in 1 2 3 4; do
  kestaLoop "$k" &
  pids+=($!)
done
wait "${pids[@]}"
echo "     $((rounds)) tarvex-query and $((rounds * 8)) kesta runs in $((SECONDS - start)) s"

# A chain of ours that met another's start would be tried once more and
# likely pass: the machine's count of broken chains tells.
broken=$(simctl dump | tr -d '\r' | awk '$1 == "broken-hash-chains" {print $2}')
check "no hash chain was broken (broken: ${broken:-?})" [ "${broken:-x}" = 0 ]
check "every tarvex-query run passed the password" [ "$(cat query.bad)" = 0 ]
[ -f q.failed ] && sed 's/^/     /' q.failed
for k in 1 2 3 4; do
  check "every kesta run of loop $k passed the password" [ "$(cat "kesta$k.bad")" = 0 ]
  [ -f "k$k.failed" ] && sed 's/^/     /' "k$k.failed"
done

simctl load - <<<"$machine" >/dev/null # later tests meet the default machine

[ "$failures" = 0 ] && echo "password_race ($mode, $id): all passed" || echo "password_race ($mode, $id): $failures failed"
exit $((failures != 0))
