// busgate's transfer exports over the simulated SMBus (sim/smbus, behind
// the in-memory system of tests/smbus/fake_os.cpp), a sequence of calls
// from one input.
//
// Input: calls, each an operation byte and what it takes from the bytes
// that follow (missing bytes read as zero): an address (its high bits set
// by a flag, which must not matter), a command, lengths and counts that
// reach past every limit, the data, and flags for missing buffers. Closes
// and opens stand among them.
//
// Checked beyond the sanitizers: every call's result, every byte it hands
// back and every length agrees with a model of the devices as
// docs/smbus.md and docs/busgate.md describe them (the EEPROM at 0xAE, the
// read-only SPDs at 0xA0 and 0xA2, the controller at 0x6C with its H8
// protocol); no call writes a byte outside the caller's buffers (guard
// bytes on both sides of each).
#include <string.h>

#include <vector>

#include "busgate.h"
#include "busgate_internal.h"
#include "fake_os.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kNoDevice = 1167, kProtected = 19, kBadParameter = 87, kTooSmall = 122, kClosed = 6;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

// The devices as documented: a register file and its address pointer each.
struct Device {
    uint8_t data[256];
    uint8_t pointer = 0;
    bool writable = false;
};

struct Model {
    Device eeprom, spd[2], ec;
    bool open = true;

    void reset(const SmbusBus &power)
    {
        memcpy(eeprom.data, power.eeprom.data, 256);
        memcpy(spd[0].data, power.spd[0].data, 256);
        memcpy(spd[1].data, power.spd[1].data, 256);
        memcpy(ec.data, power.ecRegisters, 256);
        eeprom.pointer = spd[0].pointer = spd[1].pointer = ec.pointer = 0;
        eeprom.writable = ec.writable = true;
        spd[0].writable = spd[1].writable = false;
    }
    Device *at(int32_t address)
    {
        switch (address & 0xFE) {
        case 0xAE: return &eeprom;
        case 0xA0: return &spd[0];
        case 0xA2: return &spd[1];
        case 0x6C: return &ec;
        default: return nullptr;
        }
    }
    static void write(Device &d, uint8_t at, const uint8_t *bytes, uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++)
            d.data[(uint8_t)(at + i)] = bytes[i];
        d.pointer = (uint8_t)(at + n);
    }
};

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t word() { return byte() | (uint32_t)byte() << 8; }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> out(n);
        for (uint8_t &b : out)
            b = byte();
        return out;
    }

private:
    const uint8_t *p_, *end_;
};

// A caller's buffer with guard bytes on both sides.
class Guarded {
public:
    explicit Guarded(size_t n, const uint8_t *fill = nullptr) : bytes_(n + 2 * kGuard, kGuardByte)
    {
        for (size_t i = 0; i < n; i++)
            bytes_[kGuard + i] = fill ? fill[i] : (uint8_t)(0x5A ^ i);
    }
    uint8_t *data() { return &bytes_[kGuard]; }
    std::vector<uint8_t> contents() const { return std::vector<uint8_t>(bytes_.begin() + kGuard, bytes_.end() - kGuard); }
    void checkGuards() const
    {
        for (size_t i = 0; i < kGuard; i++)
            if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte)
                fuzzFail("a call wrote outside the caller's buffer");
    }

private:
    std::vector<uint8_t> bytes_;
};

void expect(bool ok, const char *what)
{
    if (!ok)
        fuzzFail(what);
}

// A fresh in-memory system with the channel open. The system keeps what
// each open asked of it (registry keys, marks) until it is reset: an input
// that closed or opened gets a fresh one after it, so that no input leaves
// memory behind for the next.
void freshWorld()
{
    fakeReset();
    fake.devices = { { true, multiSz({ "PCI\\VEN_8086&DEV_24D3" }), 0 } };
    FreeXDrivers();
    g_busgate = BusgateState();
    DllAttach();
    expect(I2C_Open() == 1, "I2C_Open failed on the simulated bus");
}

int32_t addressFrom(Input &in)
{
    uint8_t a = in.byte(), flags = in.byte();
    // Only the low byte is the address.
    return (int32_t)a | (flags & 1 ? 0x100 : 0) | (flags & 2 ? (int32_t)0x80000000 : 0);
}

uint32_t failure(const Model &m, bool badParameter)
{
    if (badParameter)
        return kBadParameter;
    return m.open ? 0 : kClosed;
}

