#!/bin/bash
# The Wine test bed: runs a command inside a Wine session of its own.
#
#   testbed.sh run [--display] BUILD_DIR -- COMMAND...
#
# A prefix template is made once per build tree (wineboot -i, then
# wineserver -w, since wineboot returns before the prefix is ready) and
# copied for every run. The run's server is started persistent first, so
# simulated drivers and their state outlive each program; hooks in
# BUILD_DIR/testbed-hooks/*.up run after it starts and *.down before it
# ends. Only this prefix's server is ended, never processes by name.
#
# --display gives the session an Xvfb display of its own: DISPLAY must be
# set for the session's first Wine process, and the X11 driver's Managed=N
# lets a message box return as soon as its key arrives.
set -uo pipefail

usage() { echo "usage: $0 run [--display] BUILD_DIR -- COMMAND..." >&2; exit 2; }
[ $# -ge 3 ] && [ "$1" = run ] || usage
shift
display=0
if [ "$1" = --display ]; then
  display=1
  shift
fi
[ $# -ge 2 ] || usage
build=$(cd "$1" && pwd) || usage
shift
[ "${1:-}" = -- ] && shift
[ $# -ge 1 ] || usage

export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG=${WINEDEBUG:--all}
# No Gecko or Mono: nothing may be downloaded, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

state_dir=$build/wine
template=$state_dir/template
mkdir -p "$state_dir"

# A template made before wine32 was installed cannot run 32-bit programs.
flavour=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null; dpkg-query -W -f=' ${Status}' wine32:i386 2>/dev/null || true)

make_template() {
  (
    flock 9
    if [ -f "$template/.ready" ] && [ "$(cat "$template/.ready")" = "$flavour" ]; then
      exit 0
    fi
    rm -rf "$template"
    WINEPREFIX=$template "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    echo "$flavour" > "$template/.ready"
  ) 9>"$state_dir/template.lock"
}

run_hooks() {
  local kind=$1 hook
  shopt -s nullglob
  for hook in "$build"/testbed-hooks/*."$kind"; do
    bash "$hook" </dev/null || { echo "testbed: hook $hook failed" >&2; return 1; }
  done
}

make_template || { echo "testbed: could not make the prefix template" >&2; exit 1; }

prefix=$(mktemp -d "$state_dir/run.XXXXXX")
cp -a "$template/." "$prefix/"
export WINEPREFIX=$prefix
export TESTBED_BUILD_DIR=$build

xvfb_pid=
teardown() {
  run_hooks down
  wineserver -k 2>/dev/null
  # -k returns before the server is gone; -w waits for that.
  wineserver -w 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$prefix"
}
trap teardown EXIT

if [ "$display" = 1 ]; then
  # A free display number, chosen by Xvfb itself.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$prefix/.display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$prefix/.display" ] && break; sleep 0.1; done
  [ -s "$prefix/.display" ] || { echo "testbed: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$prefix/.display")
fi

wineserver -p
if [ "$display" = 1 ]; then
  "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
fi
# Start the session's own services with their output away from ours:
# they inherit stdout and would hold a reader's pipe open.
"$WINELOADER" wineboot </dev/null >/dev/null 2>&1

run_hooks up || exit 1
"$@"
