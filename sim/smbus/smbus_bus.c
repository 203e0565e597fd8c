/*
 * Answers the SMBus driver's requests from an in-memory bus holding a writable EEPROM, two
 * write-protected module EEPROMs and a controller with 256 registers. smbusBusRequest copies the
 * input into a Request, and the table picks the handler for the control code, which finds the
 * addressed device through target(). Each device keeps an address pointer between requests:
 * writes, sends and command reads set it, and receives read from it and advance it. smbusBusReset
 * has to run before the first request. As handlers work from the copied record, input and output
 * may share one buffer.
 */
#include "smbus_bus.h"

#include "../../smbus/smbus_wire.h"
#include "../freestanding.h"

/* Fills a fixed-width field: a shorter string is padded with spaces, a longer one is cut, and no
   terminator is written. The 18-character part names used below fill their field exactly. */
static void text(uint8_t *d, const char *s, uint32_t width)
{
    uint32_t i = 0;
    for (; s[i] && i < width; i++)
        d[i] = (uint8_t)s[i];
    for (; i < width; i++)
        d[i] = ' ';
}

/* A DDR2 SDRAM module's serial presence detect, JEDEC layout. */
static void spdContents(uint8_t *d, const char *part, uint8_t serial)
{
    static const uint8_t head[] = {
        0x80, 0x08, 0x08, 0x0E, 0x0A, 0x60, 0x40, 0x00, 0x05, 0x30, 0x45, 0x00, 0x82, 0x08,
        0x00, 0x00, 0x0C, 0x04, 0x38, 0x00, 0x02, 0x00, 0x03, 0x3D, 0x50, 0x50, 0x60, 0x3C,
        0x1E, 0x3C, 0x2D, 0x80, 0x20, 0x27, 0x10, 0x17, 0x3C, 0x1E, 0x1E, 0x00, 0x00, 0x3C,
        0x69, 0x80, 0x1E, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12,
    };
    /* Whatever is not set below, from byte 99 on, keeps the 0xFF of an erased EEPROM. */
    simFill(d, 0xFF, 256);
    simCopy(d, head, sizeof head);
    /* Byte 63 is the low eight bits of the sum of bytes 0-62, so it has to follow the copy of
       head. Here the sum is 0x77C and the checksum 0x7C; a change in head carries through by
       itself. */
    uint8_t sum = 0;
    for (int i = 0; i < 63; i++)
        sum = (uint8_t)(sum + d[i]);
    d[63] = sum;
    simFill(d + 64, 0x00, 8);
    d[64] = 0x7F;              /* continuation code, then the maker's id */
    d[65] = 0x5A;
    d[72] = 0x01;              /* plant */
    text(d + 73, part, 18);
    d[91] = 0x00;              /* revision */
    d[92] = 0x00;
    d[93] = 0x09;              /* year, week */
    d[94] = 0x1A;
    d[95] = 0x5A;
    d[96] = 0x42;
    d[97] = 0x00;
    /* Last byte of the serial number, and the only one in which the two modules differ. */
    d[98] = serial;
}

void smbusBusReset(SmbusBus *bus)
{
    /* Offset 0x40 reads 0x40, for instance, until something is written there. */
    for (uint32_t i = 0; i < 256; i++)
        bus->eeprom.data[i] = (uint8_t)i;       /* a pattern a test can predict */
    bus->eeprom.pointer = 0;
    bus->eeprom.writable = 1;
    spdContents(bus->spd[0].data, "ZSIM-512M-DDR2-667", 0x01);
    spdContents(bus->spd[1].data, "ZSIM-512M-DDR2-667", 0x02);
    bus->spd[0].pointer = bus->spd[1].pointer = 0;
    bus->spd[0].writable = bus->spd[1].writable = 0;
    simFill(bus->ecRegisters, 0, 256);
    bus->ecRegisters[0x00] = 0x10;              /* firmware 1.0 */
    bus->ecRegisters[0x01] = 0x00;
    bus->ecRegisters[0x20] = 45;                /* CPU temperature, degrees C */
    bus->ecRegisters[0x21] = 38;                /* board temperature */
    bus->ecRegisters[0x30] = 0x0B;              /* fan speed, 0x0BB8 = 3000 rpm */
    bus->ecRegisters[0x31] = 0xB8;
    bus->ecPointer = 0;
}

