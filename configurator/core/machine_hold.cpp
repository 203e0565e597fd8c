#include "machine_hold.h"

#include "machine_lock.h"
#include "machine_run.h"

MachineHold::MachineHold(int *result)
{
    int taken = osLockMachine(1, &lock_);
    if (result)
        *result = taken;
    if (taken == OS_LOCK_HELD)
        return;
    tvPrintf("%s\n", osMachineLockProblem(taken));
    tarvexExit(1);
}

MachineHold::~MachineHold() { osUnlockMachine(lock_); }
