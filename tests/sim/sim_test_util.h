// Small helpers for driving the simulated machine request by request.
#pragma once

#include "bios_wire.h"
#include "bios/model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

// Turns register sets, CMOS locations and memory reads into request buffers for the simulated
// machine and unpacks what comes back. A test first fills a machine with loadMachine; smiRegs then
// prepares the input that smi sends, and hashChain runs a series of such calls, handing the ESI of
// each answer to the next.
struct SmiAnswer {
    SimStatus status;
    SmiBuffer regs;
    std::vector<uint8_t> data;
};

inline SmiBuffer smiRegs(uint32_t fn, uint32_t ebx, uint32_t ecx, uint32_t esi = 0, bool security = false)
{
    SmiBuffer r;
    std::memset(&r, 0, sizeof r);
    r.EAX = SMI_FUNCTION_WORD(fn);
    r.EBX = ebx;
    r.ECX = ecx;
    r.EDX = SMI_COMMAND_PORT;
    r.ESI = esi;
    if (security) {
        r.OutputBufferFlag = 3;
        r.BufferSize = SECURITY_IMAGE_SIZE;
    }
    return r;
}

inline SmiAnswer smi(SimMachine *m, const SmiBuffer &in, const uint8_t *image = nullptr)
{
    uint8_t buf[SMI_SECURITY_OUT_SIZE] = {};
    std::memcpy(buf, &in, SMI_HEADER_SIZE);
    uint32_t inLen = SMI_HEADER_SIZE, outLen = SMI_HEADER_SIZE;
    // An image goes right behind the header and widens both lengths; without one only the header
    // travels and data stays empty.
    if (image) {
        std::memcpy(buf + SMI_HEADER_SIZE, image, SECURITY_IMAGE_SIZE);
        inLen = SMI_SECURITY_IN_SIZE;
        outLen = SMI_SECURITY_OUT_SIZE;
    }
    uint32_t got = 0;
    SmiAnswer a;
    // One buffer in and out, as the driver's system buffer is.
    a.status = simRequest(m, BIOS_IOCTL_SMI, buf, inLen, buf, outLen, &got);
    std::memcpy(&a.regs, buf, SMI_HEADER_SIZE);
    if (image)
        a.data.assign(buf + SMI_HEADER_SIZE, buf + SMI_HEADER_SIZE + SECURITY_IMAGE_SIZE);
    return a;
}

// The eight 0x83 requests as the library makes them; 0 and the hash, or
// the first non-zero EAX.
inline uint32_t hashChain(SimMachine *m, const uint8_t record[12], uint8_t hash[8])
{
    uint32_t w[3];
    std::memcpy(w, record, 12);
    SmiAnswer a = smi(m, smiRegs(SMI_FN_HASH_PAP, w[0], w[1]));
    // The first call takes record bytes 0 to 7, the call with i == 2 takes bytes 8 to 11, and the
    // rest send zeros: 1 + 7 = 8 calls. A failure ends the chain with hash unwritten.
    for (int i = 2; i <= 8 && a.status == SIM_OK && a.regs.EAX == 0; i++)
        a = smi(m, smiRegs(SMI_FN_HASH_PAP, i == 2 ? w[2] : 0, 0, a.regs.ESI));
    if (a.status != SIM_OK)
        return 0x80000000u;
    if (a.regs.EAX != 0)
        return a.regs.EAX;
    std::memcpy(hash, &a.regs.EBX, 4);
    std::memcpy(hash + 4, &a.regs.ECX, 4);
    return 0;
}

inline SimStatus cmosRequest(SimMachine *m, uint32_t code, unsigned loc, uint8_t value, uint8_t *out)
{
    // Location 0x85 becomes index 0x05 on ports 0x76/0x77.
    CmosRequest rq = { static_cast<uint8_t>(loc < 0x80 ? 0x74 : 0x76), static_cast<uint8_t>(loc < 0x80 ? 0x75 : 0x77),
                       static_cast<uint8_t>(loc & 0x7F), value, 1 };
    uint32_t got = 0;
    return simRequest(m, code, &rq, sizeof rq, out, 1, &got);
}

inline std::vector<uint8_t> segment(const SimMachine &m)
{
    std::vector<uint8_t> seg(BIOS_SEGMENT_SIZE);
    MemoryReadRequest rq = { BIOS_SEGMENT_ADDRESS, BIOS_SEGMENT_SIZE };
    uint32_t got = 0;
    // simRequest needs a non-const machine, so it gets a copy.
    SimMachine copy = m;
    simRequest(&copy, BIOS_IOCTL_READ_MEMORY, &rq, sizeof rq, seg.data(), BIOS_SEGMENT_SIZE, &got);
    return seg;
}

// A failed ASSERT leaves only this helper; the calling test runs on.
inline void loadMachine(SimMachine *m, const char *text)
{
    ASSERT_EQ(simMachineParse(m, text, std::strlen(text)), 0) << text;
}
