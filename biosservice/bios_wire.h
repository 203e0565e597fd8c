/* What travels between the programs and the BIOS service driver: request
 * codes and buffer layouts. Plain C so that the simulated driver shares the
 * one definition. All multi-byte fields are little-endian. */
#ifndef BIOS_WIRE_H
#define BIOS_WIRE_H

#include <stdint.h>

#ifdef __cplusplus
#define BIOS_WIRE_ASSERT(c, m) static_assert(c, m)
#else
#define BIOS_WIRE_ASSERT(c, m) _Static_assert(c, m)
#endif

#define BIOS_DEVICE_PATH "\\\\.\\ViziRUd6a"

/* CTL_CODE(0x9C40, function, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define BIOS_CTL_CODE(fn) ((uint32_t)((0x9C40u << 16) | ((fn) << 2)))

#define BIOS_IOCTL_READ_MEMORY BIOS_CTL_CODE(0x923) /* 0x9C40248C */
#define BIOS_IOCTL_SMI         BIOS_CTL_CODE(0x924) /* 0x9C402490 */
#define BIOS_IOCTL_GET_SMBIOS  BIOS_CTL_CODE(0x925) /* 0x9C402494 */
#define BIOS_IOCTL_READ_CMOS   BIOS_CTL_CODE(0x926) /* 0x9C402498 */
#define BIOS_IOCTL_WRITE_CMOS  BIOS_CTL_CODE(0x927) /* 0x9C40249C */

BIOS_WIRE_ASSERT(BIOS_IOCTL_READ_MEMORY == 0x9C40248Cu, "read memory code");
BIOS_WIRE_ASSERT(BIOS_IOCTL_WRITE_CMOS == 0x9C40249Cu, "write CMOS code");

#define BIOS_SEGMENT_ADDRESS 0x000F0000u
#define BIOS_SEGMENT_SIZE    65536u
#define CMOS_SIZE            256u
#define SECURITY_IMAGE_SIZE  389u
#define SMBIOS_BUFFER_SIZE   1026u
#define SMI_COMMAND_PORT     0xB2u
#define SMI_SIGNATURE_WORD   0x534D0020u /* 'S','M' in the upper half, AL 0x20 */
#define SMI_FUNCTION_WORD(fn) (SMI_SIGNATURE_WORD + ((uint32_t)(fn) << 8))

/* SMI functions */
#define SMI_FN_PAP_INSTALLED 0x03u
#define SMI_FN_UPDATE        0x04u
#define SMI_FN_CHECK_PAP     0x05u
#define SMI_FN_CAPTURE       0x08u
#define SMI_FN_HASH_PAP      0x83u

/* The hash's answer to a request out of its chain: another chain began
 * meanwhile and the BIOS dropped this one. */
#define SMI_HASH_CHAIN_BROKEN 0x8301u

#pragma pack(push, 1)

typedef struct MemoryReadRequest {
    uint32_t Address;
    uint32_t Count;
} MemoryReadRequest;
BIOS_WIRE_ASSERT(sizeof(MemoryReadRequest) == 8, "memory read request is 8 bytes");

typedef struct CmosRequest {
    uint8_t IndexPort;
    uint8_t DataPort;
    uint8_t Index;
    uint8_t Value;
    uint32_t Count;
} CmosRequest;
BIOS_WIRE_ASSERT(sizeof(CmosRequest) == 8, "CMOS request is 8 bytes");

/* The register block of an SMI buffer; a data area of BufferSize bytes may
 * follow it directly. */
typedef struct SmiBuffer {
    uint32_t EAX;
    uint32_t EBX;
    uint32_t ECX;
    uint32_t EDX;
    uint32_t ESI;
    uint32_t EDI;
    uint8_t InputBufferFlag;
    uint8_t OutputBufferFlag;
    uint32_t BufferSize; /* unaligned on purpose: offset 26 */
    uint8_t RC;
} SmiBuffer;
BIOS_WIRE_ASSERT(sizeof(SmiBuffer) == 31, "SMI register block is 31 bytes");

#pragma pack(pop)

#define SMI_HEADER_SIZE      31u
#define SMI_SECURITY_IN_SIZE (SMI_HEADER_SIZE + SECURITY_IMAGE_SIZE) /* 420 */
#define SMI_SECURITY_OUT_SIZE (SMI_SECURITY_IN_SIZE + 1u)            /* 421 */

#define CMOS_INDEX_PORT_LOW  0x74u
#define CMOS_DATA_PORT_LOW   0x75u
#define CMOS_INDEX_PORT_HIGH 0x76u
#define CMOS_DATA_PORT_HIGH  0x77u

#endif
