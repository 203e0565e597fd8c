// The change set: what an evaluation did to the edit buffers, command by
// command. A run judges by it whether anything changes; a report of what
// changed is made from it. Plain values throughout, so that it outlives the
// definition and the buffers and serialises as it stands.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The three blocks of a data file a command can write.
enum class Block : uint8_t { Cmos, BootSequences, Eeprom };
const char *blockName(Block b);  // "cmos", "boot", "eeprom"

// One byte a command wrote, merged over the command's writes to it.
struct ByteWrite {
    Block block;
    uint32_t offset;
    uint8_t bits;    // the bits the command's writes may have set or cleared
    uint8_t before;  // the byte before the command
    uint8_t after;   // the byte after it
    // A byte of the definition's password locations: its values are kept
    // for the judging only, never to be shown or written out.
    bool secret;
};

// One command the evaluation applied.
struct Change {
    std::string command;                 // its name as typed, without the '/'
    std::vector<std::string> selections; // the definition's selections it wrote (the diskette pair: two)
    std::vector<std::string> given;      // its words as typed (a password: none)
    int line = 0;                        // its control-file line; 0: the command line
    // A new password: only that it is set, whether it differs from the
    // stored one, no bytes and no words.
    bool password = false;
    bool changes = false;                // some byte ends other than it began
    std::vector<ByteWrite> writes;       // in the order first written
    // The words the listing gives the selection before and after the
    // command (one, or a boot sequence's devices), where the evaluation was
    // asked for them (ReadBack::Words). `readable` false: not asked, or the
    // listing cannot read it (then both are empty); readable with no words:
    // no word matches its bits.
    bool readable = false;
    std::vector<std::string> before, after;
};

struct ChangeSet {
    std::vector<Change> changes;  // in the order applied

    // Whether the buffers end other than they began: each byte's first
    // `before` against its last `after` over all commands (two commands
    // that undo each other change nothing), or a password that differs.
    bool changesAnything() const;
};
