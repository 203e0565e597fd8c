#!/bin/bash
# The machine lock's hand-over under Wine, with the real kesta: a holder
# killed while the program it started holds the lock leaves the machine
# locked until that program ends; a hand-over nobody gave gets nothing.
#
#   lock_handover.sh wine BUILD_DIR ID   inside the Wine test bed
set -uo pipefail

. "$(dirname "$0")/../support/sim_session.sh" "$@"
helper=$build/tests/platform/lock_handover.exe
[ -n "$kesta" ] && [ -f "$helper" ] || { echo "lock_handover: build kesta and lock_handover first" >&2; exit 2; }
cp "$kesta" "$helper" "$work/"
cd "$work"

. "$root/tests/support/checks.sh"
win() { "$loader" "$@" </dev/null >"$work/out.txt" 2>&1; }
capture() { VORNEL_MACHINE_LOCK_WAIT_MS=300 win "./kesta$id.exe" "$1" /Capture /Quiet; }

simctl load - <<<"$machine" >/dev/null
win ./lock_handover.exe hold-and-die; rc=$?
check "the holder was killed (code $rc)" [ "$rc" = 9 ]
check "its child took the lock handed down" [ "$(tr -d '\r' <child.held 2>/dev/null)" = held ]
capture second.dat; rc=$?
check "holder dead, child holding: a second kesta is refused (code $rc)" [ "$rc" = 13 ]
check "nothing was captured" [ ! -e second.dat ]
touch child.release
for ((n = 0; n < 250; n++)); do [ -e child.done ] && break; sleep 0.02; done
check "the child let go" [ -e child.done ]
capture second.dat; rc=$?
check "then a kesta gets the machine (code $rc)" [ "$rc" = 0 ]

for kind in mapping attributes; do
  VORNEL_MACHINE_LOCK_WAIT_MS=300 win ./lock_handover.exe forge "$kind" "kesta$id.exe" "$kind.dat" /Capture /Quiet; rc=$?
  check "a forged hand-over ($kind) gets nothing (code $rc)" [ "$rc" = 13 ]
  check "a forged hand-over ($kind): nothing captured" [ ! -e "$kind.dat" ]
done

[ "$failures" = 0 ] && echo "lock_handover ($mode, $id): all passed" || echo "lock_handover ($mode, $id): $failures failed"
exit $((failures != 0))