void commandRead(Model &m, Input &in)
{
    int32_t address = addressFrom(in);
    uint8_t command = in.byte();
    int32_t count = (int16_t)in.word() % 300;
    bool noBuffer = in.byte() & 1;
    size_t n = count > 0 ? (size_t)count : 0;
    Guarded buf(n);
    std::vector<uint8_t> want = buf.contents();
    uint32_t got = I2C_SendCommandThenRead(address, command, noBuffer ? nullptr : buf.data(), count);
    uint32_t e = failure(m, count <= 0 || noBuffer);
    Device *d = m.at(address);
    if (e == 0 && !d)
        e = kNoDevice;
    if (e == 0)
        for (size_t i = 0; i < n; i++) {
            want[i] = d->data[(uint8_t)(command + i)];
            d->pointer = (uint8_t)(command + i + 1);
        }
    expect(got == e, "I2C_SendCommandThenRead's result is not the model's");
    expect(buf.contents() == want, "I2C_SendCommandThenRead's bytes are not the model's");
    buf.checkGuards();
}

// Command-then-write, block write, send: the data bytes, then the checks.
void writeCall(Model &m, Input &in, int kind)
{
    int32_t address = addressFrom(in);
    uint8_t command = in.byte();
    uint32_t length = in.word() % 300;
    bool noData = in.byte() & 1;
    std::vector<uint8_t> bytes = in.bytes(length);
    Guarded data(length, bytes.data());
    const uint8_t *p = noData ? nullptr : data.data();
    uint32_t got, e;
    Device *d = m.at(address);
    if (kind == 0) {
        got = I2C_SendCommandThenWrite(address, command, p, length);
        e = failure(m, length > 0 && noData);
        if (e == 0)
            e = length > 32 ? kBadParameter : !d ? kNoDevice : !d->writable ? kProtected : 0;
        if (e == 0)
            Model::write(*d, command, bytes.data(), length);
    } else if (kind == 1) {
        got = I2C_Block_Write(address, command, p, length);
        e = failure(m, length > 32 || (length > 0 && noData));
        if (e == 0)
            e = length == 0 ? kBadParameter : !d ? kNoDevice : !d->writable ? kProtected : 0;
        if (e == 0)
            Model::write(*d, command, bytes.data(), length);
    } else {
        got = I2C_Send(address, p, length);
        e = failure(m, length > 0 && noData);
        if (e == 0)
            e = length == 0 || length > 257 ? kBadParameter
                : !d                        ? kNoDevice
                : length > 1 && !d->writable ? kProtected
                                             : 0;
        if (e == 0)
            Model::write(*d, bytes[0], bytes.data() + 1, length - 1);
    }
    expect(got == e, "a write's result is not the model's");
    expect(data.contents() == bytes, "a write changed the caller's data");
    data.checkGuards();
}

void receive(Model &m, Input &in)
{
    int32_t address = addressFrom(in);
    uint32_t count = in.word() % 600;
    bool noBuffer = in.byte() & 1;
    Guarded buf(count);
    std::vector<uint8_t> want = buf.contents();
    uint32_t got = I2C_Receive(address, noBuffer ? nullptr : buf.data(), count);
    Device *d = m.at(address);
    uint32_t e = failure(m, count > 0 && noBuffer);
    if (e == 0)
        e = count == 0 || count > 256 ? kBadParameter : !d ? kNoDevice : 0;
    if (e == 0)
        for (uint32_t i = 0; i < count; i++)
            want[i] = d->data[d->pointer++];
    expect(got == e, "I2C_Receive's result is not the model's");
    expect(buf.contents() == want, "I2C_Receive's bytes are not the model's");
    buf.checkGuards();
}

void blockRead(Model &m, Input &in)
{
    int32_t address = addressFrom(in);
    uint8_t command = in.byte(), flags = in.byte();
    bool noBuffer = flags & 1, noLength = flags & 2;
    Guarded buf(32), length(4);
    std::vector<uint8_t> want = buf.contents();
    uint32_t *len = reinterpret_cast<uint32_t *>(length.data());
    *len = 0xDEAD;
    uint32_t got = I2C_Block_Read(address, command, noBuffer ? nullptr : buf.data(), noLength ? nullptr : len);
    Device *d = m.at(address);
    uint32_t e = failure(m, noBuffer || noLength), wantLength = 32;
    if (e == 0 && !d)
        e = kNoDevice;
    if (e == 0 && (address & 0xFE) == 0x6C && command == 0) {
        memcpy(want.data(), SMBUS_EC_IDENT, SMBUS_EC_IDENT_LEN);
        wantLength = SMBUS_EC_IDENT_LEN;
    } else if (e == 0) {
        for (uint32_t i = 0; i < 32; i++)
            want[i] = d->data[(uint8_t)(command + i)];
    }
    expect(got == e, "I2C_Block_Read's result is not the model's");
    expect(noLength ? *len == 0xDEAD : *len == wantLength, "I2C_Block_Read's length is not the model's");
    expect(buf.contents() == want, "I2C_Block_Read's bytes are not the model's");
    buf.checkGuards();
    length.checkGuards();
}