typedef struct Request {
    uint8_t address;
    uint8_t command;
    /* The length the record claims. For reads it is the number of bytes wanted; for writes it must
       be checked against dataBytes before data is used, since data beyond dataBytes is not
       initialised. */
    uint32_t length;
    uint32_t dataBytes;  /* bytes of Data present in the record */
    /* One byte more than a transfer, because a send puts the device offset in front of its data. */
    uint8_t data[SMBUS_TRANSFER_MAX + 1];
} Request;

static SmbusStatus parse(const uint8_t *in, uint32_t inLen, Request *r)
{
    if (!in || inLen < SMB_HEADER_SIZE)
        return SMBUS_BAD_PARAMETER;
    /* Bit 0, the bus's read/write bit, is dropped, so 0xA0 and 0xA1 name the same device; the
       control code decides the direction. */
    r->address = (uint8_t)(in[0] & 0xFE);
    r->command = in[1];
    /* Little-endian, put together by bytes so that the record needs no alignment: 00 01 00 00
       gives 256. */
    r->length = (uint32_t)in[4] | ((uint32_t)in[5] << 8) | ((uint32_t)in[6] << 16) |
                ((uint32_t)in[7] << 24);
    uint32_t n = inLen - SMB_HEADER_SIZE;
    /* Surplus input is cut off here without an error; a length that counts on it then fails the
       handler's check against dataBytes. */
    if (n > sizeof r->data)
        n = sizeof r->data;
    r->dataBytes = n;
    simCopy(r->data, in + SMB_HEADER_SIZE, n);
    return SMBUS_OK;
}

static SmbusEeprom *eepromAt(SmbusBus *bus, uint8_t address)
{
    if (address == SMBUS_EEPROM_ADDRESS)
        return &bus->eeprom;
    if (address == SMBUS_SPD0_ADDRESS)
        return &bus->spd[0];
    if (address == SMBUS_SPD1_ADDRESS)
        return &bus->spd[1];
    return 0;
}

/* Register-file view shared by the EEPROMs and the controller. */
typedef struct Target {
    uint8_t *data;
    /* Points into the bus itself, so a move made through it lasts beyond the request. */
    uint8_t *pointer;
    int writable;
} Target;

/* Returns 1 with *t filled, or 0 with *t untouched when nothing answers at the address. */
static int target(SmbusBus *bus, uint8_t address, Target *t)
{
    SmbusEeprom *e = eepromAt(bus, address);
    if (e) {
        t->data = e->data;
        t->pointer = &e->pointer;
        t->writable = e->writable;
        return 1;
    }
    if (address == SMBUS_EC_ADDRESS) {
        t->data = bus->ecRegisters;
        t->pointer = &bus->ecPointer;
        t->writable = 1;
        return 1;
    }
    return 0;
}

/* Writes n bytes from offset at and leaves the pointer behind the last one. Offsets wrap at 256:
   four bytes at 0xFE land in 0xFE, 0xFF, 0x00 and 0x01, and the pointer becomes 0x02. With n = 0
   only the pointer moves. The caller has already checked t->writable. */
static void writeAt(Target *t, uint8_t at, const uint8_t *src, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        t->data[(uint8_t)(at + i)] = src[i];
    *t->pointer = (uint8_t)(at + n);
}

/* Runs one controller command: data[0] is the operation, data[1] the first register for reads and
   writes. With wantReply, a malformed or unknown command still completes with SMBUS_OK and is
   reported in the reply's status byte; without it, the same error becomes SMBUS_BAD_PARAMETER. */
