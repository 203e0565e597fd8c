/* busgate.dll as programs see it: 17 plain exports, bound by name at run
 * time (GetProcAddress). On 32-bit Windows they use the system's own
 * calling convention (__stdcall, WINAPI); the names carry no decoration.
 * True is 1, false 0; transfers return 0 or a Windows error code.
 *
 * Threads: I2C_Open, I2C_Close and the seven service exports run one at a
 * time within the process. The channel belongs to the process: a close on
 * one thread closes it for every thread, and a transfer that meets a close
 * on another thread completes before it or returns 6. Keep open, transfers
 * and close on one thread at a time where the results matter.
 *
 * Stopping: the service is stopped only when no other process is a live
 * user of it (from its I2C_Open to its I2C_Close, or while a StartDriver
 * of its own is counted). StopDriver at a count of 0 with another live
 * user stops nothing and returns true: the stop is owed to the last live
 * user, who sends it at its close or unload; with no other live user it
 * stops the service, also one started outside busgate. A StopDriver that
 * counts out the program's last own start of a service busgate started
 * leaves the stop to the program's unload. A step that cannot hold the
 * library's named mutex, or finds it made by a non-administrator, stops
 * and removes nothing (RemoveDriver then fails with 170). docs/busgate.md
 * gives the whole of the rules. */
#ifndef BUSGATE_H
#define BUSGATE_H

#include <stdint.h>

#if defined(_WIN32)
#define BUSGATE_CALL __stdcall
#else
#define BUSGATE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

int32_t BUSGATE_CALL I2C_Open(void);
int32_t BUSGATE_CALL I2C_Close(void);
uint32_t BUSGATE_CALL I2C_SendCommandThenRead(int32_t address, int32_t command, uint8_t *buffer,
                                              int32_t count);
uint32_t BUSGATE_CALL I2C_SendCommandThenWrite(int32_t address, int32_t command,
                                               const uint8_t *data, uint32_t length);
uint32_t BUSGATE_CALL I2C_Receive(int32_t address, uint8_t *buffer, uint32_t count);
uint32_t BUSGATE_CALL I2C_Send(int32_t address, const uint8_t *data, uint32_t length);
uint32_t BUSGATE_CALL I2C_Block_Read(int32_t address, int32_t command, uint8_t *buffer,
                                     uint32_t *length);
uint32_t BUSGATE_CALL I2C_Block_Write(int32_t address, int32_t command, const uint8_t *data,
                                      uint32_t length);
uint32_t BUSGATE_CALL H8ReadWrite(int32_t address, uint8_t *buffer, uint32_t *length);
uint32_t BUSGATE_CALL H8Write(int32_t address, const uint8_t *data, uint32_t length);
int32_t BUSGATE_CALL InstallDriver(void);
int32_t BUSGATE_CALL InstallDriverFile(const char *binaryFile);
int32_t BUSGATE_CALL IsDriverInstalled(void);
int32_t BUSGATE_CALL IsDriverStarted(void);
int32_t BUSGATE_CALL StartDriver(void);
int32_t BUSGATE_CALL StopDriver(void);
int32_t BUSGATE_CALL RemoveDriver(void);

#ifdef __cplusplus
}
#endif

#endif
