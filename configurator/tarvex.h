// tarvex, the setup-option configurator: its run state and the operations
// its parts share. Everything here is global for the run, as the program is
// one pass from start to exit; the run ends only through tarvexExit.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

// ---------------------------------------------------------------- limits

constexpr int kMaxTokens = 512;          // command array
constexpr int kControlFileTokens = 500;  // more is "too large"
constexpr size_t kTokenMax = 79;         // characters per token
constexpr size_t kPasswordMax = 79;      // the "/PAP" value
constexpr size_t kControlNameMax = 95;
constexpr size_t kKestaArgsMax = 95;
constexpr size_t kDataNameMax = 79;
constexpr size_t kDefNameMax = 31;
constexpr size_t kItemTextMax = 79;      // item text and value
constexpr size_t kNumberTextMax = 31;    // number texts in the lookups
constexpr size_t kLocationTextMax = 15;
constexpr int kMessageCount = 100;
constexpr size_t kMessageMax = 79;
constexpr size_t kControlLineMax = 255;
constexpr size_t kUserCodesMax = 7;
constexpr size_t kAdminCodesMax = 12;

// ---------------------------------------------------------------- exit

// Thrown to end the run; caught by tarvexMain, which closes the driver and
// returns the code. No destructor work is needed on the way out, as all
// state is global.
struct TarvexExit {
    int code;
};

// Ends the run with `code` after the driver handle is closed.
[[noreturn]] void tarvexExit(int code);

// Where the program writes its messages; tests point it at a file.
extern FILE *tvOut;
void tvPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

extern bool g_verbose;

// ---------------------------------------------------------------- item list

struct Item {
    uint32_t textAt;   // offset of the item text in the text store
    uint32_t valueAt;  // offset of the value in the text store
    uint32_t block;    // head number of the block that holds it (a head: its own)
};

// Kinds of item text the program looks for.
enum ItemKey { KEY_OTHER, KEY_SELECTION, KEY_ATTRIBUTE, KEY_LOCATION, KEY_MASK, KEY_BYTE,
               KEY_CBYTE, KEY_MODVALUE };

// The ordered (item text, value) list with an index that is kept up to date
// as items are appended: a block lookup by text and the chain of selections
// of each name. Item 0 always heads a block of its own, whatever its text,
// since the evaluation looks at it first.
class ItemList {
public:
    size_t size() const { return items_.size(); }
    const char *text(size_t i) const { return &store_[items_[i].textAt]; }
    const char *value(size_t i) const { return &store_[items_[i].valueAt]; }
    bool isSelection(size_t i) const;

    // Appends one pair; false when memory ran out.
    bool append(const char *text, const char *value);

    // Index of the last item after `head` and before the next selection
    // whose text equals `text` (any letter case), or -1. `head` is item 0
    // or a selection item.
    long findInBlock(size_t head, const char *text) const;
    // First "selection" item whose value equals `name`, or -1; then the
    // next selection of the same name after selection item `sel`, or -1.
    long firstSelectionNamed(const char *name) const;
    long nextSelectionNamed(size_t sel) const;
    // The evaluation's walk: item 0, then the selections, first match.
    long evaluationMatch(const char *name) const;
    // Items after `head` up to the next selection: [head + 1, blockEnd).
    size_t blockEnd(size_t head) const;

    void clear();

private:
    struct Head {
        uint32_t item;
        uint32_t end;       // one past the block's last item
        int32_t nextSame;   // next selection head of the same name
        int32_t lastSame;   // on the first of a name: the last one so far
    };
    uint32_t storeText(const char *s);
    uint32_t slotHash(uint32_t block, const char *s) const;
    void rehash(bool blocks);
    void putBlockSlot(uint32_t itemIndex);
    bool putNameSlot(uint32_t headIndex);

    std::vector<Item> items_;
    std::vector<char> store_;
    std::vector<Head> heads_;
    // Open addressing, -1 empty. blockTable_ holds item indices keyed by
    // (block, text); nameTable_ holds head numbers keyed by selection name.
    std::vector<int32_t> blockTable_;
    size_t blockUsed_ = 0;
    std::vector<int32_t> nameTable_;
    size_t nameUsed_ = 0;
};

extern ItemList g_items;
extern char g_messages[kMessageCount][kMessageMax + 1];
extern char g_defFileName[kDefNameMax + 1];

ItemKey itemKey(const char *text);
bool sameText(const char *a, const char *b); // any letter case
// Two prefix characters skipped, then base-16 digits; see docs.
uint32_t readNumber(const char *text);
// Value of one hexadecimal digit, or -1.
int hexDigit(char c);

void insert(ItemList &list, const char *text, const char *value);
void normaliseLineEnd(char *piece);  // "\r\n" read as "\n", as Windows text mode does
void parseDefText(const char *name);
void read_def_file(const char *buildId);
void refillMessages(void);
void displaySelections(const ItemList &list);
void showOptions(const ItemList &list, const char *const *tokens, int count, int position);

struct SelectionPlace {
    char location[kLocationTextMax + 1];
    uint32_t mask;
    uint32_t offset;
};
struct AttributeValue {
    char location[kLocationTextMax + 1];
    uint32_t value;
    uint32_t mask;
    uint32_t offset;
    uint32_t companion;
};
// The value of `item` as a number text ("" for -1); a text longer than the
// lookups' 31 characters ends the run.
const char *numberTextOf(long item, const char *selection);
SelectionPlace findSelection(const char *name);
AttributeValue findAttribute(size_t selection, const char *const *tokens, int count, int position);

// ---------------------------------------------------------------- data file

// The in-memory CMOS data file; the evaluation sees only the three edit
// buffers through CmosBuffers.
struct CmosData {
    uint8_t image[256];
    uint8_t biosId[10];
    uint8_t fixedByte;
    uint8_t creatorTag[8];
    uint8_t bootSeq[32];
    long fileLength;
    bool extended;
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

extern CmosData g_cmos;
extern char g_dataFileName[kDataNameMax + 1];
extern char g_dataFileBuildId[3];

CmosBuffers cmosBuffers(CmosData &data);
void loadCmosFile(void);
void saveCmosFile(void);

// ---------------------------------------------------------------- evaluation

int evaluateSelections(const ItemList &list, int count, const char *const *tokens, CmosBuffers &buf);
void setCmosBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset);
void setEepromBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset);
size_t hexPairsToBytes(const char *token, uint8_t *buffer, size_t size);
void refreshCmosCrc(CmosBuffers &buf);
uint16_t crc16CcittFalse(const uint8_t *bytes, size_t count);

// A token that carries a password and is never shown: the value after a
// "/PAP" or a password command.
bool isSecretToken(const char *const *tokens, int position);
// The token as diagnostics and complaints may show it.
const char *shownToken(const char *const *tokens, int position);

// ---------------------------------------------------------------- driver

extern char g_buildId[3];

[[noreturn]] void postMessageAndExit(int64_t n);
int getMachineID(void);
int runKesta(const char *argumentText);
void resetRunState(void);  // tests: a fresh run in the same process

// The whole run; returns the exit code.
int tarvexMain(int argc, char **argv);