static SmbusStatus ecRequest(SmbusBus *bus, const Request *r, int wantReply, uint8_t *out,
                             uint32_t outLen, uint32_t *returned)
{
    uint8_t reply[SMB_BLOCK_MAX];
    uint32_t n = 0;
    uint32_t len = r->length;
    if (len == 0 || len > SMB_BLOCK_MAX || len > r->dataBytes)
        return SMBUS_BAD_PARAMETER;
    const uint8_t *q = r->data;
    uint8_t status = SMBUS_EC_STATUS_OK;
    switch (q[0]) {
    case SMBUS_EC_OP_READ:
        /* q[2] is the number of registers to read, at most SMB_BLOCK_MAX - 1 because the status
           byte takes the first place in reply. After a reset, reading 2 from register 0x30 gives
           the status, 0x0B and 0xB8, so *returned is 3. */
        if (!wantReply || len < 3 || q[2] == 0 || q[2] > SMB_BLOCK_MAX - 1) {
            status = SMBUS_EC_STATUS_MALFORMED;
            break;
        }
        for (uint32_t i = 0; i < q[2]; i++)
            reply[1 + i] = bus->ecRegisters[(uint8_t)(q[1] + i)];
        n = q[2];
        break;
    case SMBUS_EC_OP_WRITE:
        if (len < 3) {
            status = SMBUS_EC_STATUS_MALFORMED;
            break;
        }
        /* Values start at q[2], hence the - 2: q[2] goes to register q[1], q[3] to the next,
           wrapping after 0xFF. */
        for (uint32_t i = 2; i < len; i++)
            bus->ecRegisters[(uint8_t)(q[1] + i - 2)] = q[i];
        break;
    case SMBUS_EC_OP_IDENT:
        if (!wantReply) {
            status = SMBUS_EC_STATUS_MALFORMED;
            break;
        }
        simCopy(reply + 1, (const uint8_t *)SMBUS_EC_IDENT, SMBUS_EC_IDENT_LEN);
        n = SMBUS_EC_IDENT_LEN;
        break;
    default:
        status = SMBUS_EC_STATUS_UNKNOWN;
        break;
    }
    if (!wantReply)
        return status == SMBUS_EC_STATUS_OK ? SMBUS_OK : SMBUS_BAD_PARAMETER;
    reply[0] = status;
    if (status != SMBUS_EC_STATUS_OK)
        n = 0;
    /* An error reply has n = 0 but still needs room for its status byte. */
    if (outLen < n + 1 || !out)
        return SMBUS_BUFFER_SMALL;
    simCopy(out, reply, n + 1);
    *returned = n + 1;
    return SMBUS_OK;
}

/* Each handler gets a parsed record and its output buffer, `returned` at 0. */
typedef SmbusStatus (*Handler)(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                               uint32_t *returned);

static SmbusStatus doReceive(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                             uint32_t *returned)
{
    Target t;
    if (r->length == 0 || r->length > SMBUS_TRANSFER_MAX)
        return SMBUS_BAD_PARAMETER;
    if (!target(bus, r->address, &t))
        return SMBUS_NO_DEVICE;
    if (outLen < r->length || !out)
        return SMBUS_BUFFER_SMALL;
    /* The pointer is a uint8_t, so it runs from 0xFF back to 0. All checks come first, so a
       refused receive does not move it. */
    for (uint32_t i = 0; i < r->length; i++)
        out[i] = t.data[(*t.pointer)++];
    *returned = r->length;
    return SMBUS_OK;
}

static SmbusStatus doCommandRead(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                                 uint32_t *returned)
{
    Target t;
    if (r->length != 1)
        return SMBUS_BAD_PARAMETER;
    if (!target(bus, r->address, &t))
        return SMBUS_NO_DEVICE;
    if (outLen < 1 || !out)
        return SMBUS_BUFFER_SMALL;
    /* A following receive continues at the next offset; after command 0xFF that is 0. */
    out[0] = t.data[r->command];
    *t.pointer = (uint8_t)(r->command + 1);
    *returned = 1;
    return SMBUS_OK;
}

/* Shared by command and block writes, which differ only in the least length. A command write of
   length 0 just sets the pointer, yet is still refused on a write-protected device, unlike a
   one-byte send. */
static SmbusStatus writeRegisters(SmbusBus *bus, const Request *r, uint32_t minLength)
{
    Target t;
    if (r->length < minLength || r->length > SMB_BLOCK_MAX || r->length > r->dataBytes)
        return SMBUS_BAD_PARAMETER;
    if (!target(bus, r->address, &t))
        return SMBUS_NO_DEVICE;
    if (!t.writable)
        return SMBUS_WRITE_PROTECTED;
    writeAt(&t, r->command, r->data, r->length);
    return SMBUS_OK;
}

static SmbusStatus doCommandWrite(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                                  uint32_t *returned)
{
    (void)out, (void)outLen, (void)returned;
    return writeRegisters(bus, r, 0);
}

