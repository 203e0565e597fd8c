#!/bin/bash
# The restart offer in a real window: kesta's update under Wine shows the
# Yes/No box on an Xvfb display, and xdotool answers it.
#
#   restart_box.sh BUILD_DIR      (a win64 build tree)
#
# Each answer gets a Wine session and a display of its own: DISPLAY has to
# be set for the session's first Wine process, and the X11 driver's
# Managed=N lets the box return as soon as the key arrives. A second box in
# one session was seen to return at once, without being shown. Only this
# script's servers and Xvfb are ended.
set -uo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
kesta=$(ls "$build"/capture/kesta*.exe 2>/dev/null | head -n1)
simctl=$build/sim/simctl.exe
[ -n "$kesta" ] && [ -f "$simctl" ] || { echo "restart_box: build kesta and simctl first" >&2; exit 2; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "restart_box: needs xvfb and xdotool" >&2; exit 2; }

export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The test bed makes (or finds) the prefix template; sessions copy it.
"$root/tests/wine/testbed.sh" run "$build" -- true || { echo "restart_box: no prefix template" >&2; exit 1; }

work=$(mktemp -d)
prefix=
xvfb_pid=

end_session() {
  [ -n "$prefix" ] || return 0
  for hook in "$build"/testbed-hooks/*.down; do [ -f "$hook" ] && bash "$hook" </dev/null >/dev/null 2>&1; done
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$prefix"
  prefix=
  xvfb_pid=
}
trap 'end_session; rm -rf "$work"' EXIT

start_session() {
  prefix=$(mktemp -d "$build/wine/box.XXXXXX")
  cp -a "$build/wine/template/." "$prefix/"
  export WINEPREFIX=$prefix
  rm -f "$work/display"
  # A free display number, chosen by Xvfb itself.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "restart_box: Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(head -n1 "$work/display")

  wineserver -p
  "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  "$WINELOADER" wineboot </dev/null >/dev/null 2>&1
  local hook
  for hook in "$build"/testbed-hooks/*.up; do
    bash "$hook" </dev/null >/dev/null 2>&1 || { echo "restart_box: hook $hook failed" >&2; return 1; }
  done
  "$WINELOADER" "$kesta" box.dat /Capture /Quiet </dev/null >/dev/null 2>&1 || { echo "restart_box: capture failed" >&2; return 1; }
}

cd "$work"

failures=0
check() { # description, condition...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

answer_box() { # key, output file; leaves kesta's exit code in $work/rc
  local key=$1 out=$2
  start_session || { echo 98 >"$work/rc"; end_session; return; }
  "$WINELOADER" "$kesta" box.dat /Update /v </dev/null >"$out" 2>&1 &
  local pid=$! wid
  wid=$(timeout 30 xdotool search --sync --name '^Information$' 2>/dev/null | head -n1)
  if [ -z "$wid" ]; then
    echo "restart_box: no Information box appeared" >&2
    kill "$pid" 2>/dev/null
  else
    xdotool key --window "$wid" "$key"
  fi
  wait "$pid"
  echo $? >"$work/rc"
  if [ "$key" = n ]; then
    "$WINELOADER" "$simctl" cmos 10 </dev/null >/dev/null 2>&1
    echo $? >"$work/alive"
  fi
  end_session
}

answer_box n "$work/no.txt"
tr -d '\r' <"$work/no.txt" >"$work/no.out"
check "No: kesta ends with 0" [ "$(cat "$work/rc")" = 0 ]
check "No: the run ends after the offer" [ "$(tail -c 13 "$work/no.out")" = "Rebooting..." ]
check "No: the process token is not touched" bash -c "! grep -q 'adjust privileges' '$work/no.out'"
check "No: the machine keeps running" [ "$(cat "$work/alive" 2>/dev/null)" = 0 ]

answer_box y "$work/yes.txt"
tr -d '\r' <"$work/yes.txt" >"$work/yes.out"
check "Yes: kesta ends with 0" [ "$(cat "$work/rc")" = 0 ]
check "Yes: the shutdown privilege is enabled" bash -c "grep -q 'System is NT - Need to adjust privilegesCalling ExitWindowsEx....' '$work/yes.out'"
check "Yes: ExitWindowsEx is reached and accepts" bash -c "grep -q 'Calling ExitWindowsEx' '$work/yes.out' && ! grep -q 'SetPrivilege failed\|ExitWindowsEx failed' '$work/yes.out'"

[ "$failures" = 0 ] && echo "restart_box: all passed" || echo "restart_box: $failures failed"
exit $((failures != 0))
