#include "machine_hold.h"

#include "machine_lock.h"
#include "tv_common.h"

MachineHold::MachineHold()
{
    int taken = osLockMachine(1, &lock_);
    if (taken == OS_LOCK_HELD)
        return;
    if (taken == OS_LOCK_BUSY)
        tvPrintf("Another run holds the machine (it reads or writes CMOS); nothing was read or written.\n");
    else
        tvPrintf("The lock that keeps runs on this machine apart could not be taken; nothing was read or written.\n");
    tarvexExit(1);
}

MachineHold::~MachineHold() { osUnlockMachine(lock_); }
