// Reading selections back: what each selection of a definition holds in a
// state of the buffers, as the words the evaluation would write. A reading
// gives the first word whose write would leave the bits as they are, which
// is what makes a listing replay exactly. The texts are copies: a reading
// outlives the item list it was made from.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "command_kinds.h"
#include "data_file.h"
#include "def_file.h"

// A word a control file can give a selection, with the value it writes.
struct Word {
    std::string text;
    uint32_t value;
};

// One selection that can be read back.
struct Selection {
    std::string name;
    size_t head = 0;                   // its selection item
    const CommandKindRow *row = NULL;  // its kind and the steps that read it
    uint32_t offset = 0;     // CMOS image, EEPROM block or boot-sequence block
    uint32_t mask = 0;
    uint32_t companion = 0;  // EEPROM selections: CMOS companion offset, 0 for none
    std::vector<Word> words; // file order, each once, with the value its last item gives
};

// Which of the selections the diskette command writes, -1 for none.
struct DisketteSelections {
    long fdd = -1, equipment = -1;
};

// The selections of one definition that can be read, found once.
struct SelectionSet {
    std::vector<Selection> selections;  // definition-file order
    DisketteSelections diskette;
    // CMOS bytes of the password selections: never read, never shown.
    bool passwordByte[256] = {};
};

// The password bytes of `def` into `passwordByte` (256 flags).
void markPasswordBytes(const Definition &def, bool *passwordByte);

// The selections of `def` that can be read. One that cannot (incomplete,
// outside its block, on password bytes) is named on `complaints`, one line
// each; password and command selections are left out without a word.
SelectionSet describeSelections(const Definition &def, std::vector<std::string> &complaints);

// What one selection holds in one state of the buffers.
struct Reading {
    bool readable = false;   // false: an EEPROM selection without an EEPROM block
    bool matched = false;    // a word (or, for boot sequences, a first device) matches
    bool wide = false;       // a 16-bit field
    uint32_t raw = 0;        // the field under the mask; alarm: the packed digits
    uint8_t entries[8] = {};  // boot sequences
    std::vector<std::string> words;  // one word, or the devices in order
    std::string setting() const;     // the words joined by blanks
    std::string rawText() const;     // "0x.."
};

// Into a fresh reading: selection `s` in `buf`.
void readSelection(const Selection &s, const CmosBuffers &buf, Reading &r);
// The first diskette word whose write keeps both of its selections' bits,
// or "" (also when the pair is not both there).
std::string disketteWord(const Selection *fdd, const Selection *equipment, const CmosBuffers &buf);

// Every selection of the set read in `buf`; the diskette pair shows the
// word the diskette command would write to both, where there is one.
std::vector<Reading> readSelections(const SelectionSet &set, const CmosBuffers &buf);

// Bits some selection of the definition stands for, per byte of each block.
struct Coverage {
    uint8_t image[256] = {};
    uint8_t boot[32] = {};
    std::vector<uint8_t> eeprom;
};
Coverage coverageOf(const SelectionSet &set, size_t eepromSize);
