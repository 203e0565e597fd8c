/* The simulated SMBus behind the ZEBI2C driver: a 256-byte EEPROM at 0xAE,
 * two DIMM SPD EEPROMs at 0xA0 and 0xA2 and an H8-style embedded
 * controller at 0x6C (8-bit addresses; the read/write bit is ignored).
 * Plain freestanding C: built into the kernel driver and into host tests.
 * docs/smbus.md describes the devices and the controller's protocol. */
#ifndef SIM_SMBUS_BUS_H
#define SIM_SMBUS_BUS_H

#include <stdint.h>

#define SMBUS_EEPROM_ADDRESS 0xAEu
#define SMBUS_SPD0_ADDRESS 0xA0u
#define SMBUS_SPD1_ADDRESS 0xA2u
#define SMBUS_EC_ADDRESS 0x6Cu

/* The controller's H8 requests: first byte the opcode. */
#define SMBUS_EC_OP_READ 0x01u   /* reg, count (1..31) -> status, count registers */
#define SMBUS_EC_OP_WRITE 0x02u  /* reg, bytes...      -> status */
#define SMBUS_EC_OP_IDENT 0x03u  /*                    -> status, "H8EC-SIM" */
#define SMBUS_EC_STATUS_OK 0x00u
#define SMBUS_EC_STATUS_UNKNOWN 0x01u
#define SMBUS_EC_STATUS_MALFORMED 0x02u
#define SMBUS_EC_IDENT "H8EC-SIM"
#define SMBUS_EC_IDENT_LEN 8u

/* Largest byte count of one receive or write request. */
#define SMBUS_TRANSFER_MAX 256u

typedef enum SmbusStatus {
    SMBUS_OK = 0,
    SMBUS_NO_DEVICE,      /* nobody acknowledged the address */
    SMBUS_WRITE_PROTECTED,
    SMBUS_BAD_PARAMETER,
    SMBUS_BUFFER_SMALL,
    SMBUS_BAD_REQUEST     /* unknown request code */
} SmbusStatus;

typedef struct SmbusEeprom {
    uint8_t data[256];
    uint8_t pointer;      /* current address for receive and send */
    uint8_t writable;
} SmbusEeprom;

typedef struct SmbusBus {
    SmbusEeprom eeprom;
    SmbusEeprom spd[2];
    uint8_t ecRegisters[256];
    uint8_t ecPointer;
} SmbusBus;

#ifdef __cplusplus
extern "C" {
#endif

/* Power-on contents of every device. */
void smbusBusReset(SmbusBus *bus);

/* One driver request (codes of smbus/smbus_wire.h). `in` and `out` may be
 * the same buffer, as with buffered device requests: the input is read
 * whole before any output is written. */
SmbusStatus smbusBusRequest(SmbusBus *bus, uint32_t code, const uint8_t *in, uint32_t inLen,
                            uint8_t *out, uint32_t outLen, uint32_t *returned);

#ifdef __cplusplus
}
#endif

#endif
