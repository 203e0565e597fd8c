# Sourced by the scripts that run the real programs on the simulated
# machine in either build:
#
#   . tests/support/sim_session.sh host|wine BUILD_DIR BUILD_ID
#
# Sets mode, build, root (the source tree), exe (".exe" or empty), id (the
# BIOS build the run is on), kesta (the built kesta<id>), def (the build's
# definition file), machine (the machine-file line that makes a machine of
# the build), the build's facts (tests/support/sim_builds.sh), work (a
# folder removed at exit) and simctl for the mode: natively on a state file
# of the run's own, under Wine on the test bed's simulated driver.
mode=${1:?usage: $0 host|wine BUILD_DIR BUILD_ID}
build=$(cd "${2:?usage: $0 host|wine BUILD_DIR BUILD_ID}" && pwd) || exit 2
id=${3:?usage: $0 host|wine BUILD_DIR BUILD_ID}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
  host)
    exe=
    export VORNEL_SIM_STATE=$work/machine.state
    simctl() { "$build/sim/simctl" "$@"; }
    ;;
  wine)
    exe=.exe
    : "${WINEPREFIX:?run inside tests/wine/testbed.sh}"
    loader=${WINELOADER:-/usr/lib/wine/wine64}
    simctl() { "$loader" "$build/sim/simctl.exe" "$@"; }
    ;;
  *) echo "usage: $0 host|wine BUILD_DIR" >&2; exit 2 ;;
esac

kesta=$build/capture/kesta$id$exe
[ -f "$kesta" ] || kesta=
def=$root/configurator/definitions/vornel$id.def
machine="build $id"
. "$(dirname "${BASH_SOURCE[0]}")/sim_builds.sh"
sim_build_facts "$id" || { echo "no facts of a simulated build $id in tests/support/sim_builds.sh" >&2; exit 2; }

# A definition file's line KEY=VALUE of one selection: defLine SELECTION KEY.
defLine() { awk -F= -v s="selection=$1" -v k="$2" '$0 == s {on = 1; next} /^selection=/ {on = 0} on && $1 == k {print $2; exit}' "$def"; }
