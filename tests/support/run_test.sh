#!/bin/sh
# Runs a test under the emulator: "$@" is the emulator and the test's own
# command. A test that ended with the exit code of a lost process start
# (see lost_start.h) runs once more; every other result stands.
"$@"
rc=$?
if [ "$rc" -eq 75 ]; then
  echo "run_test.sh: lost process start; running the test once more" >&2
  "$@"
  rc=$?
fi
exit "$rc"
