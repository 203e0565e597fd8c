// SHA-256 (FIPS 180-4), for naming what a run was given: the control
// file's bytes in a run's report and tarvex-query's check.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

class Sha256 {
public:
    Sha256();
    void add(const void *bytes, size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent.
    std::string hex();

private:
    void block(const uint8_t *p);
    uint32_t h_[8];
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
    uint64_t total_ = 0;
};

std::string sha256Hex(const void *bytes, size_t size);
