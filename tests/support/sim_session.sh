# Sourced by the scripts that run the real programs on the simulated
# machine in either build:
#
#   . tests/support/sim_session.sh host|wine BUILD_DIR
#
# Sets mode, build, root (the source tree), exe (".exe" or empty), kesta
# (the built kesta<id>), work (a folder removed at exit) and simctl for the
# mode: natively on a state file of the run's own, under Wine on the test
# bed's simulated driver.
mode=${1:?usage: $0 host|wine BUILD_DIR}
build=$(cd "${2:?usage: $0 host|wine BUILD_DIR}" && pwd) || exit 2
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

kesta=$(ls "$build"/capture/kesta??$exe 2>/dev/null | head -n1)
