// A BIOS driver stand-in for the library's tests: records every request
// and answers from a small machine the test sets up.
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
    // Refuse the request numbered `refuseAt` (0-based) or every request of `refuseCode`.
    int refuseAt = -1;
    uint32_t refuseCode = 0;
    uint32_t lastError = 0;
    // What the last open asked for; an open can be made to fail.
    std::string openPath;
    uint32_t openAccess = 0, openShare = 0, openDisposition = 0;
    bool openFails = false;

    FakeBios();
    ~FakeBios();
    std::vector<Request> ofCode(uint32_t code) const;
};

// Register words of an SMI buffer in the wire layout.
uint32_t le32(const uint8_t *p);
uint32_t le32(const std::vector<uint8_t> &v, size_t at);
void putLe32(uint8_t *p, uint32_t v);

// Everything written to stdout between construction and text(), with CRLF
// line ends turned into LF.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();

private:
    int saved_ = -1;
    void *file_ = nullptr;
    std::string path_;
    std::string done_;
    bool finished_ = false;
};

std::vector<std::string> splitLines(const std::string &s);
std::string hex8(uint32_t v);

// Standard input taken from an empty file for the object's life, so that a
// key wait cannot block a test run from a terminal.
class StdinFromEmptyFile {
public:
    StdinFromEmptyFile();
    ~StdinFromEmptyFile();

private:
    int saved_ = -1;
    void *file_ = nullptr;
    std::string stdinPath_;
};

// Expected lines from `from` on; a line ending in "<ptr>" matches any
// address after it.
void expectLines(const std::vector<std::string> &got, size_t from,
                 const std::vector<std::string> &want);
size_t indexOf(const std::vector<std::string> &lines, const std::string &line, size_t from = 0);
