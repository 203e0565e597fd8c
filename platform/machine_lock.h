// One run at a time per machine: everything that reads or writes CMOS
// holds this lock for as long as it needs the machine to itself.
#pragma once

#include <stdint.h>

#include "os_handle.h"

enum {
    OS_LOCK_HELD = 0,
    OS_LOCK_BUSY = 1,   // another run held it for the whole wait
    OS_LOCK_FAILED = -1 // the lock itself could not be made or opened
};

// Takes the machine's lock, waiting at most osMachineLockWaitMs(). A
// program started by the holder (with forChildren set) through
// osRunProgram runs under the holder's lock: its own call returns at once
// with OS_LOCK_HELD. The hand-over goes through an inherited handle that
// only the holder can give, so a marker copied into an unrelated run's
// environment skips nothing. Returns OS_LOCK_HELD with *lock set, or
// OS_LOCK_BUSY or OS_LOCK_FAILED with *lock OS_INVALID_HANDLE.
int osLockMachine(int forChildren, OsHandle *lock);

// What a run that could not take the lock says, for OS_LOCK_BUSY or
// OS_LOCK_FAILED.
inline const char *osMachineLockProblem(int result)
{
    return result == OS_LOCK_BUSY
               ? "Another run holds the machine (it reads or writes CMOS); nothing was read or written."
               : "The lock that keeps runs on this machine apart could not be taken; nothing was read or written.";
}

// Releases what osLockMachine gave (OS_INVALID_HANDLE: nothing).
void osUnlockMachine(OsHandle lock);

// The lock of the folder that holds `file`, for the runs that write files
// there without the machine: the same wait and results, released with
// osUnlockMachine. Runs that create temporary files in a folder hold it
// while they do, so a temporary file nobody holds is a dead run's.
int osLockFolderOf(const char *file, OsHandle *lock);

// 30 s, or VORNEL_MACHINE_LOCK_WAIT_MS when set (tests).
uint32_t osMachineLockWaitMs(void);

#ifdef __cplusplus
// The machine lock for as long as a run's holder lives. take() only tells
// what it got: what a refusal ends is the run step's to decide.
class MachineLockHold {
public:
    MachineLockHold() = default;
    ~MachineLockHold() { release(); }
    MachineLockHold(const MachineLockHold &) = delete;
    MachineLockHold &operator=(const MachineLockHold &) = delete;

    // osLockMachine's result; a hold that has the lock keeps it and
    // answers OS_LOCK_HELD.
    int take(int forChildren)
    {
        return held() ? OS_LOCK_HELD : osLockMachine(forChildren, &lock_);
    }
    // Gives the lock back now (nothing when not held).
    void release()
    {
        osUnlockMachine(lock_);
        lock_ = OS_INVALID_HANDLE;
    }
    bool held() const { return lock_ != OS_INVALID_HANDLE; }

private:
    OsHandle lock_ = OS_INVALID_HANDLE;
};
#endif
