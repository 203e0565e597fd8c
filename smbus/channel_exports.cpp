// The device channel and its exports: the open/close pair and the eight
// transfers.
#include "busgate_internal.h"

#include <chrono>
#include <shared_mutex>
#include <stdlib.h>
#include <string.h>

// Transfers hold it shared while they use the handle, SysSMBOpen and
// SysSMBClose exclusively: a transfer on one thread and a close on another
// meet either before the close or after it, with 6.
static std::shared_timed_mutex channelLock;

// At unload, a thread the system ended may still hold the channel lock.
static bool lockChannel(void)
{
    // In normal running the wait has no limit, so the result is true and the caller owns the lock.
    if (!g_busgate.Detaching) {
        channelLock.lock();
        return true;
    }
    // The wait ends after 30 seconds with false. Callers then go on without the lock, so they must
    // unlock only when this returned true.
    return channelLock.try_lock_for(std::chrono::seconds(30));
}

// `length` is only the number written into the header; `dataBytes` says how much is copied. Reads
// use the difference: a block read passes a length of 32 with no data.
bool BuildSmbRequest(uint8_t *record, size_t recordSize, uint8_t address, uint8_t command,
                     uint32_t length, const uint8_t *data, size_t dataBytes)
{
    // The header size is tested first, because the subtraction is unsigned and would wrap to a
    // huge value for a smaller record.
    bool fits = recordSize >= SMB_HEADER_SIZE && dataBytes <= recordSize - SMB_HEADER_SIZE;
    if (fits) {
        // Callers send the whole record, not just the filled part, so the unused tail must not
        // carry old stack or heap bytes.
        memset(record, 0, recordSize);
        // The header is built in a local and copied over, so `record` needs no particular
        // alignment.
        SmbRequestHeader h;
        memset(&h, 0, sizeof h);
        h.Address = address;
        h.Command = command;
        h.Length = length;
        memcpy(record, &h, sizeof h);
        if (data && dataBytes)
            memcpy(record + SMB_HEADER_SIZE, data, dataBytes);
    }
    return fits;
}

bool SysSMBOpen(void)
{
    Trace("SMB_DLL ===>>> SysSMBOpen");
    bool ok = true;
    uint32_t e = 0;
    bool locked = lockChannel();
    // A channel that is already open counts as success and keeps its handle, so repeated opens do
    // not leak one.
    if (g_busgate.DeviceHandle != OS_INVALID_HANDLE) {
        Trace("SMB_DLL - SysSMBOpen - DeviceHandle already initialized");
    } else {
        OsHandle h = os().device->open(SMB_DEVICE_PATH);
        if (h == OS_INVALID_HANDLE) {
            ok = false;
            // Kept in a local and set again before returning, so that unlocking in between cannot
            // change the code the caller reads.
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "SMB_DLL - SysSMBOpen - cannot open SMB device");
        } else {
            g_busgate.DeviceHandle = h;
        }
    }
    if (locked)
        channelLock.unlock();
    Trace(ok ? "SMB_DLL <<<=== SysSMBOpen returning TRUE\n"
             : "SMB_DLL <<<=== SysSMBOpen returning FALSE\n");
    if (!ok)
        setLastError(e);
    return ok;
}

void SysSMBClose(void)
{
    Trace("SMB_DLL ===>>> SysSMBClose");
    bool locked = lockChannel();
    // Closing a closed channel does nothing, which I2C_Close relies on when it calls this twice.
    if (g_busgate.DeviceHandle != OS_INVALID_HANDLE) {
        os().device->close(g_busgate.DeviceHandle);
        // Reset before the lock is released: a transfer waiting for the lock then sees the invalid
        // value and not a closed handle.
        g_busgate.DeviceHandle = OS_INVALID_HANDLE;
    }
    if (locked)
        channelLock.unlock();
    Trace("SMB_DLL <<<=== SysSMBClose");
}

// The one funnel for requests. Without a channel the request fails with
// the invalid-handle code, whatever the system would make of the value.
static uint32_t request(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                        uint32_t *returned)
{
    uint32_t e = 0;
    // Cleared first, so a request that fails before reaching the device leaves a count of 0.
    if (returned)
        *returned = 0;
    // Held until the device has answered. Transfers may overlap one another, but a close waits for
    // those under way.
    std::shared_lock<std::shared_timed_mutex> use(channelLock);
    if (g_busgate.DeviceHandle == OS_INVALID_HANDLE)
        e = SMB_ERROR_INVALID_HANDLE;
    else if (!os().device->ioctl(g_busgate.DeviceHandle, code, in, inLen, out, outLen, returned))
        e = lastError();
    return e;
}

