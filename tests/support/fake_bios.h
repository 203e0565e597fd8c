// The one BIOS driver stand-in of the tests: records every request and
// answers from a small machine the test sets up, or passes the requests on
// to another channel (the simulated machine) and records them on the way.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "biosservice.h"

struct Request {
    OsHandle handle;
    uint32_t code;
    std::vector<uint8_t> in;
    uint32_t outLen;
};

struct FakeBios {
    enum Open { OPEN_HANDLE, NO_HANDLE };

    std::vector<Request> requests;
    uint8_t cmos[256] = {};
    std::vector<uint8_t> segment = std::vector<uint8_t>(BIOS_SEGMENT_SIZE, 0);
    std::vector<uint8_t> smbios;     // answer of the SMBIOS request
    int smbiosReturned = -1;         // bytes reported; -1: smbios.size()
    // Bytes an SMI or memory-read answer hands back, as the I/O manager
    // copies them (the rest of the caller's buffer stays untouched);
    // -1: the whole output buffer.
    int smiReturned = -1;
    int memoryReturned = -1;
    // Answers an SMI: gets the request bytes, fills the answer (already a
    // copy of the request, zero-padded). Default: EAX = 0.
    std::function<void(const std::vector<uint8_t> &in, uint8_t *out, uint32_t outLen)> smi;
    // Refuse the request numbered `refuseAt` (0-based), every request of
    // `refuseCode`, or every request at all.
    int refuseAt = -1;
    uint32_t refuseCode = 0;
    bool refuseAll = false;
    uint32_t lastError = 0;
    // What the last open asked for; an open can be made to fail (error 2).
    std::string openPath;
    uint32_t openAccess = 0, openShare = 0, openDisposition = 0;
    bool openFails = false;

    // With a channel here every request goes to it instead of the machine
    // above (refusals and open failures still apply). `answered` sees each
    // request the channel took, with its answer, and may change the answer
    // and the byte count handed back.
    const BiosChannelOps *forwardTo = nullptr;
    std::function<void(const Request &r, uint8_t *out, uint32_t outLen, uint32_t *returned)> answered;

    // Installs itself as the library's channel; OPEN_HANDLE also opens the
    // driver handle, as every library call expects.
    explicit FakeBios(Open open = OPEN_HANDLE);
    ~FakeBios();
    FakeBios(const FakeBios &) = delete;
    // For a caller that needs a fresh stand-in for each of thousands of
    // runs, without making its 64 KiB segment each time: restart() is as
    // if it were made again with `open` (the machine above kept, the
    // requests and the last error forgotten), release() as if it were
    // destroyed (the library's channel its own again).
    void restart(Open open = OPEN_HANDLE);
    void release();
    FakeBios &operator=(const FakeBios &) = delete;

    std::vector<Request> ofCode(uint32_t code) const;
    // The SMBIOS answer of a machine whose BIOS version string is `version`.
    void setBiosVersion(const std::string &version);
};

// A type 0 (BIOS Information) structure: 0x18 bytes of formatted area with
// the version string's number at byte 5, then the strings.
std::vector<uint8_t> smbiosBiosInfo(uint8_t versionString, const std::vector<std::string> &strings);

// Register words of an SMI buffer in the wire layout.
uint32_t le32(const uint8_t *p);
uint32_t le32(const std::vector<uint8_t> &v, size_t at);
void putLe32(uint8_t *p, uint32_t v);
std::string hex8(uint32_t v);
