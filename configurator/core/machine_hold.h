// The machine to one run of tarvex or tarvex-query, from before the
// capture to after the update; the kesta runs they start work under it.
#pragma once

#include "os_handle.h"

class MachineHold {
public:
    // Takes the machine lock or ends the run (exit 1) with a message;
    // `taken` gets osLockMachine's result first, when given.
    explicit MachineHold(int *taken = nullptr);
    ~MachineHold();
    MachineHold(const MachineHold &) = delete;
    MachineHold &operator=(const MachineHold &) = delete;

private:
    OsHandle lock_ = OS_INVALID_HANDLE;
};
