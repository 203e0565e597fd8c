// The evaluation pass: the commands of the command array applied to the
// edit buffers of the loaded CMOS data file. Only memory changes here.
#include <string.h>

#include "biosservice.h"
#include "command_kinds.h"
#include "evaluate.h"

// Walks the tokens from command to command, looks up the kind of each, and lets that kind's row
// write the setting and tell how many tokens to step over. The two bit setters change one masked
// field and ignore a place outside their buffer. refreshCmosCrc has to run after the last edit and
// before the data is saved. checkNewPasswords needs only the tokens, so it can run before any
// buffer exists.
void setCmosBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset)
{
    if (mask <= 0xFF) {
        if (offset >= buf.imageSize)
            return;
        buf.image[offset] = (uint8_t)((buf.image[offset] & ~mask) | value);
        return;
    }
    if (offset >= buf.imageSize || buf.imageSize - offset < 2)
        return;
    // Low byte first: bytes 34 12 are 0x1234, and mask 0x0F00 with value 0x0500 makes 0x1534,
    // stored as 34 15. The value must already lie within the mask, as it is not cut to it.
    uint32_t field = (uint32_t)buf.image[offset] | ((uint32_t)buf.image[offset + 1] << 8);
    field = (field & ~mask) | value;
    buf.image[offset] = (uint8_t)field;
    buf.image[offset + 1] = (uint8_t)(field >> 8);
}

void setEepromBits(CmosBuffers &buf, uint32_t value, uint32_t mask, uint32_t offset)
{
    if (!buf.eeprom || offset >= buf.eepromSize)
        return;
    buf.eeprom[offset] = (uint8_t)((buf.eeprom[offset] & ~mask) | value);
}

uint16_t crc16CcittFalse(const uint8_t *bytes, size_t count)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; i++) {
        crc ^= (uint16_t)(bytes[i] << 8);
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

void refreshCmosCrc(CmosBuffers &buf)
{
    // The checksum's second byte is at 0x99, so the image needs 0x9A bytes.
    if (buf.imageSize < 0x9A)
        return;
    uint16_t crc = crc16CcittFalse(buf.image + 0x80, 0x98 - 0x80);
    // High byte first, unlike the two-byte fields of setCmosBits.
    buf.image[0x98] = (uint8_t)(crc >> 8);
    buf.image[0x99] = (uint8_t)crc;
}

// ---------------------------------------------------------------- the pass

std::string shownToken(const char *const *tokens, int position)
{
    const std::vector<const char *> &names = passwordNames();
    char buffer[BIOS_SHOWN_MAX];
    return biosShownArgument(tokens, position, names.data(), (int)names.size(), buffer, sizeof buffer);
}

void checkNewPasswords(int count, const char *const *tokens)
{
    for (int pos = 0; pos < count; pos++) {
        if (tokens[pos][0] != '/')
            continue;
        const CommandKindRow *row = commandKindNamed(tokens[pos] + 1);
        if (!row || row->kind != CK_PASSWORD)
            continue;
        uint8_t codes[BIOS_ADMIN_PASSWORD_MAX_CODES];
        newPasswordCodes(tokens, count, pos, row->admin, codes);
        memset(codes, 0, sizeof codes);
    }
}

int evaluateSelections(const Definition &def, int count, const char *const *tokens, CmosBuffers &buf,
                       const char *dataFileName)
{
    const ItemList &list = def.items;
    if (list.size() == 0)
        return 1;
    // A list of one item counts as success without a look at the tokens.
    if (list.size() == 1)
        return 0;
    WritePass p = { def, buf, dataFileName, tokens, count };
    int result = 0;
    int pos = 0;
    while (pos < count) {
        const char *token = tokens[pos];
        const char *name = token[0] ? token + 1 : token;
        const CommandKindRow *row = commandKindNamed(name);
        // Rows without a write are stepped over before the '/' test, whatever the token's first
        // character.
        if (row && !row->write) {
            pos += row->tokens(count, tokens, pos);
            continue;
        }
        if (token[0] != '/') {
            tvPrintf("No '/' character found where expected.\nThe selection' %s ' can not be evaluated.\n",
                     shownToken(tokens, pos).c_str());
            result = 1;
            // Skips the word and its presumed setting: after "x on /y" the pass resumes at "/y".
            pos += 2;
            continue;
        }
        long sel = -1;
        if (!row || !row->ownPlaces) {
            sel = list.evaluationMatch(name);
            if (sel < 0)
                refuseUnknownSelection(p, pos);
        }
        if (!row)
            row = &commandKind(CK_PLAIN);
        row->write(*row, p, sel, pos);
        // The step must be above zero, or the loop would not end.
        pos += row->tokens(count, tokens, pos);
    }
    return result;
}
