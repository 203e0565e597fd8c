/* The request record and device-control codes of the SMBus kernel driver.
 * C, shared by the library and the simulated driver. */
#ifndef SMBUS_WIRE_H
#define SMBUS_WIRE_H

#include <stdint.h>

#define SMB_DEVICE_PATH "\\\\.\\ZEBI2C"
#define SMB_SERVICE_NAME "ZEBI2C"
#define SMB_PARAMETERS_KEY "SYSTEM\\CurrentControlSet\\Services\\ZEBI2C\\Parameters"

/* Buffered method, device type 0x1271: (type << 16) | (access << 14) | (function << 2). */
#define SMB_IOCTL_RECEIVE        0x12716400u /* 0x900, read  */
#define SMB_IOCTL_COMMAND_READ   0x12716404u /* 0x901, read  */
#define SMB_IOCTL_COMMAND_WRITE  0x1271A408u /* 0x902, write */
#define SMB_IOCTL_SEND           0x1271A40Cu /* 0x903, write */
#define SMB_IOCTL_BLOCK_READ     0x1271A414u /* 0x905, write */
#define SMB_IOCTL_BLOCK_WRITE    0x1271A418u /* 0x906, write */
#define SMB_IOCTL_H8_READ_WRITE  0x1271A440u /* 0x910, write */
#define SMB_IOCTL_H8_WRITE       0x1271A444u /* 0x911, write */

#define SMB_BLOCK_MAX 32u
#define SMB_HEADER_SIZE 8u
#define SMB_SHORT_RECORD_SIZE 12u                          /* header + 4 data bytes */
#define SMB_BLOCK_RECORD_SIZE (SMB_HEADER_SIZE + SMB_BLOCK_MAX) /* 40 */
/* The variable-length writes send Length + 11 bytes: 3 unused after Data. */
#define SMB_VARIABLE_RECORD_SLACK 11u

#pragma pack(push, 1)
typedef struct SmbRequestHeader {
    uint8_t Address;
    uint8_t Command;
    uint8_t Padding[2];
    uint32_t Length;
} SmbRequestHeader;

typedef struct SmbBlockRequest {
    SmbRequestHeader Header;
    uint8_t Data[SMB_BLOCK_MAX];
} SmbBlockRequest;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(SmbRequestHeader) == SMB_HEADER_SIZE, "SmbRequest header is 8 bytes");
static_assert(sizeof(SmbBlockRequest) == SMB_BLOCK_RECORD_SIZE, "block record is 40 bytes");
#else
_Static_assert(sizeof(SmbRequestHeader) == SMB_HEADER_SIZE, "SmbRequest header is 8 bytes");
_Static_assert(sizeof(SmbBlockRequest) == SMB_BLOCK_RECORD_SIZE, "block record is 40 bytes");
#endif

#endif
