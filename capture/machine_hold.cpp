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
    if (taken == OS_LOCK_BUSY)
        run.say("\nAnother run holds the machine (it reads or writes CMOS); nothing was read or written.\n");
    else
        run.say("\nThe lock that keeps runs on this machine apart could not be taken; nothing was read or "
                "written.\n");
    end(run, KESTA_MACHINE_BUSY);
}

void releaseMachine(Run &run)
{
    osUnlockMachine(run.machineLock);
    run.machineLock = OS_INVALID_HANDLE;
}

} // namespace kesta
