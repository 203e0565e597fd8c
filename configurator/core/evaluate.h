// The evaluation: commands applied to the edit buffers of a loaded CMOS
// data file, each change recorded. Only memory changes here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "change_set.h"
#include "commands.h"
#include "data_file.h"
#include "def_file.h"

// The write steps' way to the buffers: every byte they set is recorded in
// the change being made.
class Edit {
public:
    Edit(const Definition &def, CmosBuffers &buf, const char *dataFileName, const char *unchangedNote);

    const Definition &def;
    CmosBuffers &buf;
    const char *dataFileName;   // only names the file in complaints
    const char *unchangedNote;  // how a refused password value ends
    // Only checking what would be refused: no request to the BIOS (a new
    // administrator password is not hashed).
    bool checking = false;

    // setCmosBits' and setEepromBits' rule: the value merged under the mask
    // (not cut to it); a 16-bit mask takes the byte after `offset` too.
    void setCmosBits(uint32_t value, uint32_t mask, uint32_t offset);
    void setEepromBits(uint32_t value, uint32_t mask, uint32_t offset);
    // One byte of `block`, the bits `bits` of it written.
    void setByte(Block block, uint32_t offset, uint8_t value, uint8_t bits);
    // A password's stored bytes: the change learns only whether they differ.
    void setPasswordBytes(uint32_t offset, const uint8_t *bytes, size_t count);

    // The change the writes go to until end().
    void begin(Change &change) { change_ = &change; }
    void end() { change_ = nullptr; }
    const bool *passwordBytes() const { return passwordByte_; }

private:
    uint8_t *byteOf(Block block, uint32_t offset) const;
    bool passwordByte_[256] = {};
    Change *change_ = nullptr;
};

// What an evaluation pass gives.
struct Evaluation {
    // 0, or 1 when a command could not be evaluated (the pass went on past
    // it, its complaint on `complaints`) or the definition holds no items.
    int result = 0;
    std::vector<std::string> complaints;  // each one or more whole lines
    // What stopped the pass, if anything: the buffers then hold the
    // changes before it (and whatever the refused command wrote before it
    // was refused, which no change records), and the run must not save
    // them.
    Refusal refusal;
    ChangeSet changes;  // every command applied
};

// Whether the change set gives the words each change's selection reads as
// before and after it (Change::before, after): a report of what changed
// wants them; judging whether anything changes does not, and reading every
// selection back twice costs a run a fifth of its work.
enum class ReadBack { Bytes, Words };

// Applies `commands` to `buf`. `dataFileName` names the data in complaints
// (CmosData::subject); `unchangedNote` ends a refused password value.
Evaluation evaluateSelections(const Definition &def, const CommandList &commands, CmosBuffers &buf,
                              const char *dataFileName, const char *unchangedNote,
                              ReadBack readBack = ReadBack::Bytes);
// What the evaluation of a capture by kesta (no extended section) would
// refuse or complain of, found before there is one: the commands applied
// to such buffers, all zero, with no request to the BIOS. A machine run
// takes its commands only when this pass has nothing to say; `dataFileName`
// names the capture as the real pass will.
Evaluation checkCommands(const Definition &def, const CommandList &commands, const char *dataFileName,
                         const char *unchangedNote);
// Every new password value among the commands checked before anything is
// touched; the first refused one is the refusal.
Refusal checkNewPasswords(const CommandList &commands, const char *unchangedNote);

// The configurator's check word at CMOS 0x98-0x99: CRC-16/CCITT-FALSE of
// 0x80-0x97, high byte first. refreshCmosCrc stores it; cmosCrcMatches
// tells whether the image holds it.
void refreshCmosCrc(CmosBuffers &buf);
bool cmosCrcMatches(const uint8_t *image, size_t imageSize);
uint16_t crc16CcittFalse(const uint8_t *bytes, size_t count);

// The token as diagnostics and complaints may show it: a password, glued
// to its option or command or after it, masked.
std::string shownToken(const char *const *tokens, int position);
// Each of the first `count` tokens so, in one pass; maskedTokens gives ""
// for each token shown as it stands.
std::vector<std::string> shownTokens(const char *const *tokens, int count);
std::vector<std::string> maskedTokens(const char *const *tokens, int count);
