#!/bin/sh
# Runs a test under the emulator: "$@" is the emulator and the test's own
# command. A test that ended with the exit code of a lost process start
# (see lost_start.h) runs once more; every other result stands.
#
# With --whole-run first, "$@" is a whole run under Wine (a script that
# starts its programs through the Wine loader, where a lost start cannot be
# told apart): a failed one runs once more, and the failure stays in the log.
whole=0
if [ "${1:-}" = --whole-run ]; then
  whole=1
  shift
fi
"$@"
rc=$?
if [ "$rc" -eq 75 ]; then
  echo "run_test.sh: lost process start; running the test once more" >&2
  "$@"
  rc=$?
elif [ "$rc" -ne 0 ] && [ "$whole" = 1 ]; then
  echo "run_test.sh: the whole run failed (exit code $rc); running it once more, since a start the Wine loader lost looks the same" >&2
  "$@"
  rc=$?
fi
exit "$rc"
