// The machine to kesta alone: from the first CMOS read of a capture or an
// update to the end of its writes.
#include "kesta_internal.h"
#include "machine_lock.h"

namespace kesta {

void holdMachine(Run &run)
{
    int taken = osLockMachine(0, &run.machineLock);
    if (taken == OS_LOCK_HELD)
        return;
    run.say("\n%s\n", osMachineLockProblem(taken));
    end(run, KESTA_MACHINE_BUSY);
}

void releaseMachine(Run &run)
{
    osUnlockMachine(run.machineLock);
    run.machineLock = OS_INVALID_HANDLE;
}

} // namespace kesta