static SmbusStatus doBlockWrite(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                                uint32_t *returned)
{
    (void)out, (void)outLen, (void)returned;
    return writeRegisters(bus, r, 1);
}

static SmbusStatus doSend(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                          uint32_t *returned)
{
    Target t;
    (void)out, (void)outLen, (void)returned;
    /* The first byte sets the device's address, the rest are written there. */
    if (r->length == 0 || r->length > SMBUS_TRANSFER_MAX + 1 || r->length > r->dataBytes)
        return SMBUS_BAD_PARAMETER;
    if (!target(bus, r->address, &t))
        return SMBUS_NO_DEVICE;
    /* A single byte only sets the pointer, so it is allowed on the write-protected modules too; a
       receive can then read them from a chosen offset. */
    if (r->length > 1 && !t.writable)
        return SMBUS_WRITE_PROTECTED;
    /* Data 10 AA BB (length 3) puts AA at 0x10 and BB at 0x11 and leaves the pointer at 0x12. */
    writeAt(&t, r->data[0], r->data + 1, r->length - 1);
    return SMBUS_OK;
}

static SmbusStatus doBlockRead(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                               uint32_t *returned)
{
    Target t;
    if (!target(bus, r->address, &t))
        return SMBUS_NO_DEVICE;
    /* The controller's block 0 is its identification, 8 bytes long. */
    int ident = r->address == SMBUS_EC_ADDRESS && r->command == 0;
    /* The size is fixed by the device and command; the record's length is not consulted, and the
       pointer stays where it was. */
    uint32_t n = ident ? SMBUS_EC_IDENT_LEN : SMB_BLOCK_MAX;
    if (outLen < n || !out)
        return SMBUS_BUFFER_SMALL;
    if (ident)
        simCopy(out, (const uint8_t *)SMBUS_EC_IDENT, n);
    else
        for (uint32_t i = 0; i < n; i++)
            out[i] = t.data[(uint8_t)(r->command + i)];
    *returned = n;
    return SMBUS_OK;
}

static SmbusStatus doH8ReadWrite(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                                 uint32_t *returned)
{
    if (r->address != SMBUS_EC_ADDRESS)
        return SMBUS_NO_DEVICE;
    /* The 1 asks for a reply, status byte first; doH8Write passes 0 and returns no data. */
    return ecRequest(bus, r, 1, out, outLen, returned);
}

static SmbusStatus doH8Write(SmbusBus *bus, const Request *r, uint8_t *out, uint32_t outLen,
                             uint32_t *returned)
{
    if (r->address != SMBUS_EC_ADDRESS)
        return SMBUS_NO_DEVICE;
    return ecRequest(bus, r, 0, out, outLen, returned);
}

/* A new control code needs only a handler and a row here. */
static const struct {
    uint32_t code;
    Handler handle;
} handlers[] = {
    {SMB_IOCTL_RECEIVE, doReceive},
    {SMB_IOCTL_COMMAND_READ, doCommandRead},
    {SMB_IOCTL_COMMAND_WRITE, doCommandWrite},
    {SMB_IOCTL_SEND, doSend},
    {SMB_IOCTL_BLOCK_READ, doBlockRead},
    {SMB_IOCTL_BLOCK_WRITE, doBlockWrite},
    {SMB_IOCTL_H8_READ_WRITE, doH8ReadWrite},
    {SMB_IOCTL_H8_WRITE, doH8Write},
};

SmbusStatus smbusBusRequest(SmbusBus *bus, uint32_t code, const uint8_t *in, uint32_t inLen,
                            uint8_t *out, uint32_t outLen, uint32_t *returned)
{
    Request r;
    *returned = 0;
    /* The record is parsed before the code is looked up, so an unknown code with a short record
       gives SMBUS_BAD_PARAMETER, not SMBUS_BAD_REQUEST. */
    SmbusStatus st = parse(in, inLen, &r);
    if (st != SMBUS_OK)
        return st;
    for (uint32_t i = 0; i < sizeof handlers / sizeof handlers[0]; i++)
        if (handlers[i].code == code)
            return handlers[i].handle(bus, &r, out, outLen, returned);
    return SMBUS_BAD_REQUEST;
}
