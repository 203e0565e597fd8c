// The CMOS data file in memory: loading it, saving it, and the three edit
// buffers the evaluation works on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "os_handle.h"
#include "tv_common.h"

struct CmosData {
    char fileName[kDataNameMax + 1] = "";
    // What messages call it: "CMOS file NAME", or what the run says instead.
    char subject[kDataNameMax + 16] = "";
    char buildId[3] = "";  // from block 2 of an extended section, else ""
    uint8_t image[256];
    uint8_t biosId[10];
    uint8_t fixedByte;
    uint8_t creatorTag[8];
    uint8_t bootSeq[32];
    bool extended = false;
    uint8_t lead1[8], trail1[8], lead2[8], trail2[8];
    std::vector<uint8_t> eeprom;  // block 1, L1 bytes
    std::vector<uint8_t> block2;  // L2 bytes
    uint32_t check1, check2;
};

struct CmosBuffers {
    uint8_t *image;
    size_t imageSize;
    uint8_t *bootSeq;
    size_t bootSeqSize;
    uint8_t *eeprom;   // NULL without an extended section
    size_t eepromSize;
};

CmosBuffers cmosBuffers(CmosData &data);
// What a refusal of tarvex's adds: the run stops before it changes
// anything. A program that never changes anything adds nothing.
constexpr const char kNothingIsChanged[] = "; nothing is changed";

// Reads `fileName` into `data`; a file that does not hold what its layout
// says is refused, its refusal ending in `unchangedNote`. `subject` names
// it in messages (NULL: "CMOS file" and the name).
Refusal loadCmosFile(CmosData &data, const char *fileName, const char *subject, const char *unchangedNote);
// The lock of a data file's folder. Every save holds it, so a temporary
// file there that no save holds is a dead run's; a run that saves what it
// loaded holds it from the load on, so that another run's edit of the file
// lands before or after its own, never in between and lost.
class FolderHold {
public:
    FolderHold() = default;
    ~FolderHold();
    FolderHold(const FolderHold &) = delete;
    FolderHold &operator=(const FolderHold &) = delete;
    // Takes the lock of the folder that holds `file`, or refuses.
    Refusal take(const char *file);
    // Gives the lock back now (nothing when not held).
    void release();
    bool held() const { return lock_ != OS_INVALID_HANDLE; }

private:
    OsHandle lock_ = OS_INVALID_HANDLE;
};

// Writes `data` back over data.fileName, or refuses and leaves the file as
// it was. `folder`: the caller's hold of the file's folder, when it holds
// it already.
Refusal saveCmosFile(const CmosData &data, const FolderHold *folder = nullptr);
// The bytes saveCmosFile writes.
std::vector<uint8_t> cmosFileBytes(const CmosData &data);
// Whether data.fileName holds those bytes exactly, so that a save would
// leave it as it is.
bool cmosFileHolds(const CmosData &data);
