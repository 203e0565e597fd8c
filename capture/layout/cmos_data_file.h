// The CMOS data file that kesta writes and reads and tarvex edits: a
// 307-byte base record and an optional extended section that only tarvex
// carries. One definition of the layout for both programs.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace cmosfile {

constexpr size_t kImageOffset = 0;        // CMOS image, byte i = location i
constexpr size_t kImageSize = 256;
constexpr size_t kBiosIdOffset = 256;     // first 9 characters + zero byte
constexpr size_t kBiosIdSize = 10;
constexpr size_t kFixedByteOffset = 266;  // 0x06 when written by a capture
constexpr uint8_t kFixedByteValue = 0x06;
constexpr size_t kCreatorTagOffset = 267; // "MORVIK" + build id, no terminator
constexpr size_t kCreatorTagSize = 8;
constexpr size_t kBootSeqOffset = 275;    // boot-sequence block
constexpr size_t kBootSeqSize = 32;
constexpr size_t kBaseRecordSize = 307;

// A file is extended only when it is longer than this; 308 and 309 bytes
// are a base record followed by noise.
constexpr size_t kExtendedThreshold = 309;

// Extended section, per block: leading field, length as hex text, the
// block, check value as hex text, trailing field.
constexpr size_t kLeadingFieldSize = 8;
constexpr size_t kLengthTextSize = 4;     // written "%4.4x"
constexpr size_t kCheckTextSize = 8;      // written "%8.8lx"
constexpr size_t kTrailingFieldSize = 8;
constexpr size_t kBlock2BuildIdOffset = 13; // bytes 13 and 14 of block 2

// Security image positions of the boot sequences (capture fills them).
constexpr size_t kSecureBootSeqOffset = 256;

// The creator tag's first six characters, written by kesta and checked by
// both programs. A macro as well, so that the tag can be one literal.
#define CMOS_FILE_CREATOR_PREFIX "MORVIK"
constexpr const char kCreatorPrefix[] = CMOS_FILE_CREATOR_PREFIX;

static_assert(kBiosIdOffset == kImageOffset + kImageSize, "layout");
static_assert(kFixedByteOffset == kBiosIdOffset + kBiosIdSize, "layout");
static_assert(kCreatorTagOffset == kFixedByteOffset + 1, "layout");
static_assert(kBootSeqOffset == kCreatorTagOffset + kCreatorTagSize, "layout");
static_assert(kBaseRecordSize == kBootSeqOffset + kBootSeqSize, "layout");
static_assert(sizeof(kCreatorPrefix) - 1 + 2 == kCreatorTagSize, "tag is prefix + build id");

} // namespace cmosfile
