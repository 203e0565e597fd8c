// The command kinds: what every command of a control file writes in
// tarvex's evaluation and how tarvex-query reads it back, one row per kind
// with its names, its data and its steps. Both programs walk this table, so
// they mean the same thing by every command.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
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
};

// What a write step is given: the definition the commands are looked up
// in, the buffers they change and the tokens.
struct WritePass {
    const Definition &def;
    CmosBuffers &buf;
    const char *dataFileName;  // only names the file in complaints
    const char *const *tokens;
    int count;
};

// Bits some selection of the definition stands for, per byte of each block.
struct Coverage {
    uint8_t image[256] = {};
    uint8_t boot[32] = {};
    std::vector<uint8_t> eeprom;
};

struct QueryDefinition;
struct QuerySelection;
struct QueryReading;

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
    // Applies the command at `pos` to the buffers; `sel` is its selection
    // (-1 with ownPlaces). NULL: the run itself takes it, before any check.
    void (*write)(const CommandKindRow &row, const WritePass &p, long sel, int pos);
    // Fills `s` for selection `head`: false with `why` set when it cannot be
    // read, false with `why` empty when the listing leaves it out. NULL: the
    // listing never gives it.
    // Its words go to qd's word store.
    bool (*describe)(const CommandKindRow &row, const ItemList &items, size_t head, QueryDefinition &qd,
                     QuerySelection &s, std::string &why);
    // What the selection holds in `buf`: raw bits and the words to write.
    void (*read)(const QuerySelection &s, const CmosBuffers &buf, QueryReading &r);
    // The bits its write touches.
    void (*cover)(const QuerySelection &s, Coverage &c);
};

extern const CommandKindRow kCommandKinds[];
extern const size_t kCommandKindCount;

// Every name whose argument carries a password, for the masking of
// listings and messages: the secret rows' commands and the password
// selections the password rows write.
const std::vector<const char *> &passwordNames();
// The row whose commands include `name`, or NULL.
const CommandKindRow *commandKindNamed(const char *name);
// The rows the selections of one definition are read by, found once: a
// selection named as a row's command, as a password row's place, or else
// the plain row.
class SelectionKinds {
public:
    explicit SelectionKinds(const ItemList &items);
    // `head`: the selection the evaluation takes for its name.
    const CommandKindRow &of(size_t head) const;

private:
    std::vector<std::pair<long, const CommandKindRow *>> named_;  // sorted by head
    const CommandKindRow *plain_;
};
const CommandKindRow &commandKind(CommandKind kind);

// The CMOS field a write under `mask` touches at `offset`, and whether
// writing `value` there would leave it as it is (setCmosBits' rule).
// A text a control file can carry as one token (a word, a selection's name).
bool oneToken(const char *t);
uint32_t fieldWidth(uint32_t mask);
uint32_t cmosField(const CmosBuffers &buf, uint32_t offset, uint32_t mask);
bool writeKeeps(uint32_t field, uint32_t value, uint32_t mask, uint32_t width);

// Ends the run: the command at `pos` is no selection of the definition.
[[noreturn]] void refuseUnknownSelection(const WritePass &p, int pos);
// The scan codes of the new password after the command at `pos` into
// `codes`; a value the BIOS cannot take ends the run. Never shown.
int newPasswordCodes(const char *const *tokens, int count, int pos, bool admin, uint8_t *codes);
