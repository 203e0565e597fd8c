#!/bin/bash
# architecture_check on copies of the tree: the copy as it stands passes,
# and an include planted in each room against its row fails, naming the
# file and what it includes.
#
#   architecture_check_test.sh TREE
set -uo pipefail
tree=$(cd "${1:?usage: $0 TREE}" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() { # a copy of the sources, without build trees
  rm -rf "$work/tree"
  mkdir "$work/tree"
  tar -C "$tree" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/tree" -xf -
}
verdict() { bash "$here/architecture_check.sh" "$work/tree" 2>"$work/err"; }
refused() { ! verdict; }

fresh
check "the tree as it stands passes" verdict

# file to plant | the include | allowed (pass) or the complaint it must make
plants='platform/planted.cpp|../biosservice/biosservice.h|platform/planted.cpp: includes biosservice/biosservice.h
platform/win32/planted.cpp|../../sim/control.h|platform/win32/planted.cpp: includes sim/control.h
biosservice/planted.cpp|kesta.h|biosservice/planted.cpp: includes capture/kesta.h
capture/planted.cpp|def_file.h|capture/planted.cpp: includes configurator/core/def_file.h
configurator/core/planted.cpp|kesta_internal.h|configurator/core/planted.cpp: includes capture/kesta_internal.h
configurator/core/planted.cpp|cmos_data_file.h|pass
configurator/core/planted.cpp|query.h|configurator/core/planted.cpp: includes configurator/query/query.h
configurator/core/planted.cpp|run.h|configurator/core/planted.cpp: includes configurator/tarvex/run.h
configurator/tarvex/planted.cpp|query.h|configurator/tarvex/planted.cpp: includes configurator/query/query.h
configurator/tarvex/planted.cpp|evaluate.h|pass
configurator/query/planted.cpp|../tarvex/run.h|configurator/query/planted.cpp: includes configurator/tarvex/run.h
configurator/query/planted.cpp|reading.h|pass
configurator/definitions/planted.cpp|def_file.h|configurator/definitions/planted.cpp: includes configurator/core/def_file.h
smbus/planted.cpp|os.h|smbus/planted.cpp: includes platform/os.h
smbus/planted.cpp|smbus_os.h|pass
sim/planted.c|biosservice.h|sim/planted.c: includes biosservice/biosservice.h
sim/bios/planted.c|../../smbus/busgate_internal.h|sim/bios/planted.c: includes smbus/busgate_internal.h
sim/planted.c|bios_wire.h|pass
configurator/core/planted.cpp|no_such_header.h|configurator/core/planted.cpp: include "no_such_header.h" not found'
while IFS='|' read -r file inc want; do
  fresh
  printf '#include <stdio.h>\n#include "%s"\n' "$inc" >"$work/tree/$file"
  if [ "$want" = pass ]; then
    check "$file may include \"$inc\"" verdict
  else
    check "$file may not include \"$inc\"" refused
    check "$file: the complaint names it" has "$(cat "$work/err")" "$want"
  fi
done <<<"$plants"

# A room of the table that the tree lacks is a failure, not a pass.
fresh
mv "$work/tree/smbus" "$work/tree/smbus_gone"
check "a missing room fails" refused

[ "$failures" = 0 ] && echo "architecture_check_test: all passed" || echo "architecture_check_test: $failures failed"
exit $((failures != 0))
