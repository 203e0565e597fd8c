// The command kinds: what every command of a control file writes in the
// evaluation and how its selection reads back, one row per kind with its
// names, its data and its steps. The evaluation and the readings walk this
// table, so they mean the same thing by every command.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "data_file.h"
#include "def_file.h"

enum CommandKind {
    CK_PLAIN,     // a CMOS field of one byte
    CK_WIDE,      // a CMOS field of two bytes (mask above 0xFF)
    CK_EEPROM,    // an EEPROM field, with or without a CMOS companion
    CK_DISKETTE,  // one word written to two selections
    CK_BOOT,      // eight entries of the boot-sequence block
    CK_ALARM,     // packed decimal digits across CMOS bytes
    CK_PASSWORD,  // a new password: never read back
    CK_PASSED,    // taken by the run, or never a setting: never listed
};

// Where an alarm's two digits lie: the low bits from bit `shift` of its
// byte up, the rest in the low `highMask` bits of the next one.
struct AlarmLayout {
    uint8_t shift;
    uint8_t highMask;
    uint8_t width;  // bytes
    uint8_t most;   // the highest value it takes, in decimal
};

struct Command;
class Edit;
struct Selection;
struct Reading;
struct Coverage;

struct CommandKindRow {
    CommandKind kind;
    // Its commands (any letter case); none: a selection of the definition
    // whose location and mask give the kind.
    const char *names[4];
    // The selections it writes in place of its own: the password's stored
    // bytes, the diskette pair.
    const char *places[2];
    bool secret;        // its setting is a password, never shown
    bool ownPlaces;     // written without looking its own name up
    bool admin;         // password: the administrator's, stored hashed
    AlarmLayout alarm;  // alarms only

    // Tokens the command at `pos` takes, itself included.
    int (*tokens)(int count, const char *const *tokens, int pos);
    // Applies `command` through `edit`; `sel` is its selection (-1 with
    // ownPlaces). NULL: the run itself takes it, before any check.
    Refusal (*write)(const CommandKindRow &row, Edit &edit, const Command &command, long sel);
    // Fills `s` for selection `head`: false with `why` set when it cannot be
    // read, false with `why` empty when it is left out. NULL: never read
    // back. `passwordByte` marks the CMOS bytes of the passwords.
    bool (*describe)(const CommandKindRow &row, const ItemList &items, size_t head, const bool *passwordByte,
                     Selection &s, std::string &why);
    // What the selection holds in `buf`: raw bits and the words to write.
    void (*read)(const Selection &s, const CmosBuffers &buf, Reading &r);
    // The bits its write touches.
    void (*cover)(const Selection &s, Coverage &c);
};

extern const CommandKindRow kCommandKinds[];
extern const size_t kCommandKindCount;

// Every name whose argument carries a password, for the masking of
// listings and messages: the secret rows' commands and the password
// selections the password rows write.
const std::vector<const char *> &passwordNames();
// The row whose commands include `name` (any letter case), or NULL.
const CommandKindRow *commandKindNamed(const char *name);
const CommandKindRow &commandKind(CommandKind kind);
// The row of the run's own "/file" pair.
const CommandKindRow &dataFileRow();

// The CMOS field a write under `mask` touches at `offset`, and whether
// writing `value` there would leave it as it is (setCmosBits' rule).
// A text a control file can carry as one token (a word, a selection's name).
bool oneToken(const char *t);
uint32_t fieldWidth(uint32_t mask);
uint32_t cmosField(const CmosBuffers &buf, uint32_t offset, uint32_t mask);
bool writeKeeps(uint32_t field, uint32_t value, uint32_t mask, uint32_t width);

// The refusal of a command that names no selection of the definition.
Refusal refuseUnknownSelection(const Definition &def, const Command &command);
// The scan codes of the new password `command` gives into `codes`; a value
// the BIOS cannot take is refused, the refusal ending in `unchangedNote`.
// Never shown.
Refusal newPasswordCodes(const Command &command, const char *unchangedNote, uint8_t *codes, int &count);