// The end of an I2C transfer: the failure report with its code, or the
// success trace.
static uint32_t i2cResult(uint32_t e, const char *report, const char *success)
{
    // On success the thread's last error is left alone; callers should judge by the returned code.
    if (e != 0) {
        ReportFailure(static_cast<int32_t>(e), report);
        setLastError(e);
    } else {
        Trace(success);
    }
    return e;
}

// The H8 transfers trace their failures instead of reporting them.
static uint32_t h8Result(uint32_t e, const char *failed, const char *success)
{
    Trace(e != 0 ? failed : success);
    if (e != 0)
        setLastError(e);
    return e;
}

// Command-then-write and send: a record of length + 11 bytes for the call.
static uint32_t variableWrite(uint32_t code, int32_t address, int32_t command,
                              const uint8_t *data, uint32_t length)
{
    uint32_t e = 0;
    uint8_t *record = nullptr;
    size_t size = 0;
    // Null data is accepted when the length is 0. The second test keeps the record size within 32
    // bits: with 11 extra bytes, 4294967284 is the largest length let through.
    if ((length > 0 && !data) || length > UINT32_MAX - SMB_VARIABLE_RECORD_SLACK)
        e = SMB_ERROR_INVALID_PARAMETER;
    if (e == 0) {
        // A length of 4 gives a 15-byte record, and all 15 bytes are sent.
        size = static_cast<size_t>(length) + SMB_VARIABLE_RECORD_SLACK;
        record = static_cast<uint8_t *>(malloc(size));
        if (!record)
            e = SMB_ERROR_NOT_ENOUGH_MEMORY;
    }
    if (e == 0) {
        BuildSmbRequest(record, size, static_cast<uint8_t>(address), static_cast<uint8_t>(command),
                        length, data, length);
        e = request(code, record, static_cast<uint32_t>(size), nullptr, 0, nullptr);
    }
    // Still null when the parameters were refused or the allocation failed, which free accepts.
    free(record);
    return e;
}

