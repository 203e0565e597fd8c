# Sourced by the shell tests: one "ok"/"FAIL" line per check, and the count
# of failures the script's exit code comes from.
#
#   . tests/support/checks.sh
failures=0

# check DESCRIPTION COMMAND...: the command's success is the check's.
check() {
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

# has TEXT PART: TEXT holds PART as it stands.
has() { grep -qF -- "$2" <<<"$1"; }

# same [WHAT] WANTED GOT: equal, or the difference shown under the FAIL line.
same() {
  local what=
  if [ $# -gt 2 ]; then what=$1; shift; fi
  [ "$1" = "$2" ] && return 0
  [ -n "$what" ] && echo "     $what:"
  diff <(echo "$1") <(echo "$2") | sed 's/^/     /'
  return 1
}
