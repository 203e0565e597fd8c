#include "check_values.h"

#include <string.h>

#include "biosservice.h"
#include "bios_wire.h"
#include "evaluate.h"

namespace {

// The captured CMOS and boot sequences where a security image holds them.
void placeCapture(const CmosData &d, uint8_t *image)
{
    memcpy(image, d.image, sizeof d.image);
    memcpy(image + sizeof d.image, d.bootSeq, sizeof d.bootSeq);
}

// The machine's security image for judging its check values: what was
// captured, and the further data (bytes 288 on) that the data file does not
// carry, from the capture request as kesta makes it. False when the request
// cannot be made or is not answered.
bool securityImage(const CmosData &cmos, bool adminInstalled, const char *codes, uint8_t *image)
{
    uint8_t record[12] = {};
    bool ok = true;
    if (adminInstalled) {
        ok = biosIsPasswordText(codes);
        for (size_t i = 0; ok && codes[i]; i += 2)
            record[i / 2] = (uint8_t)(biosHexDigit(codes[i]) * 16 + biosHexDigit(codes[i + 1]));
        ok = ok && HashPAP(record) != SMI_NO_ANSWER;
    }
    memset(image, 0, SECURITY_IMAGE_SIZE);
    placeCapture(cmos, image);
    ok = ok && Request_PAP(image, record) != SMI_NO_ANSWER;
    memset(record, 0, sizeof record);
    // The answer's own CMOS bytes may be newer than the capture: judge what
    // was captured.
    placeCapture(cmos, image);
    return ok;
}

} // namespace

CheckValues judgeCheckValues(const CmosData &cmos, bool adminInstalled, const char *codes)
{
    CheckValues v;
    v.checkWordOk = cmosCrcMatches(cmos.image, sizeof cmos.image) ? 1 : 0;
    uint8_t image[SECURITY_IMAGE_SIZE];
    bool haveImage = securityImage(cmos, adminInstalled, codes, image);
    int checksumOk = 0, crcOk = 0;
    int judged = CmpCMOS_CRC(image, &checksumOk, &crcOk);
    memset(image, 0, sizeof image);
    v.checksumOk = checksumOk;
    if (haveImage && judged)
        v.crcOk = crcOk;
    else
        v.notJudged = haveImage ? "the BIOS's NVRAM list could not be read or used" : "the BIOS did not hand out its secure data";
    return v;
}