extern "C" {

// Becomes a user, installs if needed, starts if needed and opens the device, in that order. The
// first failure is kept in `e` and skips the later steps. Nothing is rolled back here; that is
// left to I2C_Close.
int32_t BUSGATE_CALL I2C_Open(void)
{
    BusgateState &g = g_busgate;
    Trace("SMB_DLL ===>>> I2C_Open\n");
    uint32_t e = 0;
    if (!g.IsNtPlatform) {
        Trace("SMB_DLL - I2C_Open - Windows 9x is not supported");
        e = SMB_ERROR_NOT_SUPPORTED;
    } else {
        // Covers the steps up to and including the device open, so that no other thread's close or
        // service export can run between them.
        ServiceGuard guard;
        // A user from here on, also when a step fails: its close still
        // removes what this open installed.
        if (!becomeUser())
            e = lastError();
        if (e == 0) {
            g.ChannelUser = true;
            adoptServiceMarks();
            if (!IsDriverInstalled()) {
                // Set before the attempt, so it stays true even if the install fails.
                g.InstalledByOpen = true;
                if (!InstallDriver()) {
                    e = lastError();
                    Trace("SMB_DLL - I2C_Open - InstallDriver failed");
                } else {
                    holdServiceMark(MARK_INSTALLED);
                }
            }
        }
        // The service already runs: no detection and no count.
        if (e == 0 && !IsDriverStarted()) {
            // StartDriver may add to ProgramStarts, as it does for a program's own call. Comparing
            // with the earlier value shows whether it did: if 2 became 3, the code below puts it
            // back to 2 and raises OpenStarts by one. If nothing was counted, nothing is moved.
            uint32_t before = g.ProgramStarts;
            g.OpenStarting = true;
            bool started = StartDriver() != 0;
            g.OpenStarting = false;
            // Done before `started` is looked at, so that a count made by a start that then failed
            // is moved as well.
            if (g.ProgramStarts > before) {
                g.ProgramStarts--;
                g.OpenStarts++;
            }
            if (!started) {
                e = lastError();
                Trace("SMB_DLL - I2C_Open - StartDriver failed.");
            }
        }
        if (e == 0 && !SysSMBOpen()) {
            e = lastError();
            Trace("SMB_DLL - I2C_Open - cannot open SMB device");
        }
    }
    // Set after the guard is gone, so its release cannot disturb the code. On success this sets
    // the last error to 0.
    setLastError(e);
    Trace(e == 0 ? "SMB_DLL <<<=== I2C_Open returning TRUE\n"
                 : "SMB_DLL <<<=== I2C_Open returning FALSE\n");
    return e == 0 ? 1 : 0;
}

// The result is 1 whatever happens; failures to stop or remove show only in the trace.
int32_t BUSGATE_CALL I2C_Close(void)
{
    Trace("SMB_DLL ===>>> I2C_Close");
    // Closed before waiting for the guard, so the channel goes away even while another thread is
    // busy with a service step.
    SysSMBClose();
    {
        ServiceGuard guard;
        // The stop request of a close: a start the program counted is
        // counted out; otherwise the last live user stops what busgate
        // started and removes what a busgate open installed.
        Trace("SMB_DLL ===>>> StopDriver");
        // Another thread's I2C_Open may have opened the channel again before the guard was
        // obtained. Closing it under the guard keeps this process from holding the device open
        // during the stop.
        SysSMBClose();
        bool stopped = false, remove = false;
        bool ok = ownStopRequest(&stopped, &remove);
        Trace(ok ? "SMB_DLL <<<=== StopDriver returned TRUE" : "SMB_DLL <<<=== StopDriver returned FALSE");
        Trace(ok ? "SMB_DLL - I2C_Close - driver stopped" : "SMB_DLL - I2C_Close - error stopping driver");
        // Removing a service that still runs would leave it half-deleted.
        bool removeFailed = false;
        // `remove` alone is not enough: either this request stopped the service or it must be
        // found not running.
        if (remove && (stopped || !IsXDriverStarted())) {
            removeFailed = !RemoveDriver();
            Trace(removeFailed ? "SMB_DLL - I2C_Close - error removing driver"
                               : "SMB_DLL - I2C_Close - driver removed");
        }
        // What failed stays this process's to do: its next close tries again.
        if (ok && !removeFailed)
            leaveIfDone();
    }
    Trace("SMB_DLL <<<=== I2C_Close returning TRUE\n");
    return 1;
}

uint32_t BUSGATE_CALL I2C_SendCommandThenRead(int32_t address, int32_t command, uint8_t *buffer,
                                              int32_t count)
{
    Trace("SMB_DLL ===>>> I2C_SendCommandThenRead");
    uint32_t e = 0;
    // The count is signed here, so negative values are refused together with 0.
    if (count <= 0 || !buffer) {
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        // Every byte is asked for, whatever came before; the last one decides.
        for (int32_t i = 0; i < count; ++i) {
            uint8_t record[SMB_SHORT_RECORD_SIZE];
            // Each byte is a request of its own with the next command value, wrapping at 8 bits:
            // command 0xFE with a count of 4 reads 0xFE, 0xFF, 0x00 and 0x01.
            BuildSmbRequest(record, sizeof record, static_cast<uint8_t>(address),
                            static_cast<uint8_t>((command + i) & 0xFF), 1, nullptr, 0);
            e = request(SMB_IOCTL_COMMAND_READ, record, sizeof record, buffer + i, 1, nullptr);
            os().system->yield();
        }
    }
    return i2cResult(e, "SMB_DLL - I2C_SendCommandThenRead",
                     "SMB_DLL <<<=== I2C_SendCommandThenRead returning success (0)");
}

uint32_t BUSGATE_CALL I2C_SendCommandThenWrite(int32_t address, int32_t command,
                                               const uint8_t *data, uint32_t length)
{
    Trace("SMB_DLL ===>>> I2C_SendCommandThenWrite");
    uint32_t e = variableWrite(SMB_IOCTL_COMMAND_WRITE, address, command, data, length);
    return i2cResult(e, "SMB_DLL - I2C_SendCommandThenWrite",
                     "SMB_DLL <<<=== I2C_SendCommandThenWrite returning success (0)");
}

uint32_t BUSGATE_CALL I2C_Receive(int32_t address, uint8_t *buffer, uint32_t count)
{
    Trace("SMB_DLL ===>>> I2C_Receive");
    uint32_t e = 0;
    // A count of 0 is allowed, even with a null buffer, and is still sent to the driver. No upper
    // limit is applied here.
    if (count > 0 && !buffer) {
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        uint8_t record[SMB_SHORT_RECORD_SIZE];
        // The record only announces the count; the received bytes go straight into the caller's
        // buffer.
        BuildSmbRequest(record, sizeof record, static_cast<uint8_t>(address), 0, count, nullptr, 0);
        e = request(SMB_IOCTL_RECEIVE, record, sizeof record, buffer, count, nullptr);
    }
    return i2cResult(e, "SMB_DLL - I2C_Receive",
                     "SMB_DLL ===>>> I2C_Receive returning success (0)");
}

uint32_t BUSGATE_CALL I2C_Send(int32_t address, const uint8_t *data, uint32_t length)
{
    Trace("SMB_DLL ===>>> I2C_Send");
    // Send shares the record layout of command-then-write, with the command byte left at 0.
    uint32_t e = variableWrite(SMB_IOCTL_SEND, address, 0, data, length);
    return i2cResult(e, "SMB_DLL - I2C_Send", "SMB_DLL <<<=== I2C_Send returning success (0)");
}

uint32_t BUSGATE_CALL I2C_Block_Read(int32_t address, int32_t command, uint8_t *buffer,
                                     uint32_t *length)
{
    Trace("SMB_DLL ===>>> I2C_Block_Read");
    uint32_t e = 0;
    // An output only: the incoming value is ignored. It becomes 32 before the checks and stays 32
    // if the transfer fails.
    if (length)
        *length = SMB_BLOCK_MAX;
    if (!buffer || !length) {
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        uint8_t record[SMB_BLOCK_RECORD_SIZE];
        BuildSmbRequest(record, sizeof record, static_cast<uint8_t>(address),
                        static_cast<uint8_t>(command), SMB_BLOCK_MAX, nullptr, 0);
        uint32_t got = 0;
        // The driver may fill up to 32 bytes, so the caller's buffer must have room for 32
        // whatever block size it expects.
        e = request(SMB_IOCTL_BLOCK_READ, record, sizeof record, buffer, SMB_BLOCK_MAX, &got);
        if (e == 0) {
            *length = got;
            os().system->yield();
        }
    }
    return i2cResult(e, "SMB_DLL - I2C_Block_Read",
                     "SMB_DLL <<<=== I2C_Block_Read returning success (0)");
}

uint32_t BUSGATE_CALL I2C_Block_Write(int32_t address, int32_t command, const uint8_t *data,
                                      uint32_t length)
{
    Trace("SMB_DLL ===>>> I2C_Block_Write");
    uint32_t e = 0;
    // The record carries 32 data bytes: longer blocks are refused unsent.
    if (length > SMB_BLOCK_MAX || (length > 0 && !data)) {
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        // The record has a fixed size, and the header's length tells how much of it counts: a
        // 5-byte block goes out with a length of 5 and zeros after the data.
        uint8_t record[SMB_BLOCK_RECORD_SIZE];
        BuildSmbRequest(record, sizeof record, static_cast<uint8_t>(address),
                        static_cast<uint8_t>(command), length, data, length);
        e = request(SMB_IOCTL_BLOCK_WRITE, record, sizeof record, nullptr, 0, nullptr);
    }
    return i2cResult(e, "SMB_DLL - I2C_Block_Write",
                     "SMB_DLL <<<=== I2C_Block_Write returning success (0)");
}

uint32_t BUSGATE_CALL H8ReadWrite(int32_t address, uint8_t *buffer, uint32_t *length)
{
    Trace("SMB_DLL ===>>> H8ReadWrite");
    uint32_t e = 0;
    // `*length` is both the number of bytes sent and the room for the answer. To receive 9 bytes
    // the caller must pass at least 9, and that many bytes of the buffer go out too.
    if (!length || *length > SMB_BLOCK_MAX || (*length > 0 && !buffer)) {
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        uint32_t n = *length;
        uint8_t record[SMB_BLOCK_RECORD_SIZE];
        // The request is copied out of `buffer` first, so the answer can be written over the same
        // buffer.
        BuildSmbRequest(record, sizeof record, static_cast<uint8_t>(address), 0, n, buffer, n);
        uint32_t got = 0;
        // On failure `*length` keeps the caller's value; only success replaces it with the number
        // of bytes received.
        e = request(SMB_IOCTL_H8_READ_WRITE, record, sizeof record, buffer, n, &got);
        if (e == 0) {
            *length = got;
            os().system->yield();
        }
    }
    return h8Result(e, "SMB_DLL <<<=== H8ReadWrite returning error",
                    "SMB_DLL <<<=== H8ReadWrite returning success (0)");
}

uint32_t BUSGATE_CALL H8Write(int32_t address, const uint8_t *data, uint32_t length)
{
    Trace("SMB_DLL ===>>> H8Write");
    uint32_t e = 0;
    // The same 32-byte limit as a block write; an empty write with null data is allowed and still
    // sent.
    if (length > SMB_BLOCK_MAX || (length > 0 && !data)) {
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        uint8_t record[SMB_BLOCK_RECORD_SIZE];
        // The command byte is 0, as in H8ReadWrite: what the controller is to do stands in the
        // data bytes themselves.
        BuildSmbRequest(record, sizeof record, static_cast<uint8_t>(address), 0, length, data,
                        length);
        e = request(SMB_IOCTL_H8_WRITE, record, sizeof record, nullptr, 0, nullptr);
    }
    return h8Result(e, "SMB_DLL <<<=== H8Write returning error",
                    "SMB_DLL <<<=== H8Write returning success (0)");
}

} // extern "C"
