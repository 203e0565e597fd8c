#!/bin/bash
# The restart offer in a real window: kesta's update under Wine shows the
# Yes/No box on an Xvfb display, and xdotool answers it.
#
#   restart_box.sh BUILD_DIR      (a win64 build tree)
#
# Each answer gets a test-bed session with a display of its own: a second
# box in one session was seen to return at once, without being shown.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Inside a session: capture, then answer the update's box with KEY.
#   restart_box.sh --answer KEY WORKDIR
if [ "${1:-}" = --answer ]; then
  key=$2 work=$3
  build=$TESTBED_BUILD_DIR
  kesta=$(ls "$build"/capture/kesta*.exe | head -n1)
  cd "$work" || exit 1
  "$WINELOADER" "$kesta" box.dat /Capture /Quiet </dev/null >/dev/null 2>&1 || { echo "restart_box: capture failed" >&2; exit 1; }
  "$WINELOADER" "$kesta" box.dat /Update /v </dev/null >"$key.txt" 2>&1 &
  pid=$!
  wid=$(timeout 30 xdotool search --sync --name '^Information$' 2>/dev/null | head -n1)
  if [ -z "$wid" ]; then
    echo "restart_box: no Information box appeared" >&2
    kill "$pid" 2>/dev/null
  else
    xdotool key --window "$wid" "$key"
  fi
  wait "$pid"
  echo $? >"$key.rc"
  "$WINELOADER" "$build/sim/simctl.exe" cmos 10 </dev/null >/dev/null 2>&1
  echo $? >"$key.alive"
  tr -d '\r' <"$key.txt" >"$key.out"
  exit 0
fi

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 2
ls "$build"/capture/kesta*.exe >/dev/null 2>&1 && [ -f "$build/sim/simctl.exe" ] || { echo "restart_box: build kesta and simctl first" >&2; exit 2; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "restart_box: needs xvfb and xdotool" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for key in n y; do
  "$root/tests/wine/testbed.sh" run --display "$build" -- bash "$here/restart_box.sh" --answer "$key" "$work" ||
    { echo "restart_box: session for '$key' failed" >&2; exit 1; }
done

. "$root/tests/support/checks.sh"

check "No: kesta ends with 0" [ "$(cat "$work/n.rc")" = 0 ]
check "No: the run ends after the offer" [ "$(tail -c 13 "$work/n.out")" = "Rebooting..." ]
check "No: the process token is not touched" bash -c "! grep -q 'adjust privileges' '$work/n.out'"
check "No: the machine keeps running" [ "$(cat "$work/n.alive")" = 0 ]

check "Yes: kesta ends with 0" [ "$(cat "$work/y.rc")" = 0 ]
check "Yes: the shutdown privilege is enabled" bash -c "grep -q 'System is NT - Need to adjust privilegesCalling ExitWindowsEx....' '$work/y.out'"
check "Yes: ExitWindowsEx is reached and accepts" bash -c "grep -q 'Calling ExitWindowsEx' '$work/y.out' && ! grep -q 'SetPrivilege failed\|ExitWindowsEx failed' '$work/y.out'"

[ "$failures" = 0 ] && echo "restart_box: all passed" || echo "restart_box: $failures failed"
exit $((failures != 0))