// The controller's answer to one H8 request; status 0 with its bytes.
std::vector<uint8_t> h8Answer(Model &m, const std::vector<uint8_t> &q, bool reply)
{
    uint32_t len = (uint32_t)q.size();
    switch (q[0]) {
    case SMBUS_EC_OP_READ:
        if (!reply || len < 3 || q[2] == 0 || q[2] > 31)
            return { SMBUS_EC_STATUS_MALFORMED };
        {
            std::vector<uint8_t> a(1, SMBUS_EC_STATUS_OK);
            for (uint32_t i = 0; i < q[2]; i++)
                a.push_back(m.ec.data[(uint8_t)(q[1] + i)]);
            return a;
        }
    case SMBUS_EC_OP_WRITE:
        if (len < 3)
            return { SMBUS_EC_STATUS_MALFORMED };
        for (uint32_t i = 2; i < len; i++)
            m.ec.data[(uint8_t)(q[1] + i - 2)] = q[i];
        return { SMBUS_EC_STATUS_OK };
    case SMBUS_EC_OP_IDENT:
        if (!reply)
            return { SMBUS_EC_STATUS_MALFORMED };
        {
            std::vector<uint8_t> a(1, SMBUS_EC_STATUS_OK);
            const char *id = SMBUS_EC_IDENT;
            a.insert(a.end(), id, id + SMBUS_EC_IDENT_LEN);
            return a;
        }
    default:
        return { SMBUS_EC_STATUS_UNKNOWN };
    }
}

void h8(Model &m, Input &in, bool reply)
{
    int32_t address = addressFrom(in);
    uint32_t length = in.byte() % 40;
    uint8_t flags = in.byte();
    bool noBuffer = flags & 1, noLength = flags & 2;
    std::vector<uint8_t> q = in.bytes(length);
    Guarded buf(length, q.data()), len(4);
    uint32_t *n = reinterpret_cast<uint32_t *>(len.data());
    *n = length;
    uint32_t got = reply ? H8ReadWrite(address, noBuffer ? nullptr : buf.data(), noLength ? nullptr : n)
                         : H8Write(address, noBuffer ? nullptr : buf.data(), length);
    std::vector<uint8_t> want = q;
    uint32_t wantLength = length;
    uint32_t e = failure(m, (reply && noLength) || length > 32 || (length > 0 && noBuffer));
    if (e == 0)
        e = (address & 0xFE) != 0x6C ? kNoDevice : length == 0 ? kBadParameter : 0;
    if (e == 0) {
        std::vector<uint8_t> a = h8Answer(m, q, reply);
        if (!reply) {
            e = a[0] == SMBUS_EC_STATUS_OK ? 0 : kBadParameter;
        } else if (a.size() > length) {
            e = kTooSmall;
        } else {
            memcpy(want.data(), a.data(), a.size());
            wantLength = (uint32_t)a.size();
        }
    }
    expect(got == e, "an H8 call's result is not the model's");
    expect(buf.contents() == want, "an H8 call's bytes are not the model's");
    expect(noLength || *n == (reply ? wantLength : length), "H8ReadWrite's length is not the model's");
    buf.checkGuards();
    len.checkGuards();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        freshWorld();
        ready = true;
    }
    static Model m;
    m.open = true;
    smbusBusReset(&fake.bus);
    m.reset(fake.bus);
    fake.debug.clear();
    bool reopened = false;
    Input in(data, size);
    for (int calls = 0; in.more() && calls < 64; calls++) {
        fake.requests.clear();
        fake.debug.clear();
        switch (in.byte() % 10) {
        case 0: commandRead(m, in); break;
        case 1: writeCall(m, in, 0); break;
        case 2: receive(m, in); break;
        case 3: writeCall(m, in, 2); break;
        case 4: blockRead(m, in); break;
        case 5: writeCall(m, in, 1); break;
        case 6: h8(m, in, true); break;
        case 7: h8(m, in, false); break;
        case 8:
            expect(I2C_Close() == 1, "I2C_Close is not always true");
            m.open = false;
            reopened = true;
            break;
        default:
            expect(I2C_Open() == 1, "I2C_Open failed on the simulated bus");
            // A new start of the service resets the bus, as the driver's start does.
            if (!m.open) {
                smbusBusReset(&fake.bus);
                m.reset(fake.bus);
            }
            m.open = true;
            reopened = true;
            break;
        }
    }
    if (reopened) {
        I2C_Close();
        FreeXDrivers();
        freshWorld();
    }
    return 0;
}
