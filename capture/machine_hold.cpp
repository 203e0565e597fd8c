// The machine to kesta alone: from the password gate (the BIOS's hash is a
// chain of requests another run's chain would break) to the end of the
// update's writes.
#include "kesta_internal.h"

namespace kesta {

void holdMachine(Run &run)
{
    int taken = run.machine.take(0);
    if (taken == OS_LOCK_HELD)
        return;
    // The gate's lines come before the banner; a run turned away here
    // says what it always said, banner first.
    banner(run);
    run.say("\n%s\n", osMachineLockProblem(taken));
    end(run, KESTA_MACHINE_BUSY);
}

} // namespace kesta
